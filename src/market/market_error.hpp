#pragma once
#include <string_view>

namespace ksv::market {

// Every failure the relay itself produces; the page sees only the fixed text.
enum class MarketError {
  invalid_path,
  invalid_request,
  client_creation,
  unavailable,
  invalid_response,
};

std::string_view error_text(MarketError);

}  // namespace ksv::market
