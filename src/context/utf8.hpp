#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace ksv {

// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);

// The same reading over bytes that arrive in pieces: a sequence split between two pieces is
// decoded as if it had come whole.
class Utf8LossyDecoder {
 public:
  // Appends the text of `bytes` to `out`, holding back an unfinished sequence at the end.
  void feed(std::string_view bytes, std::string& out);
  // The end of the bytes: an unfinished sequence held back becomes one U+FFFD.
  void finish(std::string& out);

 private:
  char held_[4] = {};
  std::size_t held_size_ = 0;
};

}  // namespace ksv
