#pragma once
#include <string>

namespace ksv::market {

struct RelaySettings {
  std::string base;          // absolute address ending in "/api/market/"
  std::string extra_ca_pem;  // when non-empty, trusted INSTEAD of the compiled-in bundle (tests' CA)
};

RelaySettings default_relay_settings();  // base = MARKET_API_BASE build setting

}  // namespace ksv::market
