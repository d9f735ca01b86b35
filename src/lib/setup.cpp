#include <nlohmann/json.hpp>

#include "context/embedded.hpp"
#include "lib/shell.hpp"

namespace ksv::shell {

std::string page_settings_script(const context::AppConfig& config) {
  // JSON string literals: a setting is data, never script text.
  const auto literal = [](const std::string& value) { return nlohmann::json(value).dump(); };
  return "(function(){var d=function(n,v){Object.defineProperty(window,n,{value:v,writable:false,"
         "enumerable:true,configurable:false});};d('FRONTEND_BASE'," +
         literal(config.frontend_base) + ");d('WP_BASE'," + literal(config.wp_base) + ");})();";
}

std::optional<std::string> configure_main_window(fw::App& app, const std::vector<std::string>& extra_scripts) {
  const context::WindowConfig* config = context::find_window(app.context().config, "main");
  if (config == nullptr) {
    // A stop of its own, not a setup error: the message stands alone.
    app.stop(fail("main window configuration missing"));
    return std::nullopt;
  }
  fw::WindowBuilder window(app, *config);
  // Order matters: the settings and the bridge are in place before the title bar and any page script.
  window.initialization_script(page_settings_script(app.context().config));
  window.initialization_script(std::string(embedded::fetch_bridge_script()));
  window.initialization_script(std::string(embedded::titlebar_script()));
  for (const std::string& script : extra_scripts) window.initialization_script(script);
  return window.build();
}

void sync_theme_on_page_load(fw::WebView& webview, fw::PageLoadKind kind) {
  if (kind != fw::PageLoadKind::Finished) return;
  webview.evaluate_script(embedded::theme_sync_script());
}

}  // namespace ksv::shell
