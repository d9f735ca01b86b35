/*
 * Writes timestamped start-up events to stderr when tracing is on. startup_trace_enabled reads the
 * environment once, and every startup_trace call checks it first.
 */
#include "framework/startup_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ksv::fw {

bool startup_trace_enabled() noexcept {
  // The variable is a function-local static, so it is read on the first call only; setting it
  // later changes nothing.
  static const bool enabled = [] {
    const char* value = std::getenv("KSV_TRACE_STARTUP");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

void startup_trace(std::string_view event, std::string_view detail) {
  if (!startup_trace_enabled()) return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  // One write per line: worker threads trace too.
  std::fprintf(stderr, "ksv-trace %.3f %.*s%s%.*s\n", ms, static_cast<int>(event.size()), event.data(),
               detail.empty() ? "" : " ", static_cast<int>(detail.size()), detail.data());
}

}  // namespace ksv::fw
