/*
 * Looks up packed assets through a two-level perfect hash and inflates their brotli bodies. read
 * is find followed by brotli_decode, with a fresh decode on each call.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include "context/asset_hash.hpp"

namespace ksv::assets {

const AssetEntry* AssetTable::find(std::string_view path) const noexcept {
  if (data_.slots.empty() || data_.displacements.empty()) return nullptr;
  // The seed-0 hash picks a bucket, and that bucket's displacement plus one seeds the second hash,
  // which picks the slot. Every string lands on some slot, so the final path compare is what
  // rejects names not in the table.
  const auto bucket = asset_hash(path, 0) % data_.displacements.size();
  const auto slot = asset_hash(path, data_.displacements[bucket] + 1ULL) % data_.slots.size();
  const auto index = data_.slots[slot];
  if (index >= data_.entries.size()) return nullptr;
  const AssetEntry& entry = data_.entries[index];
  return entry.path == path ? &entry : nullptr;
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
  const AssetEntry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  return brotli_decode(entry->body);
}

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[64 * 1024];
  // Decodes in 64 KiB chunks for as long as the decoder asks for more output. A truncated stream
  // stops on needs-more-input and, like an error, yields nullopt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace ksv::assets
