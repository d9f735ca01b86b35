/*
 * Turns the JSON argument text of a `market_get` call into an accepted endpoint and query, or into
 * an error naming the bad argument or why the request is refused. read_market_request parses
 * without exceptions, reads both arguments as strings and hands them to check_market_request. That
 * check requires the fixed prefix, an endpoint name from the constant list, a query within the
 * byte cap and no '#'. The accepted endpoint is a view into that constant list, so it stays valid
 * after the path text is gone.
 */
#include "market/market_request.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace ksv::market {
namespace {

using nlohmann::json;

// Worded like the framework's own argument errors, which describe the value found.
std::string describe_json_type(const json& value) {
  // Strings never reach this switch; discarded and binary values fall to the default wording.
  switch (value.type()) {
    case json::value_t::null: return "invalid type: null, expected a string";
    case json::value_t::boolean:
      return std::string("invalid type: boolean `") + (value.get<bool>() ? "true" : "false") + "`, expected a string";
    case json::value_t::number_integer:
    // dump() writes the number as JSON text, so 42 gives "invalid type: integer `42`, expected a
    // string".
    case json::value_t::number_unsigned: return "invalid type: integer `" + value.dump() + "`, expected a string";
    case json::value_t::number_float: return "invalid type: floating point `" + value.dump() + "`, expected a string";
    case json::value_t::array: return "invalid type: sequence, expected a string";
    case json::value_t::object: return "invalid type: map, expected a string";
    default: return "invalid type, expected a string";
  }
}

std::variant<std::string, ArgumentError> read_string_argument(const json& args, const char* name) {
  // Text that failed to parse yields a discarded value, which is no object, so it too is reported
  // as a missing key.
  if (!args.is_object()) return ArgumentError{name, std::string("missing required key ") + name};
  const auto it = args.find(name);
  if (it == args.end()) return ArgumentError{name, std::string("missing required key ") + name};
  if (!it->is_string()) return ArgumentError{name, describe_json_type(*it)};
  return it->get<std::string>();
}

}  // namespace

std::variant<AcceptedRequest, MarketError> check_market_request(std::string_view path, std::string query) {
  if (path.size() < kMarketPathPrefix.size() || path.substr(0, kMarketPathPrefix.size()) != kMarketPathPrefix) {
    return MarketError::invalid_path;
  }
  // A path such as "/api/market/mvrv" leaves the name "mvrv".
  const std::string_view name = path.substr(kMarketPathPrefix.size());
  // The returned iterator points into the constant list, so the accepted endpoint does not borrow
  // from `path`.
  const auto endpoint = std::find(kMarketEndpoints.begin(), kMarketEndpoints.end(), name);
  if (endpoint == kMarketEndpoints.end()) return MarketError::invalid_request;
  if (query.size() > kMaxQueryBytes) return MarketError::invalid_request;
  // In a URL a '#' starts a fragment, so a query holding one is refused outright.
  if (query.find('#') != std::string::npos) return MarketError::invalid_request;
  return AcceptedRequest{*endpoint, std::move(query)};
}

std::variant<AcceptedRequest, ArgumentError, MarketError> read_market_request(std::string_view args_json) {
  const json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  auto path = read_string_argument(args, "path");
  if (auto* error = std::get_if<ArgumentError>(&path)) return std::move(*error);
  auto query = read_string_argument(args, "query");
  if (auto* error = std::get_if<ArgumentError>(&query)) return std::move(*error);

  // Both reads succeeded here, so each variant holds a string.
  auto checked = check_market_request(std::get<std::string>(path), std::move(std::get<std::string>(query)));
  if (auto* error = std::get_if<MarketError>(&checked)) return *error;
  return std::move(std::get<AcceptedRequest>(checked));
}

}  // namespace ksv::market
