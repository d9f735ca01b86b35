/*
 * Joins base, endpoint and a normalised query into one address, copying each query byte through
 * unchanged or as a %XX escape.
 */
#include "market/upstream_address.hpp"

namespace ksv::market {
namespace {

bool escaped_in_query(unsigned char b) {
  return b <= 0x20 || b == '"' || b == '#' || b == '\'' || b == '<' || b == '>' || b >= 0x7F;
}

}  // namespace

std::string upstream_address(std::string_view base, std::string_view endpoint, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address;
  address.reserve(base.size() + endpoint.size() + 1 + query.size());
  address.append(base).append(endpoint).push_back('?');

  // Trailing spaces and controls are cut first, so "a=1 " followed by a newline keeps only "a=1".
  std::size_t end = query.size();
  while (end > 0 && static_cast<unsigned char>(query[end - 1]) <= 0x20) --end;
  for (const char c : query.substr(0, end)) {
    const auto b = static_cast<unsigned char>(c);
    // Inside the kept part, tabs and line breaks vanish while other controls are escaped.
    if (b == '\t' || b == '\n' || b == '\r') continue;
    if (escaped_in_query(b)) {
      address.push_back('%');
      // The high nibble comes before the low one, so a space (0x20) becomes %20.
      address.push_back(kHex[b >> 4]);
      address.push_back(kHex[b & 0x0F]);
    } else {
      address.push_back(c);
    }
  }
  return address;
}

}  // namespace ksv::market
