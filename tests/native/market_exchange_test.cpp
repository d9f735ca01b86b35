// The relay's exchange with the market service, against the loopback fixture service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "market/dispatch.hpp"
#include "market/market_exchange.hpp"
#include "market/market_response.hpp"
#include "market/upstream_address.hpp"
#include "context/utf8.hpp"
#include "market_fixture_process.hpp"

namespace ksv::market {
namespace {

using nlohmann::json;
using testing::market_args;
using testing::plain_market;
using testing::tls_market;

// The bytes utf8_lossy writes in place of each invalid stretch; the expected texts below are built
// from it.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The MarketResponse record of a call that must succeed.
json relay(const RelaySettings& settings, std::string_view endpoint, std::string_view query) {
  // A failed call returns an empty object, so later field checks fail instead of json::parse
  // throwing on the error text.
  const auto result = testing::relay_command("market_get", market_args("/api/market/" + std::string(endpoint), query), settings);
  EXPECT_TRUE(result.ok) << result.value;
  if (!result.ok) return json::object();
  return json::parse(result.value);
}

// The rejection text of a call that must fail.
std::string relay_error(const RelaySettings& settings, std::string_view endpoint, std::string_view query) {
  // An unexpected success is cut to 200 bytes in the message, since a body here can run to
  // megabytes.
  const auto result = testing::relay_command("market_get", market_args("/api/market/" + std::string(endpoint), query), settings);
  EXPECT_FALSE(result.ok) << result.value.substr(0, 200);
  return result.value;
}

// Names are matched after lowering each recorded name, so name must be given in lower case; every
// [name, value] pair is kept, which tells one header from two.
std::vector<std::string> header_values(const json& recorded, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& pair : recorded["headers"]) {
    std::string key = pair[0].get<std::string>();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == name) values.push_back(pair[1].get<std::string>());
  }
  return values;
}

// Port zero lets the kernel pick a free loopback port; it is read back and the socket closed,
// leaving an address where nothing listens.
std::string refused_base(std::string_view scheme = "http") {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/api/market/";
}

// Bytes that can never start a sequence each get their own replacement, so the two-byte overlong
// row gives two, while a truncated but well-begun sequence gives one.
TEST(MarketResponseText, Utf8LossyTable) {
  const std::string r(kReplacement);
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"caf\xE9", "caf" + r},  // Latin-1 is not converted
      {"\xE9t\xE9", r + "t" + r},
      {"\x80", r},
      {"\xC3(", r + "("},
      {"\xE2\x82", r},                      // a truncated sequence is one error
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x9F\x98" "C", r + "C"},
      {"\xC0\xAF", r + r},                  // overlong: C0 never starts a sequence
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xFF\xFE", r + r},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(utf8_lossy(bytes), text) << bytes;
    // Arriving in pieces, split anywhere or a byte at a time, the text is the same.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      // A cut at 0 or at the end makes one feed empty, which must neither emit nor drop pending
      // bytes.
      std::string pieces;
      Utf8LossyDecoder decoder;
      decoder.feed(std::string_view(bytes).substr(0, cut), pieces);
      decoder.feed(std::string_view(bytes).substr(cut), pieces);
      decoder.finish(pieces);
      EXPECT_EQ(pieces, text) << bytes << " cut at " << cut;
    }
    // One byte per feed keeps every multi-byte sequence pending between calls until it completes
    // or finish flushes it.
    std::string bytewise;
    Utf8LossyDecoder decoder;
    for (const char c : bytes) decoder.feed(std::string_view(&c, 1), bytewise);
    decoder.finish(bytewise);
    EXPECT_EQ(bytewise, text) << bytes;
  }
}

// Only tab and the bytes from space to tilde pass; any other byte, valid UTF-8 included, makes the
// whole value fall back to application/json, as a missing header does, while an empty one stays
// empty.
TEST(MarketResponseText, ContentTypeTable) {
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::nullopt, "application/json"},
      {"", ""},
      {"text/csv", "text/csv"},
      {"text/plain;\tcharset=utf-8", "text/plain;\tcharset=utf-8"},
      {"application/json; charset=caf\xC3\xA9", "application/json"},
      {"text/plain; charset=caf\xE9", "application/json"},
      {"a\x7F", "application/json"},
      {"a\x1F", "application/json"},
      {" ~", " ~"},
  };
  for (const auto& [header, expected] : rows) {
    EXPECT_EQ(content_type_from_header(header ? std::optional<std::string_view>(*header) : std::nullopt), expected);
  }
}

// Fields come in the order status, content_type, body; the quote and newline are escaped but
// multi-byte text stays raw UTF-8.
TEST(MarketResponseText, RecordFieldsInOrder) {
  EXPECT_EQ(to_json_text({302, "text/plain", "a \"b\"\n\xE2\x82\xAC"}),
            "{\"status\":302,\"content_type\":\"text/plain\",\"body\":\"a \\\"b\\\"\\n\xE2\x82\xAC\"}");
  EXPECT_EQ(to_json_text({200, "", ""}), R"({"status":200,"content_type":"","body":""})");
}

// The query is kept as given, even %zz and braces, except that space, quotes, angle brackets,
// bytes above 0x7F and NUL are percent-encoded, tab, newline and carriage return are removed and
// spaces and control bytes at the ends are trimmed, so "   " leaves a bare "?".
TEST(MarketUpstreamAddress, Table) {
  const std::string base = "https://market.test/api/market/";
  const std::pair<std::string, std::string> rows[] = {
      {"", "mvrv?"},
      {"days=30&interval=1d", "mvrv?days=30&interval=1d"},
      {"from=2024-01-01T00%3A00%3A00.000Z", "mvrv?from=2024-01-01T00%3A00%3A00.000Z"},
      {"a=%zz&b=+&c={x}|y^z\\`~", "mvrv?a=%zz&b=+&c={x}|y^z\\`~"},
      // what a URL parser escapes in a query of an https address
      {"a b=\"<x>\"&c='d'", "mvrv?a%20b=%22%3Cx%3E%22&c=%27d%27"},
      {"e=\xE2\x82\xAC", "mvrv?e=%E2%82%AC"},
      {"a=1\t\n\r2", "mvrv?a=12"},
      {"a=1  \x01", "mvrv?a=1"},
      {"   ", "mvrv?"},
      {std::string("a=\0b", 4), "mvrv?a=%00b"},
  };
  for (const auto& [query, expected] : rows) EXPECT_EQ(upstream_address(base, "mvrv", query), base + expected) << query;
}

TEST(MarketExchange, SendsTheMarketHeaderAndNothingOfItsOwn) {
  const auto reply = relay(plain_market().settings(), "graphtide-candles", "fixture=echo&timeframe=1h&days=120");
  ASSERT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["content_type"], "application/json");
  const auto recorded = json::parse(reply["body"].get<std::string>());
  EXPECT_EQ(recorded["method"], "GET");
  EXPECT_EQ(recorded["rawTarget"], "/api/market/graphtide-candles?fixture=echo&timeframe=1h&days=120");
  EXPECT_EQ(header_values(recorded, "x-ksv-graphtide-request"), std::vector<std::string>{"1"});
  EXPECT_EQ(header_values(recorded, "accept"), std::vector<std::string>{"*/*"});
  EXPECT_TRUE(header_values(recorded, "user-agent").empty());
  EXPECT_TRUE(header_values(recorded, "accept-encoding").empty());
  EXPECT_TRUE(header_values(recorded, "cookie").empty());
  EXPECT_TRUE(header_values(recorded, "content-length").empty());
}

// alpnOffered lists the protocols seen in the handshake, so only http/1.1 means HTTP/2 was never
// offered.
TEST(MarketExchange, TlsOffersOnlyHttp11AndTrustsTheGivenCa) {
  const auto reply = relay(tls_market().settings(), "mvrv", "fixture=echo");
  ASSERT_EQ(reply["status"], 200);
  const auto recorded = json::parse(reply["body"].get<std::string>());
  EXPECT_EQ(recorded["alpnOffered"], json::array({"http/1.1"}));
  EXPECT_EQ(header_values(recorded, "x-ksv-graphtide-request"), std::vector<std::string>{"1"});
  EXPECT_TRUE(header_values(recorded, "user-agent").empty());
}

// An empty query still reaches the service with the "?", matching the first upstream_address row.
TEST(MarketExchange, QuestionMarkIsWrittenForAnEmptyQuery) {
  const auto reply = relay(plain_market().settings(), "nupl", "");
  const auto body = json::parse(reply["body"].get<std::string>());
  EXPECT_EQ(body["endpoint"], "nupl");
  EXPECT_EQ(body["query"], "");  // null would mean the target had no "?"
}

// The upstream_address escaping seen from the server: escapes and odd characters arrive as
// written, while space, multi-byte bytes and apostrophe arrive percent-encoded.
TEST(MarketExchange, QueryReachesTheServiceAsAUrlParserLeavesIt) {
  const std::pair<std::string, std::string> rows[] = {
      {"fixture=echo&from=2024-01-01T00%3A00%3A00.000Z&a=%zz&b=+",
       "/api/market/mvrv?fixture=echo&from=2024-01-01T00%3A00%3A00.000Z&a=%zz&b=+"},
      {"fixture=echo&c={x}|y^z\\`~", "/api/market/mvrv?fixture=echo&c={x}|y^z\\`~"},
      {"fixture=echo&d=a b&e=\xE2\x82\xAC&f='", "/api/market/mvrv?fixture=echo&d=a%20b&e=%E2%82%AC&f=%27"},
  };
  for (const auto& [query, target] : rows) {
    const auto reply = relay(plain_market().settings(), "mvrv", query);
    ASSERT_TRUE(reply.contains("body")) << query;
    EXPECT_EQ(json::parse(reply["body"].get<std::string>())["rawTarget"], target);
  }
}

// A redirect is handed back with its own status and body rather than followed, and error codes
// come back as successful relay calls.
TEST(MarketExchange, StatusAndRedirectPassThrough) {
  const auto redirect = relay(plain_market().settings(), "mvrv", "fixture=redirect");
  EXPECT_EQ(redirect["status"], 302);
  EXPECT_EQ(redirect["content_type"], "text/plain");
  EXPECT_EQ(redirect["body"], "moved");
  for (const int code : {204, 404, 503}) {
    const auto reply = relay(plain_market().settings(), "mvrv", "fixture=status&code=" + std::to_string(code));
    EXPECT_EQ(reply["status"], code);
  }
}

// The fixture modes replay the content_type_from_header rows over the wire; two Content-Type
// headers give text/csv.
TEST(MarketExchange, ContentTypeCases) {
  const std::pair<std::string, std::string> rows[] = {
      {"no-content-type", "application/json"},
      {"empty-content-type", ""},
      {"non-ascii-content-type", "application/json"},
      {"tab-content-type", "text/plain;\tcharset=utf-8"},
      {"two-content-types", "text/csv"},
      {"latin1", "text/plain; charset=ISO-8859-1"},
  };
  for (const auto& [mode, expected] : rows) {
    const auto reply = relay(plain_market().settings(), "mvrv", "fixture=" + mode);
    EXPECT_EQ(reply["content_type"], expected) << mode;
  }
}

// The declared charset is ignored: a Latin-1 body is decoded as UTF-8, so each accented byte
// becomes one replacement.
TEST(MarketExchange, BodyIsDecodedLossilyWhateverTheCharset) {
  const std::string r(kReplacement);
  const auto invalid = relay(plain_market().settings(), "mvrv", "fixture=invalid-utf8");
  EXPECT_EQ(invalid["body"], "{\"a\":\"" + r + "A" + r + "B" + r + r + r + r + r + r + "C\xC3\xA9\"}");
  const auto latin1 = relay(plain_market().settings(), "mvrv", "fixture=latin1");
  EXPECT_EQ(latin1["body"], "caf" + r + " cr" + r + "me");
}

TEST(MarketExchange, LargeBodyArrivesWhole) {
  const auto reply = relay(plain_market().settings(), "orderbook-heatmap", "fixture=size&bytes=2097152");
  const auto body = reply["body"].get<std::string>();
  EXPECT_EQ(body.size(), 2097152u);
  EXPECT_TRUE(body.starts_with("{\"data\":\"xxx"));
  EXPECT_TRUE(body.ends_with("xx\"}"));
}

// A refused port over plain or TLS, a name under a reserved domain that never resolves, an
// unsupported scheme and an unparsable base all give the same text.
TEST(MarketExchange, UnreachableServiceIsUnavailable) {
  EXPECT_EQ(relay_error({refused_base(), {}}, "mvrv", ""), "Market service unavailable");
  EXPECT_EQ(relay_error({refused_base("https"), {}}, "mvrv", ""), "Market service unavailable");
  EXPECT_EQ(relay_error({"https://market.kestrova.invalid/api/market/", {}}, "mvrv", ""), "Market service unavailable");
  EXPECT_EQ(relay_error({"ftp://127.0.0.1/api/market/", {}}, "mvrv", ""), "Market service unavailable");
  EXPECT_EQ(relay_error({"not an address/", {}}, "mvrv", ""), "Market service unavailable");
}

TEST(MarketExchange, ServerCertificateOutsideTheTrustedSetIsUnavailable) {
  // The compiled-in public roots do not include the fixture's CA.
  EXPECT_EQ(relay_error({tls_market().base(), {}}, "mvrv", ""), "Market service unavailable");
  // Nor does the plain-text fixture speak TLS.
  std::string https_on_plain = plain_market().base();
  // Replacing the first four characters turns http into https on the same host and port, so the
  // handshake meets a plain-text server.
  https_on_plain.replace(0, 4, "https");
  EXPECT_EQ(relay_error({https_on_plain, tls_market().ca_pem()}, "mvrv", ""), "Market service unavailable");
}

// Once a status has arrived, a body cut short is an invalid response rather than unavailable, over
// plain and TLS alike.
TEST(MarketExchange, BrokenBodyIsAnInvalidResponse) {
  EXPECT_EQ(relay_error(plain_market().settings(), "mvrv", "fixture=drop"), "Invalid market response");
  EXPECT_EQ(relay_error(tls_market().settings(), "mvrv", "fixture=drop"), "Invalid market response");
}

// With the next test this splits the deadline by phase: running out during the body is an invalid
// response, running out before the head arrives is unavailable.
TEST(MarketExchange, SlowBodyPastTheDeadlineIsAnInvalidResponse) {
  EXPECT_EQ(relay_error(plain_market().settings(), "mvrv", "fixture=slow-body"), "Invalid market response");
}

TEST(MarketExchange, SlowHeadPastTheDeadlineIsUnavailable) {
  EXPECT_EQ(relay_error(plain_market().settings(), "mvrv", "fixture=slow-head"), "Market service unavailable");
}

// The rows mark the edge: codes up to 599 are relayed, even those with no body, while 600 and 999
// fail the call.
TEST(MarketExchange, StatusesAPageResponseCannotCarryAreInvalidResponses) {
  const std::pair<int, std::optional<std::string>> rows[] = {
      {200, std::nullopt}, {204, std::nullopt}, {205, std::nullopt}, {304, std::nullopt},
      {599, std::nullopt}, {600, "Invalid market response"}, {999, "Invalid market response"},
  };
  for (const auto& [code, error] : rows) {
    const std::string query = "fixture=status&code=" + std::to_string(code);
    if (error) {
      EXPECT_EQ(relay_error(plain_market().settings(), "mvrv", query), *error) << code;
    } else {
      EXPECT_EQ(relay(plain_market().settings(), "mvrv", query)["status"], code);
    }
  }
}

// VmHWM is the process's peak resident memory in kB; std::stol skips the spaces after the label
// and stops at the unit, and 0 comes back when the line is missing.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// A reply beyond the bound is refused, declared or streamed, without reading it into memory.
TEST(MarketExchange, BodyAboveTheBoundIsAnInvalidResponse) {
  // kMaxBodyBytes + 1 is the smallest refused size, sent once with its size given and once
  // streamed; the 6 MiB stream first shows a body under the bound passes whole.
  const auto settings = plain_market().settings();
  const std::string above = std::to_string(kMaxBodyBytes + 1);
  // Real replies stay far below it, streamed or not.
  const auto heatmap = relay(settings, "orderbook-heatmap", "fixture=stream&bytes=6291456");
  EXPECT_EQ(heatmap["body"].get<std::string>().size(), 6291456u);

  // Taken after the in-bound call, so its memory is already in the baseline; the 300 MiB stream
  // must raise the peak by under three times the bound, so the relay stops at the bound instead of
  // buffering the reply.
  const long before = peak_rss_kib();
  for (const std::string& query : {"fixture=size&bytes=" + above, "fixture=stream&bytes=" + above,
                                   std::string("fixture=stream&bytes=314572800")}) {
    EXPECT_EQ(relay_error(settings, "orderbook-heatmap", query), "Invalid market response") << query;
  }
  // The bound, not the 300 MB reply, sets what a call may hold (with the buffer's growth).
  // AddressSanitizer keeps freed blocks in quarantine, so the peak says nothing in such a build.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak_rss_kib() - before, static_cast<long>(3 * kMaxBodyBytes / 1024));
#else
  (void)before;
#endif
}

// A stalled call must not hold up the others: they all finish while it still waits.
TEST(MarketExchangeConcurrency, FiftyCallsAtOnceEachGetTheirOwnAnswer) {
  // results is sized up front so each thread writes only its own slot; call 0 stalls until
  // released by key, and calls 1 to 49 must all join while stalled_done is still false.
  constexpr int kCalls = 50;
  const auto settings = tls_market().settings();
  const std::string stall_key = testing::fresh_stall_key("concurrency");
  std::vector<testing::CallResult> results(kCalls);
  std::atomic<bool> stalled_done = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      const std::string query = i == 0 ? "fixture=stall&key=" + stall_key : "call=" + std::to_string(i);
      results[i] = testing::relay_command("market_get", market_args("/api/market/graphtide-candles", query), settings);
      if (i == 0) stalled_done = true;
    });
  }
  for (int i = 1; i < kCalls; ++i) threads[i].join();
  EXPECT_FALSE(stalled_done.load());

  // The release goes through the relay as one more call while call 0 still hangs, after which call
  // 0 finishes with the body "released".
  const auto release = relay(settings, "mvrv", "fixture=release&key=" + stall_key);
  EXPECT_EQ(release["status"], 200);
  threads[0].join();

  ASSERT_TRUE(results[0].ok) << results[0].value;
  EXPECT_EQ(json::parse(results[0].value)["body"], "released");
  // Each body echoes its own call number, so a reply given to the wrong thread would show up.
  for (int i = 1; i < kCalls; ++i) {
    ASSERT_TRUE(results[i].ok) << i << ": " << results[i].value;
    const auto body = json::parse(json::parse(results[i].value)["body"].get<std::string>());
    EXPECT_EQ(body["query"], "call=" + std::to_string(i));
  }
}


// Closing the window ends the process while calls may still be inside TLS on their threads.
TEST(MarketExchangeDeathTest, ExitDuringTlsExchangesEndsTheProcessCleanly) {
  const auto settings = tls_market().settings();
  // Each round runs in a child process: 32 detached threads loop TLS calls and std::exit(0) runs
  // after 64 have finished, with others mid-exchange, and the child must end with code 0; finished
  // is static, so the lambdas reach it without capturing it.
  for (int round = 0; round < 5; ++round) {
    EXPECT_EXIT(
        {
          static std::atomic<int> finished = 0;
          for (int i = 0; i < 32; ++i) {
            std::thread([settings] {
              for (;;) {
                testing::relay_command("market_get", market_args("/api/market/mvrv", "fixture=size&bytes=200000"), settings);
                ++finished;
              }
            }).detach();
          }
          while (finished < 64) std::this_thread::yield();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "round " << round;
  }
}

}  // namespace
}  // namespace ksv::market
