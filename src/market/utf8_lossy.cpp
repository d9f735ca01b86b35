/*
 * Copies valid UTF-8 through and puts one U+FFFD in place of each bad stretch, checking every
 * multibyte sequence against the range its lead byte allows.
 */
#include "market/utf8_lossy.hpp"

namespace ksv::market {

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };

  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      // Runs of ASCII dominate market replies; copy them in one go.
      std::size_t end = i + 1;
      while (end < bytes.size() && at(end) < 0x80) ++end;
      text.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t continuation_count = 0;
    unsigned char second_min = 0x80, second_max = 0xBF;  // the second byte's range excludes overlongs and surrogates
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation_count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation_count = 2;
      // After E0 the second byte must be A0 or more, since lower values give overlong forms; after
      // ED it stops at 9F, below the surrogates.
      if (lead == 0xE0) second_min = 0xA0;
      if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation_count = 3;
      // After F0 the second byte must be 90 or more, avoiding overlongs; after F4 it stops at 8F,
      // so nothing passes U+10FFFF.
      if (lead == 0xF0) second_min = 0x90;
      if (lead == 0xF4) second_max = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF never begin a sequence, so each one is replaced on its own.
      text.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    while (taken <= continuation_count && i + taken < bytes.size()) {
      const unsigned char b = at(i + taken);
      const unsigned char min = taken == 1 ? second_min : 0x80;
      const unsigned char max = taken == 1 ? second_max : 0xBF;
      if (b < min || b > max) break;
      ++taken;
    }
    // Example: E2 82 41 stops at 41, so E2 82 become one U+FFFD, i moves on by two, and 41 is then
    // copied as "A". A sequence cut short by the end of input is handled the same way.
    if (taken == continuation_count + 1) {
      text.append(bytes.substr(i, taken));
    } else {
      text.append(kReplacement);  // the valid start of a broken sequence is one error, not several
    }
    i += taken;
  }
  return text;
}

}  // namespace ksv::market
