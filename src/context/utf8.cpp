#include "context/utf8.hpp"

#include <algorithm>

namespace ksv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes `s` into `out` and returns how many bytes it used: all of them when `at_end`, else all
// but a sequence that is valid so far and cut off by the end of `s`.
std::size_t decode(std::string_view s, std::string& out, bool at_end) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  std::size_t i = 0;
  while (i < s.size()) {
    if (byte(i) < 0x80) {
      std::size_t run = i + 1;
      while (run < s.size() && byte(run) < 0x80) ++run;
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char c = byte(i);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= need && i + j < s.size(); ++j) {
      const unsigned char b = byte(i + j);
      const unsigned char l = j == 1 ? lo : 0x80;
      const unsigned char h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
    }
    if (j == need + 1) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else if (i + j == s.size() && !at_end) {
      return i;  // the rest of this sequence is still to come
    } else {
      out += kReplacement;  // the valid prefix of a broken sequence counts as one error
      i += j;
    }
  }
  return i;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  decode(s, out, true);
  return out;
}

void Utf8LossyDecoder::feed(std::string_view bytes, std::string& out) {
  if (held_size_ > 0) {
    // The held bytes plus at most three more always settle the sequence they begin.
    char joined[7];
    const std::size_t taken = std::min<std::size_t>(3, bytes.size());
    std::copy_n(held_, held_size_, joined);
    std::copy_n(bytes.data(), taken, joined + held_size_);
    const std::string_view both(joined, held_size_ + taken);
    const std::size_t used = decode(both, out, false);
    if (used < held_size_) {  // still unfinished: fewer than three bytes came
      std::copy_n(both.data() + used, both.size() - used, held_);
      held_size_ = both.size() - used;
      return;
    }
    bytes.remove_prefix(used - held_size_);
    held_size_ = 0;
  }
  const std::size_t used = decode(bytes, out, false);
  held_size_ = bytes.size() - used;
  std::copy_n(bytes.data() + used, held_size_, held_);
}

void Utf8LossyDecoder::finish(std::string& out) {
  if (held_size_ > 0) decode(std::string_view(held_, held_size_), out, true);
  held_size_ = 0;
}

}  // namespace ksv
