#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "lib/shell.hpp"

namespace {

using ksv::shell::RunOptions;
using ::testing::ExitedWithCode;

// The run's status reaches the process only through the caller: run itself never ends it.
[[noreturn]] void exit_with_run_status(const RunOptions& options) {
  const int status = ksv::shell::run(options);
  std::fprintf(stderr, "run returned %d\n", status);
  std::fflush(stderr);
  std::exit(status);
}

TEST(StartupDeathTest, StartupThreadThatCannotBeCreated) {
  RunOptions options;
  options.startup_stack_bytes = std::size_t{1} << 46;  // far beyond what the system will map
  EXPECT_EXIT(exit_with_run_status(options), ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: .+\nrun returned 101\n$");
}

TEST(StartupDeathTest, ContextBuildThatThrowsWritesOneLine) {
  RunOptions options;
  options.build_context = [](ksv::assets::AssetTableData) -> ksv::context::GeneratedContext {
    throw std::runtime_error("boom");
  };
  EXPECT_EXIT(exit_with_run_status(options), ExitedWithCode(101),
              "^the generated context panicked during creation\nrun returned 101\n$");
}

TEST(StartupDeathTest, NoDisplayStopsWithTheRunErrorNamingIt) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        exit_with_run_status({});
      },
      ExitedWithCode(101), "^error while running Kestrova Desktop: cannot open display .*\nrun returned 101\n$");
}

}  // namespace
