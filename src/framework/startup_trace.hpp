#pragma once
// Start-up timing for measurement: with KSV_TRACE_STARTUP=1 in the environment, each call
// writes "ksv-trace <wall-clock ms> <event> [detail]" to stderr, so a benchmark can put the
// program's phases on the same clock as its own process start. Silent and cheap otherwise.
#include <string_view>

namespace ksv::fw {

[[nodiscard]] bool startup_trace_enabled() noexcept;
void startup_trace(std::string_view event, std::string_view detail = {});

}  // namespace ksv::fw
