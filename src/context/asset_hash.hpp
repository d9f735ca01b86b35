#pragma once
// Hash shared by the build-time packer and the run-time lookup; both sides must agree bit for bit.
#include <cstdint>
#include <string_view>

namespace ksv::assets {

constexpr std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9E3779B97F4A7C15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // FNV alone mixes the last bytes poorly; a final avalanche keeps buckets even.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

}  // namespace ksv::assets
