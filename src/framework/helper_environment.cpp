#include "framework/helper_environment.hpp"

#include <malloc.h>

#include <cstdlib>

namespace ksv::fw {

namespace {
// glibc's own starting value: a block this large is mapped on its own and unmapped on free.
constexpr int kMmapThreshold = 128 * 1024;
}  // namespace

EnvironmentEntries helper_environment(bool gpu_render_node) {
  // No malloc threshold for the helpers: fixed, it turned every freed canvas buffer, tile and
  // snapshot over 128 KiB into an munmap and the next one into fresh page faults, and the web
  // process spent about a quarter more CPU on a quiet chart (32 % of a core, 25 % without it); the
  // 20 MiB it saved the network process is not worth that.
  EnvironmentEntries entries;
  // Without a GPU the view never composites, yet WebKit's DMABUF renderer still brought up EGL over
  // software GL while the web context was created: about 90 ms before the web process could start.
  if (!gpu_render_node) entries.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  return entries;
}

std::vector<std::string> apply_helper_environment(const EnvironmentEntries& entries) {
  std::vector<std::string> set;
  for (const auto& [name, value] : entries) {
    if (std::getenv(name.c_str()) != nullptr) continue;
    if (::setenv(name.c_str(), value.c_str(), 0) == 0) set.push_back(name);
  }
  return set;
}

void keep_large_allocations_returnable() { mallopt(M_MMAP_THRESHOLD, kMmapThreshold); }

}  // namespace ksv::fw
