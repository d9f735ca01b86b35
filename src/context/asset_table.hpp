#pragma once
// The front end packed into the program: brotli bodies keyed by path, found through
// a compile-time perfect hash (hash-and-displace: one bucket lookup, one slot, one compare).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ksv::assets {

struct AssetEntry {
  std::string_view path;                 // "/js/core/constants.js"
  std::span<const std::uint8_t> body;    // brotli-compressed
  // An HTML document's inline scripts as "'sha256-...='", the source form its policy names them by.
  std::span<const std::string_view> inline_script_digests = {};
};

// Plain view over the generated arrays; the arrays live in read-only data for the process's life.
struct AssetTableData {
  std::span<const AssetEntry> entries;
  std::span<const std::uint32_t> displacements;  // per first-level bucket
  std::span<const std::uint32_t> slots;          // perfect-hash slot -> entry index
  std::span<const std::string_view> script_digests;  // "'sha256-...='" per ".js" entry
};

class AssetTable {
 public:
  explicit AssetTable(AssetTableData data) : data_(data) {}

  // Exact, case-sensitive match; no allocation.
  [[nodiscard]] const AssetEntry* find(std::string_view path) const noexcept;
  // Decompressed bytes, decoded anew on each call.
  [[nodiscard]] std::optional<std::string> read(std::string_view path) const;

  [[nodiscard]] std::span<const AssetEntry> entries() const noexcept { return data_.entries; }
  [[nodiscard]] std::span<const std::string_view> script_digests() const noexcept {
    return data_.script_digests;
  }

 private:
  AssetTableData data_;
};

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> compressed);

}  // namespace ksv::assets
