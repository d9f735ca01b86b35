// Command answers that arrive after the app has gone, in a real window: needs a display (see
// shell_window_test.cpp); elsewhere skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "context/generated_assets.hpp"
#include "lib/shell.hpp"
#include "process.hpp"

namespace {

struct Probe {
  ksv::fw::App* app = nullptr;
  bool loaded = false;
  std::vector<ksv::fw::ReplySink> sinks;  // calls the page is still waiting on

  void quit_when_ready() {
    if (loaded && !sinks.empty() && app != nullptr) app->quit();
  }
};

TEST(DisplayBridge, AnswersAfterTheAppHasGoneAreDroppedOnTheAnsweringThread) {
  const char* enabled = std::getenv("KSV_DISPLAY_TESTS");
  if (enabled == nullptr || std::string(enabled) != "1") GTEST_SKIP() << "needs KSV_DISPLAY_TESTS=1 and a display";
  setenv("XDG_DATA_HOME", ksv::test::make_temp_dir("ksv-data-").c_str(), 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);

  Probe probe;
  ksv::fw::Builder builder;
  // The page's start-up commands are held unanswered, as a slow market service holds them.
  builder
      .invoke_handler([&probe](const ksv::fw::CommandCall&, ksv::fw::ReplySink sink) -> ksv::fw::CancelCommand {
        probe.sinks.push_back(std::move(sink));
        probe.quit_when_ready();
        return {};
      })
      .setup([&probe](ksv::fw::App& app) {
        probe.app = &app;
        return ksv::shell::configure_main_window(app);
      })
      .on_page_load([&probe](ksv::fw::WebView&, ksv::fw::PageLoadKind kind) {
        if (kind != ksv::fw::PageLoadKind::Finished) return;
        probe.loaded = true;
        probe.quit_when_ready();
      });
  auto built = builder.build(ksv::context::build_generated_context(ksv::assets::generated_asset_table()));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ksv::fw::App>>(built)) << std::get<std::string>(built);
  auto app = std::move(std::get<std::unique_ptr<ksv::fw::App>>(built));
  ASSERT_EQ(app->run(), 0);
  ASSERT_FALSE(probe.sinks.empty());
  app.reset();

  // Each late answer gives back what it holds, and none reaches for the app that is gone.
  const int held = static_cast<int>(probe.sinks.size());
  std::atomic<int> dropped = 0;
  std::thread answering([&] {
    for (auto& sink : probe.sinks) {
      ksv::fw::CommandReply reply(true, "null");
      reply.on_dropped = [&dropped] { dropped.fetch_add(1); };
      sink(std::move(reply));
    }
    probe.sinks.clear();
  });
  answering.join();
  EXPECT_EQ(dropped.load(), held);
}

}  // namespace
