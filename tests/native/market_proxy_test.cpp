// Which proxy carries a market request, and that the choice is what the HTTP client uses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "market/dispatch.hpp"
#include "market/market_exchange.hpp"
#include "market/proxy.hpp"
#include "market_fixture_process.hpp"

namespace ksv::market {
namespace {

using nlohmann::json;
using Env = std::map<std::string, std::string>;
using testing::market_args;
using testing::plain_market;
using testing::tls_market;

EnvLookup lookup_in(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

std::string show(const std::optional<std::string>& proxy) { return proxy ? *proxy : "direct"; }

TEST(MarketProxyResolution, EnvironmentTable) {
  struct Row {
    Env env;
    std::string scheme;
    std::string host;
    std::string expected;
  };
  const Row rows[] = {
      {{}, "https", "market.example.com", "direct"},
      // per-scheme variables, upper case before lower case
      {{{"HTTPS_PROXY", "http://p:1"}}, "https", "market.example.com", "http://p:1"},
      {{{"https_proxy", "http://q:2"}}, "https", "market.example.com", "http://q:2"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"https_proxy", "http://q:2"}}, "https", "m.example.com", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "http", "market.example.com", "direct"},
      {{{"HTTP_PROXY", "http://p:1"}}, "http", "market.example.com", "http://p:1"},
      {{{"http_proxy", "http://q:2"}}, "http", "market.example.com", "http://q:2"},
      {{{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://q:2"}}, "http", "market.example.com", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https", "market.example.com", "direct"},
      // ALL_PROXY serves both schemes when no scheme variable names a usable proxy
      {{{"ALL_PROXY", "socks5h://s:9"}}, "https", "market.example.com", "socks5h://s:9"},
      {{{"all_proxy", "socks5://s:9"}}, "http", "market.example.com", "socks5://s:9"},
      {{{"ALL_PROXY", "http://a:1"}, {"all_proxy", "http://b:2"}}, "https", "m.example.com", "http://a:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://p:1"}}, "https", "m.example.com", "http://p:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"HTTP_PROXY", "http://p:1"}}, "https", "m.example.com", "http://a:1"},
      // REQUEST_METHOD (a CGI environment) silences only the http variables
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://p:1"}}, "http", "m.example.com", "direct"},
      {{{"REQUEST_METHOD", ""}, {"http_proxy", "http://q:2"}}, "http", "m.example.com", "direct"},
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "http://p:1"}, {"ALL_PROXY", "http://a:1"}},
       "http", "m.example.com", "http://a:1"},
      {{{"REQUEST_METHOD", "GET"}, {"HTTPS_PROXY", "http://p:1"}}, "https", "m.example.com", "http://p:1"},
      // values: no scheme means http; unusable values fall through to the next variable
      {{{"HTTPS_PROXY", "proxy.local:3128"}}, "https", "m.example.com", "http://proxy.local:3128"},
      {{{"HTTPS_PROXY", "user:secret@proxy.local:3128"}}, "https", "m.example.com",
       "http://user:secret@proxy.local:3128"},
      {{{"HTTPS_PROXY", "https://tls.proxy:443"}}, "https", "m.example.com", "https://tls.proxy:443"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://q:2"}}, "https", "m.example.com", "http://q:2"},
      {{{"HTTPS_PROXY", "ftp://f:21"}, {"https_proxy", "http://q:2"}}, "https", "m.example.com", "http://q:2"},
      {{{"HTTPS_PROXY", "http://"}, {"ALL_PROXY", "http://a:1"}}, "https", "m.example.com", "http://a:1"},
      {{{"HTTPS_PROXY", "http://p:notaport"}}, "https", "m.example.com", "direct"},
      // NO_PROXY before no_proxy; an empty NO_PROXY still hides no_proxy
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "market.example.com"}}, "https", "market.example.com", "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example.com"}}, "https", "market.example.com", "direct"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.com"}, {"no_proxy", "example.com"}},
       "https", "market.example.com", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ""}, {"no_proxy", "*"}}, "https", "market.example.com",
       "http://p:1"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "*"}}, "http", "127.0.0.1", "direct"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "localhost, 127.0.0.0/8"}}, "http", "127.0.0.1", "direct"},
      {{{"ALL_PROXY", "http://a:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http", "127.0.0.1", "http://a:1"},
      // schemes other than the two the relay speaks never use a proxy
      {{{"ALL_PROXY", "http://a:1"}}, "ftp", "m.example.com", "direct"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(show(proxy_for(row.scheme, row.host, lookup_in(row.env))), row.expected)
        << row.scheme << "://" << row.host << " with " << json(row.env).dump();
  }
}

TEST(MarketProxyResolution, NoProxyListTable) {
  struct Row {
    std::string list;
    std::string host;
    bool exempt;
  };
  const Row rows[] = {
      {"", "example.com", false},
      {"*", "example.com", true},
      {"*", "10.1.2.3", true},
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {"example.com", "badexample.com", false},
      {".example.com", "example.com", true},
      {".example.com", "api.example.com", true},
      {".example.com", "badexample.com", false},
      {"api.example.com", "example.com", false},
      {"*.example.com", "api.example.com", false},
      {"example.com:443", "example.com", false},
      {" other.org , example.com ", "api.example.com", true},
      {"other.org,,", "example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.0/8", "127.9.9.9", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.77/24", "192.168.1.3", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"::1", "[::1]", true},
      {"fd00::/8", "[fd12::5]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"127.0.0.0/8", "[::1]", false},
      {"127.0.0.1", "localhost", false},
      {"localhost", "localhost", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"1.2.3.4", "a.1.2.3.4", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(no_proxy_matches(row.list, row.host), row.exempt) << "'" << row.list << "' vs " << row.host;
  }
}

std::string refused_address() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

std::string fixture_url() { return "http://127.0.0.1:" + std::to_string(plain_market().port()); }

// The outcome of one exchange under `env`: the raw request target the service saw, or the error text.
std::string target_seen(const std::string& address, const Env& env, std::string_view ca_pem = {}) {
  auto outcome = exchange_with_market(address, {ca_pem, lookup_in(env)});
  if (const auto* error = std::get_if<MarketError>(&outcome)) return std::string(error_text(*error));
  return json::parse(std::get<MarketResponse>(outcome).body)["rawTarget"].get<std::string>();
}

TEST(MarketProxyUse, TheResolvedProxyIsTheOneUsed) {
  const std::string invalid_host = "http://market.kestrova.invalid/api/market/mvrv?fixture=echo";
  const std::string fixture = plain_market().base() + "mvrv?fixture=echo";
  const std::string refused = refused_address();
  struct Row {
    std::string address;
    Env env;
    std::string expected;
  };
  const Row rows[] = {
      // an http proxy gets the absolute address as the request target
      {invalid_host, {{"HTTP_PROXY", fixture_url()}}, invalid_host},
      {invalid_host, {{"all_proxy", fixture_url()}}, invalid_host},
      {invalid_host, {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", fixture_url()}}, "Market service unavailable"},
      {invalid_host, {{"HTTP_PROXY", fixture_url()}, {"NO_PROXY", ".invalid"}}, "Market service unavailable"},
      {fixture, {}, "/api/market/mvrv?fixture=echo"},
      {fixture, {{"ALL_PROXY", refused}}, "Market service unavailable"},
      {fixture, {{"ALL_PROXY", refused}, {"NO_PROXY", "127.0.0.1"}}, "/api/market/mvrv?fixture=echo"},
      {fixture, {{"ALL_PROXY", refused}, {"no_proxy", "127.0.0.0/8"}}, "/api/market/mvrv?fixture=echo"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(target_seen(row.address, row.env), row.expected) << row.address << " with " << json(row.env).dump();
  }
}

TEST(MarketProxyUse, HttpsGoesThroughATunnel) {
  const std::string tls_address = tls_market().base() + "mvrv?fixture=echo";
  EXPECT_EQ(target_seen(tls_address, {{"HTTPS_PROXY", fixture_url()}}, tls_market().ca_pem()),
            "/api/market/mvrv?fixture=echo");
  const auto seen = json::parse(
      std::get<MarketResponse>(exchange_with_market(plain_market().base() + "mvrv?fixture=requests", {{}, lookup_in({})}))
          .body);
  const std::string tunnel_target = "127.0.0.1:" + std::to_string(tls_market().port());
  bool tunnelled = false;
  for (const auto& record : seen) tunnelled = tunnelled || (record["method"] == "CONNECT" && record["rawTarget"] == tunnel_target);
  EXPECT_TRUE(tunnelled);
  // The proxy's "200 Connection Established" is not the service's answer.
  EXPECT_EQ(target_seen(tls_address, {{"HTTPS_PROXY", fixture_url()}}, {}), "Market service unavailable");
}

// A proxy reached over TLS is held to the same roots as the service: trusted with them, refused
// without them.
TEST(MarketProxyUse, ATlsProxyIsVerifiedAgainstTheSameRoots) {
  const std::string invalid_host = "http://market.kestrova.invalid/api/market/mvrv?fixture=echo";
  const std::string tls_proxy = "https://127.0.0.1:" + std::to_string(tls_market().port());
  EXPECT_EQ(target_seen(invalid_host, {{"HTTP_PROXY", tls_proxy}}, tls_market().ca_pem()), invalid_host);
  EXPECT_EQ(target_seen(invalid_host, {{"HTTP_PROXY", tls_proxy}}, {}), "Market service unavailable");
}

// libcurl alone would take http_proxy even under CGI, and never HTTP_PROXY.
TEST(MarketProxyUse, TheClientsOwnReadingOfTheEnvironmentIsNotUsed) {
  setenv("REQUEST_METHOD", "GET", 1);
  setenv("http_proxy", refused_address().c_str(), 1);
  const auto direct = testing::relay_command("market_get", market_args("/api/market/mvrv", "fixture=echo"), plain_market().settings());
  unsetenv("REQUEST_METHOD");
  unsetenv("http_proxy");
  ASSERT_TRUE(direct.ok) << direct.value;

  setenv("HTTP_PROXY", fixture_url().c_str(), 1);
  const auto proxied = testing::relay_command("market_get", market_args("/api/market/mvrv", "fixture=echo"),
                                        RelaySettings{"http://market.kestrova.invalid/api/market/", {}});
  unsetenv("HTTP_PROXY");
  ASSERT_TRUE(proxied.ok) << proxied.value;
  EXPECT_EQ(json::parse(json::parse(proxied.value)["body"].get<std::string>())["rawTarget"],
            "http://market.kestrova.invalid/api/market/mvrv?fixture=echo");
}

}  // namespace
}  // namespace ksv::market
