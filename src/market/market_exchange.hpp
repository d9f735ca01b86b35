#pragma once
// One GET to the market service over a client made for this call alone.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "market/market_error.hpp"
#include "market/market_response.hpp"
#include "market/proxy.hpp"

namespace ksv::market {

struct ExchangeSettings {
  std::string_view trusted_ca_pem;  // the only certificates server and proxy chains may lead to
  EnvLookup environment;            // where the proxy variables are read
};

// The largest body read from the service: far above its largest real reply (the order-book
// heatmap's 3-6 MB), small enough that one reply can never swamp the page or the machine.
inline constexpr std::size_t kMaxBodyBytes = 32u << 20;

// No redirects, 30 s from connecting to the body's last byte, HTTP/1.1 only.
// A body beyond kMaxBodyBytes, or a status a page response cannot carry (outside 200-599), is an
// invalid response.
// unavailable: no answer head arrived; invalid_response: the head came but the body did not.
std::variant<MarketResponse, MarketError> exchange_with_market(const std::string& address, const ExchangeSettings&);

}  // namespace ksv::market
