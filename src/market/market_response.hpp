#pragma once
// The record `market_get` answers, and how it crosses to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ksv::market {

struct MarketResponse {
  std::uint16_t status = 0;
  std::string content_type;
  std::string body;  // valid UTF-8
};

// The service's first Content-Type value, kept only when it is visible ASCII and tabs.
std::string content_type_from_header(std::optional<std::string_view> first_value);

// {"status","content_type","body"}, in that order.
std::string to_json_text(const MarketResponse&);

}  // namespace ksv::market
