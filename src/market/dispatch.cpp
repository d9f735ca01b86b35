/*
 * Routes the page's native commands. market_body and market_body_release are answered at once from
 * the relay's HeldBodies, while market_get is checked by read_market_request and then handed to
 * the relay, whose answer is turned into a CommandResult inside the relay callback. hold_long_body
 * works on a finished market_get result, moving a long body into HeldBodies so the result carries
 * only its first piece.
 */
#include "market/dispatch.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "market/market_request.hpp"

namespace ksv::market {
namespace {

using nlohmann::json;

constexpr std::string_view kMarketGet = "market_get";
constexpr std::string_view kMarketBody = "market_body";
constexpr std::string_view kMarketBodyRelease = "market_body_release";

CommandResult failure(std::string text) {
  CommandResult result;
  result.error = std::move(text);
  return result;
}

std::string invalid_args(std::string_view argument, std::string_view command, std::string_view problem) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) + "`: " +
         std::string(problem);
}

// Returns the id or a ready failure. A parse failure gives a discarded value, which is not an
// object and so reports the missing key.
std::variant<std::string, CommandResult> read_body_id(const json& args, std::string_view command) {
  if (!args.is_object() || !args.contains("id")) return failure(invalid_args("id", command, "missing required key id"));
  if (!args["id"].is_string()) return failure(invalid_args("id", command, "expected a string"));
  return args["id"].get<std::string>();
}

// A piece of a held body, or the reason there is none; answered at once.
CommandResult body_piece(HeldBodies& bodies, std::string_view args_json) {
  const json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  auto id = read_body_id(args, kMarketBody);
  if (auto* error = std::get_if<CommandResult>(&id)) return std::move(*error);
  const auto index = args.find("piece");
  if (index == args.end()) return failure(invalid_args("piece", kMarketBody, "missing required key piece"));
  // Both signed and unsigned integer storage are accepted as long as the value is not negative;
  // floats and negatives are refused.
  if (!index->is_number_unsigned() && !(index->is_number_integer() && index->get<std::int64_t>() >= 0)) {
    return failure(invalid_args("piece", kMarketBody, "expected a non-negative integer"));
  }
  const auto number = index->get<std::uint64_t>();
  // Taken, released, expired, or past its last piece: the body cannot be read whole.
  std::optional<std::string> piece;
  // Where size_t is narrower than 64 bits, a larger number can name no piece, so it gets the same
  // text as an unknown id.
  if (number <= std::numeric_limits<std::size_t>::max()) piece = bodies.take(std::get<std::string>(id), number);
  if (!piece) return failure(std::string(error_text(MarketError::invalid_response)));
  CommandResult result;
  result.ok = true;
  result.piece = std::move(piece);
  return result;
}

// An unknown or already gone id still answers ok with released set: releasing is idempotent from
// the page's side.
CommandResult body_release(HeldBodies& bodies, std::string_view args_json) {
  const json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  auto id = read_body_id(args, kMarketBodyRelease);
  if (auto* error = std::get_if<CommandResult>(&id)) return std::move(*error);
  bodies.release(std::get<std::string>(id));
  CommandResult result;
  result.ok = true;
  result.released = true;
  return result;
}

}  // namespace

RelaySettings default_relay_settings() { return RelaySettings{KSV_MARKET_API_BASE, {}}; }

std::function<void()> dispatch_command(MarketRelay& relay, std::string_view command, std::string_view args_json,
                                       CommandDone done) {
  // Checked before market_get. Any name other than the three commands fails with "Command <name>
  // not found".
  if (command == kMarketBody) {
    done(body_piece(*relay.bodies(), args_json));
    return {};
  }
  if (command == kMarketBodyRelease) {
    done(body_release(*relay.bodies(), args_json));
    return {};
  }
  if (command != kMarketGet) {
    done(failure("Command " + std::string(command) + " not found"));
    return {};
  }
  auto request = read_market_request(args_json);
  if (const auto* error = std::get_if<ArgumentError>(&request)) {
    done(failure(invalid_args(error->argument, kMarketGet, error->problem)));
    return {};
  }
  if (const auto* error = std::get_if<MarketError>(&request)) {
    done(failure(std::string(error_text(*error))));
    return {};
  }
  // done is moved into the callback, so from here on only the relay can call it: with the fixed
  // error text, or with the response and its budget hold.
  const MarketRelay::CallId id =
      relay.send(std::get<AcceptedRequest>(request), [done = std::move(done)](RelayAnswer answer) {
        if (auto* error = std::get_if<MarketError>(&answer.outcome)) {
          done(failure(std::string(error_text(*error))));
          return;
        }
        CommandResult result;
        result.ok = true;
        result.response = std::move(std::get<MarketResponse>(answer.outcome));
        result.hold = std::move(answer.hold);
        done(std::move(result));
      });
  // Id 0 gives no cancel function. The returned one captures the relay by reference and must not
  // outlive it.
  if (id == 0) return {};
  return [&relay, id] { relay.cancel(id); };
}

// The first piece is cut before keep moves the body away, then written back into the moved-from
// string. Example: 256 KiB pieces and a 600 KiB ASCII body keep 262144 bytes in the response, with
// body_length 614400 and body_pieces 3.
void hold_long_body(CommandResult& result, HeldBodies& bodies, std::string owner) {
  std::string& body = result.response.body;
  if (!result.ok || body.size() <= bodies.piece_bytes()) return;
  const std::size_t length = body.size();
  std::string first = body.substr(0, piece_end(body, 0, bodies.piece_bytes()));
  result.body_id = bodies.keep(std::move(body), std::move(result.hold), std::move(owner));
  result.body_length = length;
  result.body_pieces = bodies.pieces(result.body_id);
  body = std::move(first);
}

}  // namespace ksv::market
