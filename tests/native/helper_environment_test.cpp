// The environment WebKit's processes inherit from us: what is set on which machine, and that a
// value the user chose is never replaced.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/helper_environment.hpp"

namespace {

using ksv::fw::apply_helper_environment;
using ksv::fw::helper_environment;

std::vector<std::string> names(const ksv::fw::EnvironmentEntries& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.first);
  return out;
}

TEST(HelperEnvironment, DmabufRendererIsOffOnlyWithoutAGpu) {
  const std::pair<bool, std::vector<std::string>> cases[] = {
      {true, {}},
      {false, {"WEBKIT_DISABLE_DMABUF_RENDERER"}},
  };
  for (const auto& [gpu, expected] : cases) EXPECT_EQ(names(helper_environment(gpu)), expected) << "gpu " << gpu;
  EXPECT_EQ(helper_environment(false).back().second, "1");
}

TEST(HelperEnvironment, KeepsWhatTheUserSetAndReportsOnlyWhatItSet) {
  ::setenv("KSV_TEST_HELPER_USER", "mine", 1);
  ::unsetenv("KSV_TEST_HELPER_OURS");
  const auto set = apply_helper_environment({{"KSV_TEST_HELPER_USER", "theirs"}, {"KSV_TEST_HELPER_OURS", "1"}});
  EXPECT_EQ(set, std::vector<std::string>{"KSV_TEST_HELPER_OURS"});
  EXPECT_STREQ(std::getenv("KSV_TEST_HELPER_USER"), "mine");
  EXPECT_STREQ(std::getenv("KSV_TEST_HELPER_OURS"), "1");
  // An empty value is still the user's choice.
  ::setenv("KSV_TEST_HELPER_EMPTY", "", 1);
  EXPECT_TRUE(apply_helper_environment({{"KSV_TEST_HELPER_EMPTY", "1"}}).empty());
  EXPECT_STREQ(std::getenv("KSV_TEST_HELPER_EMPTY"), "");
  for (const char* n : {"KSV_TEST_HELPER_USER", "KSV_TEST_HELPER_OURS", "KSV_TEST_HELPER_EMPTY"}) ::unsetenv(n);
}

}  // namespace
