#include "context/embedded.hpp"
#include "lib/shell.hpp"

namespace ksv::shell {

std::optional<std::string> configure_main_window(fw::App& app) {
  const context::WindowConfig* config = context::find_window(app.context().config, "main");
  if (config == nullptr) fatal("main window configuration missing");
  fw::WindowBuilder window(app, *config);
  // Order matters: the bridge must be in place before the title bar and any page script.
  window.initialization_script(std::string(embedded::fetch_bridge_script()), true);
  window.initialization_script(std::string(embedded::titlebar_script()), true);
  return window.build();
}

void sync_theme_on_page_load(fw::WebView& webview, fw::PageLoadKind kind) {
  if (kind != fw::PageLoadKind::Finished) return;
  webview.evaluate_script(embedded::theme_sync_script());
}

}  // namespace ksv::shell
