#pragma once
// The shell: the run sequence, the setup step and the page-load hook.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "context/generated_context.hpp"
#include "framework/framework.hpp"
#include "market/dispatch.hpp"
#include "market/market_relay.hpp"

namespace ksv::shell {

inline constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

// Seams for tests and the automation build; the shipped program uses the defaults.
struct RunOptions {
  std::function<context::GeneratedContext(assets::AssetTableData)> build_context =
      context::build_generated_context;
  std::size_t startup_stack_bytes = kStartupStackBytes;
  fw::BuildOptions framework;
  fw::PageLoadHook extra_page_load;  // runs after the theme sync
  std::function<void(fw::App&)> after_setup;
  std::optional<market::RelaySettings> relay;  // default: the build's market service
  market::RelayLimits relay_limits;
  market::MarketRelay::ThreadStarter relay_thread_starter;  // default: a detached thread
  std::vector<std::string> extra_init_scripts;  // added after the shell's own scripts
};

// Runs until window "main" closes and returns 0; a start-up failure writes its message on standard
// error and returns fw::kFailureStatus, the status the program ends with.
[[nodiscard]] int run(const RunOptions& options = {});

std::optional<std::string> configure_main_window(fw::App& app, const std::vector<std::string>& extra_scripts = {});
// Defines the page globals FRONTEND_BASE and WP_BASE from the build settings.
std::string page_settings_script(const context::AppConfig& config);
void sync_theme_on_page_load(fw::WebView& webview, fw::PageLoadKind kind);

// Writes `message` as one line on standard error; kFailureStatus.
int fail(const std::string& message);

}  // namespace ksv::shell
