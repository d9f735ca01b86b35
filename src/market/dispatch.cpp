#include "market/dispatch.hpp"

#include <variant>

#include "market/ca_bundle.hpp"
#include "market/market_exchange.hpp"
#include "market/market_request.hpp"
#include "market/upstream_address.hpp"

namespace ksv::market {
namespace {

constexpr std::string_view kMarketGet = "market_get";

CommandResult failure(MarketError error) { return {false, std::string(error_text(error))}; }

CommandResult market_get(std::string_view args_json, const RelaySettings& settings) {
  auto request = read_market_request(args_json);
  if (const auto* error = std::get_if<ArgumentError>(&request)) {
    return {false, "invalid args `" + error->argument + "` for command `" + std::string(kMarketGet) +
                       "`: " + error->problem};
  }
  if (const auto* error = std::get_if<MarketError>(&request)) return failure(*error);
  const auto& accepted = std::get<AcceptedRequest>(request);

  const std::string address = upstream_address(settings.base, accepted.endpoint, accepted.query);
  const ExchangeSettings exchange{
      settings.extra_ca_pem.empty() ? compiled_in_ca_bundle() : std::string_view(settings.extra_ca_pem),
      &process_environment,
  };
  auto outcome = exchange_with_market(address, exchange);
  if (const auto* error = std::get_if<MarketError>(&outcome)) return failure(*error);
  return {true, to_json_text(std::get<MarketResponse>(outcome))};
}

}  // namespace

RelaySettings default_relay_settings() { return RelaySettings{KSV_MARKET_API_BASE, {}}; }

CommandResult dispatch_command(std::string_view command, std::string_view args_json, const RelaySettings& settings) {
  if (command != kMarketGet) return {false, "Command " + std::string(command) + " not found"};
  return market_get(args_json, settings);
}

}  // namespace ksv::market
