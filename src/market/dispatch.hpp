#pragma once
// The shell's native commands: `market_get`, whose arguments are checked at once before the call
// goes to the relay without blocking the caller, and `market_body` / `market_body_release`, through
// which the page reads the rest of a long body piece by piece, or lets it go.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "market/market_relay.hpp"
#include "market/market_response.hpp"
#include "market/relay_settings.hpp"

namespace ksv::market {

struct CommandResult {
  bool ok = false;
  std::string error;                 // !ok: the plain error string
  MarketResponse response;           // market_get
  std::shared_ptr<const void> hold;  // market_get: keep until the response has gone to the page
  // market_get of a long body after hold_long_body: `response.body` is only its first piece, the
  // whole text waits under `body_id`.
  std::string body_id;
  std::size_t body_length = 0;       // the whole body's bytes
  std::size_t body_pieces = 0;       // how many pieces it is cut into, the first one included
  std::optional<std::string> piece;  // market_body
  bool released = false;             // market_body_release
};
using CommandDone = std::function<void(CommandResult)>;

// `done` runs once: before this returns, or later on the relay's thread. The result cancels a
// call still running (an empty function when there is none).
std::function<void()> dispatch_command(MarketRelay& relay, std::string_view command, std::string_view args_json,
                                       CommandDone done);

// A market_get answer whose body is longer than one piece keeps the whole text (and its budget
// hold) in `bodies` for the document `owner` and carries only the first piece; a shorter one is
// left as it is.
void hold_long_body(CommandResult& result, HeldBodies& bodies, std::string owner = {});

}  // namespace ksv::market
