#include "framework/helper_environment.hpp"

#include <malloc.h>

#include <cstdlib>

namespace ksv::fw {

namespace {
// glibc's own starting value: a block this large is mapped on its own and unmapped on free.
constexpr int kMmapThreshold = 128 * 1024;
}  // namespace

EnvironmentEntries helper_environment(bool gpu_render_node) {
  // Measured settled after the shell benchmark: the network process 54 -> 34 MiB, this process
  // 97 -> 91 MiB, frame times unchanged.
  EnvironmentEntries entries{{"GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=" + std::to_string(kMmapThreshold)}};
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
