#include "market/dispatch.hpp"

#include <variant>

#include "market/market_request.hpp"

namespace ksv::market {
namespace {

constexpr std::string_view kMarketGet = "market_get";

CommandResult failure(std::string text) { return {false, std::move(text), {}, nullptr}; }

}  // namespace

RelaySettings default_relay_settings() { return RelaySettings{KSV_MARKET_API_BASE, {}}; }

std::function<void()> dispatch_command(MarketRelay& relay, std::string_view command, std::string_view args_json,
                                       CommandDone done) {
  if (command != kMarketGet) {
    done(failure("Command " + std::string(command) + " not found"));
    return {};
  }
  auto request = read_market_request(args_json);
  if (const auto* error = std::get_if<ArgumentError>(&request)) {
    done(failure("invalid args `" + error->argument + "` for command `" + std::string(kMarketGet) + "`: " +
                 error->problem));
    return {};
  }
  if (const auto* error = std::get_if<MarketError>(&request)) {
    done(failure(std::string(error_text(*error))));
    return {};
  }
  const MarketRelay::CallId id =
      relay.send(std::get<AcceptedRequest>(request), [done = std::move(done)](RelayAnswer answer) {
        if (auto* error = std::get_if<MarketError>(&answer.outcome)) {
          done(failure(std::string(error_text(*error))));
          return;
        }
        done({true, {}, std::move(std::get<MarketResponse>(answer.outcome)), std::move(answer.hold)});
      });
  if (id == 0) return {};
  return [&relay, id] { relay.cancel(id); };
}

}  // namespace ksv::market
