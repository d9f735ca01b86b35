/*
 * Maps each relay error to the fixed text the page is shown.
 */
#include "market/market_error.hpp"

namespace ksv::market {

std::string_view error_text(MarketError error) {
  switch (error) {
    case MarketError::invalid_path: return "Invalid path";
    case MarketError::invalid_request: return "Invalid market request";
    case MarketError::client_creation: return "Failed to create market client";
    case MarketError::unavailable: return "Market service unavailable";
    case MarketError::invalid_response: return "Invalid market response";
  }
  // A value outside the enumerators falls back to the invalid-response text.
  return "Invalid market response";
}

}  // namespace ksv::market
