#pragma once
// The shell's one native command, `market_get`: its arguments are checked at once, then the call
// goes to the relay without blocking the caller.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "market/market_relay.hpp"
#include "market/market_response.hpp"
#include "market/relay_settings.hpp"

namespace ksv::market {

struct CommandResult {
  bool ok = false;
  std::string error;                 // !ok: the plain error string
  MarketResponse response;           // ok
  std::shared_ptr<const void> hold;  // ok: keep until the response has gone to the page
};
using CommandDone = std::function<void(CommandResult)>;

// `done` runs once: before this returns, or later on the relay's thread. The result cancels a
// call still running (an empty function when there is none).
std::function<void()> dispatch_command(MarketRelay& relay, std::string_view command, std::string_view args_json,
                                       CommandDone done);

}  // namespace ksv::market
