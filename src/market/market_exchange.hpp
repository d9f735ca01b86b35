#pragma once
// One GET to the market service over a client made for this call alone: the transfer's settings,
// what arrives (head, content type, body as text) and the outcome. The relay drives many of them
// at once on its own thread; `exchange_with_market` performs one on the caller's thread.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "context/utf8.hpp"
#include "market/market_error.hpp"
#include "market/market_response.hpp"
#include "market/proxy.hpp"
#include "market/trusted_roots.hpp"

typedef void CURL;
struct curl_slist;

namespace ksv::market {

// The largest body read from the service: far above its largest real reply (the order-book
// heatmap's 3-6 MB), small enough that one reply can never swamp the page or the machine.
inline constexpr std::size_t kMaxBodyBytes = 32u << 20;
inline constexpr long kTotalDeadlineMs = 30'000;

// Sets the HTTP client up once per process; every exchange does it first.
void initialise_http_client();

class MarketExchange {
 public:
  // Asked before body text is kept, with held_bytes() up to date: may the exchange hold `more`
  // bytes on top? False holds the transfer back (it is paused) until the owner lets it go on.
  // Also called with 0 after text grew beyond what was asked (replacement characters).
  using Admission = std::function<bool(std::size_t more)>;

  // No redirects, `deadline_ms` from connecting to the body's last byte (0: the owner keeps the
  // time and ends the transfer itself), HTTP/1.1 only, only the given roots trusted. client_creation when the client cannot be set up; unavailable for an
  // address the client cannot take apart.
  static std::variant<std::unique_ptr<MarketExchange>, MarketError> prepare(
      const std::string& address, std::shared_ptr<const TrustedRoots> roots, const EnvLookup& environment,
      long deadline_ms = kTotalDeadlineMs, Admission admission = {});
  ~MarketExchange();
  MarketExchange(const MarketExchange&) = delete;
  MarketExchange& operator=(const MarketExchange&) = delete;

  [[nodiscard]] CURL* handle() const { return easy_; }
  // The bytes of text kept so far (or set aside for a declared length).
  [[nodiscard]] std::size_t held_bytes() const { return std::max(body_.size(), reserved_); }
  // The body's length as its head declares it, once the head is in; nothing when it declares none.
  [[nodiscard]] std::optional<std::size_t> declared_length() const;

  // The outcome once the client is done, from its result code. A body beyond kMaxBodyBytes, or a
  // status a page response cannot carry (outside 200-599), is an invalid response.
  // unavailable: no answer head arrived; invalid_response: the head came but the body did not.
  std::variant<MarketResponse, MarketError> finish(int curl_code);

 private:
  MarketExchange() = default;
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);

  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string address_;
  std::string proxy_;
  std::shared_ptr<const TrustedRoots> roots_;
  Admission admission_;
  bool head_complete_ = false;  // the blank line after a final (non-1xx) status arrived
  std::optional<std::string> content_type_;
  std::size_t raw_bytes_ = 0;
  std::size_t reserved_ = 0;
  bool too_large_ = false;
  Utf8LossyDecoder decoder_;
  std::string body_;  // already text: decoded as it arrives, so finishing costs nothing
};

struct ExchangeSettings {
  std::string_view trusted_ca_pem;  // the only certificates server and proxy chains may lead to
  EnvLookup environment;            // where the proxy variables are read
};

// One exchange, performed on the calling thread.
std::variant<MarketResponse, MarketError> exchange_with_market(const std::string& address, const ExchangeSettings&);

}  // namespace ksv::market
