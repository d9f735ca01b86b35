/*
 * Picks the content type a service reply carries to the page and writes the reply as one JSON
 * text.
 */
#include "market/market_response.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace ksv::market {

std::string content_type_from_header(std::optional<std::string_view> first_value) {
  static constexpr std::string_view kFallback = "application/json";
  if (!first_value) return std::string(kFallback);
  // Only tab and bytes 32 to 126 pass; a single CR or UTF-8 byte makes the whole value fall back
  // to JSON.
  const bool visible = std::all_of(first_value->begin(), first_value->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
  return visible ? std::string(*first_value) : std::string(kFallback);
}

std::string to_json_text(const MarketResponse& response) {
  nlohmann::ordered_json record;
  record["status"] = response.status;
  record["content_type"] = response.content_type;
  record["body"] = response.body;
  return record.dump();
}

}  // namespace ksv::market
