#include "market/proxy.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ksv::market {
namespace {

bool has_scheme(std::string_view value) {
  const auto colon = value.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(value[0]))) return false;
  for (const char c : value.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  // An all-space entry trims to empty and is then skipped.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 in the first four) plus its family.
struct IpAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  [[nodiscard]] int bits() const { return family == AF_INET ? 32 : 128; }
};

// IPv4 is tried first; a host name fails both and gives nullopt.
std::optional<IpAddress> parse_ip(std::string_view text) {
  const std::string z(text);
  IpAddress ip;
  if (inet_pton(AF_INET, z.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, z.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool same_prefix(const IpAddress& a, const IpAddress& b, int prefix_bits) {
  if (a.family != b.family) return false;
  for (int bit = 0; bit < prefix_bits; ++bit) {
    const int mask = 0x80 >> (bit % 8);
    if ((a.bytes[bit / 8] & mask) != (b.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// A CIDR network ("10.0.0.0/8") or a single address; nullopt when the entry is not an IP entry.
struct IpEntry {
  IpAddress network;
  int prefix_bits = 0;
};

std::optional<IpEntry> parse_ip_entry(std::string_view entry) {
  std::string_view address = entry;
  std::optional<int> prefix_bits;
  if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
    const std::string_view digits = entry.substr(slash + 1);
    int parsed = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    address = entry.substr(0, slash);
    prefix_bits = parsed;
  }
  const auto network = parse_ip(address);
  if (!network || prefix_bits.value_or(0) > network->bits()) return std::nullopt;
  return IpEntry{*network, prefix_bits.value_or(network->bits())};
}

bool domain_entry_matches(std::string_view entry, std::string_view host) {
  if (entry == host) return true;
  // A leading dot also covers the bare domain: ".example.com" matches "example.com".
  if (!entry.empty() && entry.front() == '.' && entry.substr(1) == host) return true;
  if (host.size() >= entry.size() && host.substr(host.size() - entry.size()) == entry) {
    if (!entry.empty() && entry.front() == '.') return true;
    // "example.com" covers "api.example.com" but not "badexample.com".
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

// A set but unparsable value does not end the search; the lower-case name is still tried.
std::optional<std::string> first_usable(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const auto value = env(name)) {
      if (auto address = parse_proxy_address(*value)) return address;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> parse_proxy_address(std::string_view value) {
  std::string address = has_scheme(value) ? std::string(value) : "http://" + std::string(value);
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it may not be built for, so the check below
  // alone decides which schemes are kept.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  const bool read = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  const bool usable = read && host != nullptr && host[0] != '\0' &&
                      (equals_ignoring_case(scheme, "http") || equals_ignoring_case(scheme, "https") ||
                       equals_ignoring_case(scheme, "socks5") || equals_ignoring_case(scheme, "socks5h"));
  curl_free(scheme);
  curl_free(host);
  if (!usable) return std::nullopt;
  return address;
}

bool no_proxy_matches(std::string_view list, std::string_view host) {
  // Brackets are stripped so a host like "[::1]" parses as an IPv6 address.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto host_ip = parse_ip(host);
  std::size_t start = 0;
  // Using <= visits the empty piece after a trailing comma; start passes the end only after the
  // last entry.
  while (start <= list.size()) {
    auto comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view entry = trim(list.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // IP hosts are compared with IP entries only, names with domain entries only.
    if (const auto ip_entry = parse_ip_entry(entry)) {
      if (host_ip && same_prefix(ip_entry->network, *host_ip, ip_entry->prefix_bits)) return true;
    } else if (!host_ip && domain_entry_matches(entry, host)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  std::optional<std::string> proxy;
  // Scheme names are compared exactly; any other scheme gets no proxy, not even ALL_PROXY.
  if (scheme == "https") {
    proxy = first_usable(env, "HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http") {
    // When REQUEST_METHOD is set, as under CGI where HTTP_PROXY can be filled from a request's
    // Proxy header, the plain-http variables are skipped and only ALL_PROXY can apply.
    if (!env("REQUEST_METHOD")) proxy = first_usable(env, "HTTP_PROXY", "http_proxy");
  } else {
    return std::nullopt;
  }
  if (!proxy) proxy = first_usable(env, "ALL_PROXY", "all_proxy");
  if (!proxy) return std::nullopt;

  // NO_PROXY, once set, is used even when no_proxy is also set.
  auto exempt = env("NO_PROXY");
  if (!exempt) exempt = env("no_proxy");
  if (exempt && no_proxy_matches(*exempt, host)) return std::nullopt;
  return proxy;
}

}  // namespace ksv::market
