// The checks a `market_get` call passes before anything is sent.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "market/dispatch.hpp"
#include "market_fixture_process.hpp"
#include "market/market_request.hpp"

namespace ksv::market {
namespace {

using nlohmann::json;

// "ok <endpoint>", "argument <name>" or the fixed error text.
std::string outcome_of(std::string_view args_json) {
  // The outcome is tested as AcceptedRequest, then ArgumentError; anything else is read as a
  // MarketError, and std::get throws if it is not one. Flattening all three to a string lets each
  // table row name its expected result as plain text.
  auto outcome = read_market_request(args_json);
  if (auto* accepted = std::get_if<AcceptedRequest>(&outcome)) return "ok " + std::string(accepted->endpoint);
  if (auto* argument = std::get_if<ArgumentError>(&outcome)) return "argument " + argument->argument;
  // error_text gives the fixed message for the error, e.g. "Invalid path" or "Invalid market
  // request".
  return std::string(error_text(std::get<MarketError>(outcome)));
}

std::string request(std::string_view path, std::string_view query) {
  // Builds the argument object the command receives, e.g. {"path":"/api/market/mvrv","query":""};
  // dump writes the embedded NUL of one row as an escape, so it reaches the parser intact.
  return json{{"path", path}, {"query", query}}.dump();
}

TEST(MarketRequestChecks, PathQueryAndArgumentsTable) {
  // The query limit falls between these two: q8192 is accepted and q8193 refused.
  const std::string q8192(8192, 'a');
  const std::string q8193(8193, 'a');
  std::string two_byte_8192;
  // 4096 copies of a two-byte sequence make 8192 bytes but 4096 characters; accepting it while
  // refusing it plus one "a" shows the limit counts bytes.
  for (int i = 0; i < 4096; ++i) two_byte_8192 += "\xC3\xA9";
  struct Row {
    std::string args;
    std::string expected;
  };
  // The prefix must be exactly "/api/market/": case changes, a doubled or missing slash and
  // "/api/markets/" give "Invalid path", while the bare prefix passes and then fails on its empty
  // endpoint. The rest must equal a listed endpoint byte for byte, with no percent-decoding,
  // trailing slash, embedded "?" or dot segments. The query may hold any bytes but '#'. When both
  // parts are bad the path's error wins, and a missing or non-string path is reported before the
  // query is looked at; extra keys are ignored.
  const Row rows[] = {
      {request("/api/market/graphtide-candles", "timeframe=1h&days=120"), "ok graphtide-candles"},
      {request("/api/market/mvrv", ""), "ok mvrv"},
      // prefix
      {request("/api/market/", ""), "Invalid market request"},
      {request("/api/market", ""), "Invalid path"},
      {request("/API/market/mvrv", ""), "Invalid path"},
      {request("/api/Market/mvrv", ""), "Invalid path"},
      {request("", ""), "Invalid path"},
      {request("api/market/mvrv", ""), "Invalid path"},
      {request("/api/markets/mvrv", ""), "Invalid path"},
      {request("//api/market/mvrv", ""), "Invalid path"},
      // endpoint, byte for byte
      {request("/api/market/graphtide-candles/", ""), "Invalid market request"},
      {request("/api/market/Mvrv", ""), "Invalid market request"},
      {request("/api/market/MVRV", ""), "Invalid market request"},
      {request("/api/market/graphtide%2Dcandles", ""), "Invalid market request"},
      {request("/api/market/mvr%76", ""), "Invalid market request"},
      {request("/api/market//mvrv", ""), "Invalid market request"},
      {request("/api/market/mvrv ", ""), "Invalid market request"},
      {request("/api/market/mvrv?days=1", ""), "Invalid market request"},
      {request("/api/market/../market/mvrv", ""), "Invalid market request"},
      {request(std::string("/api/market/mvrv\0", 17), ""), "Invalid market request"},
      {request("/api/market/graphtide", ""), "Invalid market request"},
      {request("/api/market/orderbook-heatmaps", ""), "Invalid market request"},
      // query limits, counted in bytes
      {request("/api/market/mvrv", q8192), "ok mvrv"},
      {request("/api/market/mvrv", q8193), "Invalid market request"},
      {request("/api/market/mvrv", two_byte_8192), "ok mvrv"},
      {request("/api/market/mvrv", two_byte_8192 + "a"), "Invalid market request"},
      {request("/api/market/mvrv", q8192.substr(1) + "#"), "Invalid market request"},
      {request("/api/market/mvrv", "#"), "Invalid market request"},
      {request("/api/market/mvrv", "days=1#top"), "Invalid market request"},
      {request("/api/market/mvrv", "%23=1&a b=<c>&\"'"), "ok mvrv"},
      // a bad path and a bad query: the path decides
      {request("/api/market", "#"), "Invalid path"},
      {request("/api/market/nope", std::string(9000, '#')), "Invalid market request"},
      // arguments: path read first, query only after it, both before any check
      {R"({"query":""})", "argument path"},
      {R"({})", "argument path"},
      {R"({"path":5,"query":""})", "argument path"},
      {R"({"path":null,"query":""})", "argument path"},
      {R"({"path":["/api/market/mvrv"],"query":""})", "argument path"},
      {R"({"path":5})", "argument path"},
      {R"({"path":"/api/market/mvrv"})", "argument query"},
      {R"({"path":"/nowhere"})", "argument query"},
      {R"({"path":"/api/market/mvrv","query":7})", "argument query"},
      {R"({"path":"/api/market/mvrv","query":{"days":1}})", "argument query"},
      {R"({"path":"/api/market/mvrv","query":false})", "argument query"},
      {R"({"Path":"/api/market/mvrv","query":""})", "argument path"},
      {R"(["/api/market/mvrv",""])", "argument path"},
      {"not json", "argument path"},
      {R"({"path":"/api/market/mvrv","query":"","extra":1})", "ok mvrv"},
  };
  // Only the first 120 bytes of the arguments are printed, so the 9000-byte row doesn't flood the
  // log.
  for (const auto& row : rows) {
    EXPECT_EQ(outcome_of(row.args), row.expected) << row.args.substr(0, 120);
  }
}

TEST(MarketRequestChecks, EveryListedEndpointPassesAndNoOther) {
  // Pins the list at 18 entries; any change to kMarketEndpoints fails here until this count
  // follows.
  EXPECT_EQ(kMarketEndpoints.size(), 18u);
  for (const auto endpoint : kMarketEndpoints) {
    // Each listed name passes as is and fails with a trailing slash, so matching is exact rather
    // than by prefix.
    EXPECT_EQ(outcome_of(request("/api/market/" + std::string(endpoint), "")), "ok " + std::string(endpoint));
    EXPECT_EQ(outcome_of(request("/api/market/" + std::string(endpoint) + "/", "")), "Invalid market request");
  }
}

TEST(MarketRequestChecks, QueryIsKeptExactlyAsReceived) {
  // Mixes percent escapes, a malformed %zz, a space, a literal '+' and raw non-ASCII bytes; the
  // accepted request must hand it back unchanged, so no decoding or normalising happens in the
  // checks.
  const std::string query = "from=2024-01-01T00%3A00%3A00.000Z&a b=%zz&c=\xE2\x82\xAC&d=+";
  auto outcome = read_market_request(request("/api/market/graphtide-candles", query));
  ASSERT_TRUE(std::holds_alternative<AcceptedRequest>(outcome));
  EXPECT_EQ(std::get<AcceptedRequest>(outcome).query, query);
}

// A port nothing listens on: any request that got past the checks would fail as unavailable.
std::string refused_base() {
  // The zeroed address leaves the port at 0, so bind lets the kernel pick a free loopback port;
  // getsockname then reads which one it chose.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket is closed without listen ever being called, so connections to that port are
  // refused.
  close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/market/";
}

TEST(MarketCommandDispatch, FixedTextsForEveryRejection) {
  // With this base, a request that passes every check ends as "Market service unavailable" instead
  // of reaching a server, so the one valid row still fails without any network.
  const RelaySettings settings{refused_base(), {}};
  struct Row {
    std::string command;
    std::string args;
    std::string expected;
  };
  // Besides the check texts, argument errors take the form "invalid args `<name>` for command
  // `<command>`: <reason>", and a command name that differs in spaces or case, or is empty, gives
  // "Command <name> not found".
  const Row rows[] = {
      {"market_get", request("/api/markets/mvrv", ""), "Invalid path"},
      {"market_get", request("/api/market/mvrv/", ""), "Invalid market request"},
      {"market_get", request("/api/market/mvrv", "#"), "Invalid market request"},
      {"market_get", request("/api/market/mvrv", ""), "Market service unavailable"},
      {"market_get", R"({"query":""})",
       "invalid args `path` for command `market_get`: missing required key path"},
      {"market_get", R"({"path":"/api/market/mvrv"})",
       "invalid args `query` for command `market_get`: missing required key query"},
      {"market_get", R"({"path":12,"query":""})",
       "invalid args `path` for command `market_get`: invalid type: integer `12`, expected a string"},
      {"market_get", R"({"path":"/api/market/mvrv","query":null})",
       "invalid args `query` for command `market_get`: invalid type: null, expected a string"},
      {"market_get ", request("/api/market/mvrv", ""), "Command market_get  not found"},
      {"Market_get", request("/api/market/mvrv", ""), "Command Market_get not found"},
      {"market", request("/api/market/mvrv", ""), "Command market not found"},
      {"", request("/api/market/mvrv", ""), "Command  not found"},
  };
  for (const auto& row : rows) {
    // Every row here is a rejection, so ok is false and value holds the error text.
    const auto result = testing::relay_command(row.command, row.args, settings);
    EXPECT_FALSE(result.ok) << row.command << " " << row.args;
    EXPECT_EQ(result.value, row.expected) << row.command << " " << row.args;
  }
}

TEST(MarketCommandDispatch, DefaultSettingsUseTheBuildBase) {
  // Only the "/api/market/" ending of the base and an empty extra_ca_pem are asserted; the rest of
  // the base is left open.
  const auto settings = default_relay_settings();
  EXPECT_TRUE(settings.base.ends_with("/api/market/"));
  EXPECT_TRUE(settings.extra_ca_pem.empty());
}

}  // namespace
}  // namespace ksv::market
