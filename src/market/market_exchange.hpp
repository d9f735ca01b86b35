#pragma once
// One GET to the market service over a client made for this call alone.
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

// No redirects, 30 s from connecting to the body's last byte, HTTP/1.1 only.
// unavailable: no answer head arrived; invalid_response: the head came but the body did not.
std::variant<MarketResponse, MarketError> exchange_with_market(const std::string& address, const ExchangeSettings&);

}  // namespace ksv::market
