#pragma once
#include <string>
#include <string_view>

namespace ksv::market {

// Bytes read as UTF-8; each maximal invalid subpart becomes one U+FFFD. No charset is honoured.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ksv::market
