#pragma once
// Settings WebKit's helper processes (web and network process) read from the environment when
// they start; they inherit ours. Plain C++, so the rules are testable without a display.
#include <string>
#include <utility>
#include <vector>

namespace ksv::fw {

using EnvironmentEntries = std::vector<std::pair<std::string, std::string>>;

// What the helpers should start with on this machine.
EnvironmentEntries helper_environment(bool gpu_render_node);

// Puts the entries into our environment for the helpers to inherit, keeping any the user already
// set; returns the names it set, so programs we launch for the user can be started without them.
std::vector<std::string> apply_helper_environment(const EnvironmentEntries& entries);

// glibc's allocator raises its thresholds after each large block is freed, so a process that
// once handled a few-megabyte reply keeps that much heap for good. A fixed threshold returns
// large blocks to the system when they are freed. For this process only: WebKit's processes
// keep glibc's own adaptive thresholds.
void keep_large_allocations_returnable();

}  // namespace ksv::fw
