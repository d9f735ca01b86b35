#pragma once
#include <string>
#include <string_view>

namespace ksv {
// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD (maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);
}  // namespace ksv
