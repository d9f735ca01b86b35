// Test harness: the real shell (same context, asset table, scripts and bridge) that runs one
// script file per finished page load as an async function in the page and prints one JSON
// line per load: {"load": n, "ok": bool, "value": <result or error text>, "prefersDark": bool|null}.
// After the last script it closes the program. The market relay can be pointed at a fixture
// with KSV_TEST_MARKET_BASE and KSV_TEST_MARKET_CA (a PEM file); with KSV_TEST_SCREENSHOT_DIR
// set, the view is saved as load-<n>.png after each script. KSV_TEST_FRONTEND_BASE and
// KSV_TEST_WP_BASE replace the page's outside addresses; with KSV_TEST_NO_COMMAND_THREADS=1
// no command worker can be started. The shipped program reads none of these.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/shell.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> scripts;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i]);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    scripts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ksv::shell::RunOptions options;
  if (const char* base = std::getenv("KSV_TEST_MARKET_BASE")) {
    ksv::market::RelaySettings relay{base, {}};
    if (const char* ca = std::getenv("KSV_TEST_MARKET_CA")) {
      std::ifstream in(ca);
      relay.extra_ca_pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    options.relay = relay;
  }
  options.build_context = [](ksv::assets::AssetTableData table) {
    auto ctx = ksv::context::build_generated_context(table);
    if (const char* base = std::getenv("KSV_TEST_FRONTEND_BASE")) ctx.config.frontend_base = base;
    if (const char* base = std::getenv("KSV_TEST_WP_BASE")) ctx.config.wp_base = base;
    return ctx;
  };
  if (const char* fail = std::getenv("KSV_TEST_NO_COMMAND_THREADS"); fail != nullptr && std::string(fail) == "1") {
    options.framework.command_thread_starter = [](std::function<void()>) { return false; };
  }
  static ksv::fw::App* app = nullptr;
  static std::size_t next = 0;
  options.after_setup = [](ksv::fw::App& a) { app = &a; };
  options.extra_page_load = [&scripts](ksv::fw::WebView& view, ksv::fw::PageLoadKind kind) {
    if (kind != ksv::fw::PageLoadKind::Finished) return;
    if (next >= scripts.size()) {
      if (app != nullptr) app->quit();
      return;
    }
    const std::size_t index = next++;
    const bool last = next == scripts.size();
    view.call_async(scripts[index], [index, last, view](bool ok, std::string json) mutable {
      nlohmann::json line;
      line["load"] = index;
      line["ok"] = ok;
      line["value"] = ok ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json(json);
      const auto dark = app != nullptr ? app->prefers_dark_theme("main") : std::nullopt;
      line["prefersDark"] = dark ? nlohmann::json(*dark) : nlohmann::json();
      auto finish = [line, last]() {
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
        if (last && app != nullptr) app->quit();
      };
      if (const char* dir = std::getenv("KSV_TEST_SCREENSHOT_DIR")) {
        view.snapshot_png(std::string(dir) + "/load-" + std::to_string(index) + ".png", [finish](bool) { finish(); });
      } else {
        finish();
      }
    });
  };
  ksv::shell::run(options);
  return 0;
}
