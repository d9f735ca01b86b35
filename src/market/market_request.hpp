#pragma once
// Reading the `market_get` arguments and deciding whether the request may leave the program.
#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "market/market_error.hpp"

namespace ksv::market {

inline constexpr std::string_view kMarketPathPrefix = "/api/market/";
inline constexpr std::size_t kMaxQueryBytes = 8192;

// Compared byte for byte: no decoding, no case folding, no trailing slash.
inline constexpr std::array<std::string_view, 18> kMarketEndpoints = {
    "etf-data",
    "liquidations",
    "bitcoin-kline",
    "google-trends",
    "open-interest",
    "paxgold-kline",
    "dca-calculator",
    "long-short-ratio",
    "dominance-history",
    "google-trends-10y",
    "orderbook-heatmap",
    "graphtide-candles",
    "graphtide-context",
    "graphtide-indicators-latest",
    "sp500-15min",
    "list-global-funding-rate",
    "mvrv",
    "nupl",
};

struct AcceptedRequest {
  std::string_view endpoint;  // one of kMarketEndpoints
  std::string query;          // as received, without the leading "?"
};

// A missing or mistyped argument; `problem` describes what was found instead.
struct ArgumentError {
  std::string argument;
  std::string problem;
};

std::variant<AcceptedRequest, MarketError> check_market_request(std::string_view path, std::string query);

// Reads `path` then `query` (`query` only when `path` was fine) and applies the checks.
std::variant<AcceptedRequest, ArgumentError, MarketError> read_market_request(std::string_view args_json);

}  // namespace ksv::market
