#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "lib/shell.hpp"

namespace {

using ksv::shell::RunOptions;
using ::testing::ExitedWithCode;

TEST(StartupDeathTest, StartupThreadThatCannotBeCreated) {
  RunOptions options;
  options.startup_stack_bytes = std::size_t{1} << 46;  // far beyond what the system will map
  EXPECT_EXIT(ksv::shell::run(options), ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+\n$");
}

TEST(StartupDeathTest, ContextBuildThatThrowsWritesOneLine) {
  RunOptions options;
  options.build_context = [](ksv::assets::AssetTableData) -> ksv::context::GeneratedContext {
    throw std::runtime_error("boom");
  };
  EXPECT_EXIT(ksv::shell::run(options), ExitedWithCode(101), "^the generated context panicked during creation\n$");
}

TEST(StartupDeathTest, NoDisplayStopsWithTheRunErrorNamingIt) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ksv::shell::run();
      },
      ExitedWithCode(101), "^error while running Kestrova Desktop: cannot open display .*\n$");
}

}  // namespace
