#include "market/market_exchange.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

namespace ksv::market {
namespace {

}  // namespace

void initialise_http_client() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Exchanges may still be inside TLS on their thread when the window closes and the process
    // exits; OpenSSL's exit-time cleanup would free state under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

bool is_content_type_header(std::string_view line) {
  static constexpr std::string_view kName = "content-type:";
  if (line.size() < kName.size()) return false;
  return std::equal(kName.begin(), kName.end(), line.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

struct Target {
  std::string scheme;
  std::string host;
};

std::optional<Target> target_of(const std::string& address) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  std::optional<Target> target;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    target = Target{scheme, host};
    for (auto& c : target->host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(scheme);
  curl_free(host);
  return target;
}

// Every TLS context the client makes trusts the shared roots and nothing else.
CURLcode use_trusted_roots(CURL*, void* ssl_ctx, void* roots) {
  X509_STORE* store = static_cast<const TrustedRoots*>(roots)->store();
  if (X509_STORE_up_ref(store) != 1) return CURLE_SSL_CERTPROBLEM;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

}  // namespace

MarketExchange::~MarketExchange() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (headers_ != nullptr) curl_slist_free_all(headers_);
}

std::variant<std::unique_ptr<MarketExchange>, MarketError> MarketExchange::prepare(
    const std::string& address, std::shared_ptr<const TrustedRoots> roots, const EnvLookup& environment,
    long deadline_ms, Admission admission) {
  initialise_http_client();
  std::unique_ptr<MarketExchange> exchange(new MarketExchange());
  exchange->easy_ = curl_easy_init();
  exchange->headers_ = curl_slist_append(nullptr, "x-ksv-graphtide-request: 1");
  if (exchange->easy_ == nullptr || exchange->headers_ == nullptr || roots == nullptr) return MarketError::client_creation;

  // An address the client cannot take apart goes nowhere, like any other unusable address.
  const auto target = target_of(address);
  if (!target) return MarketError::unavailable;
  const std::optional<std::string> proxy = proxy_for(target->scheme, target->host, environment);
  exchange->address_ = address;
  exchange->proxy_ = proxy.value_or("");
  exchange->roots_ = std::move(roots);
  exchange->admission_ = std::move(admission);

  CURL* h = exchange->easy_;
  bool configured = true;
  const auto set = [&](CURLoption option, auto value) { configured = configured && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_URL, exchange->address_.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, exchange->headers_);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  if (deadline_ms > 0) set(CURLOPT_TIMEOUT_MS, deadline_ms);
  set(CURLOPT_NOSIGNAL, 1L);  // many exchanges at once; no SIGALRM-based resolver timeouts
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));  // also limits ALPN to "http/1.1"
  // Every call its own connection and its own name lookup, as with a client made for it alone.
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  // Only the given roots: no default bundle or directory. Every TLS context, the server's and a
  // TLS proxy's alike, gets the one shared store; a bundle given to the client as a file or blob
  // would be copied into each connection (about 220 KB for the public roots).
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &use_trusted_roots);
  set(CURLOPT_SSL_CTX_DATA, const_cast<TrustedRoots*>(exchange->roots_.get()));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Explicit values so the library never consults the proxy variables itself; "" means direct.
  set(CURLOPT_PROXY, exchange->proxy_.c_str());
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &MarketExchange::on_header);
  set(CURLOPT_HEADERDATA, exchange.get());
  set(CURLOPT_WRITEFUNCTION, &MarketExchange::on_body);
  set(CURLOPT_WRITEDATA, exchange.get());
  set(CURLOPT_PRIVATE, exchange.get());
  if (!configured) return MarketError::client_creation;
  return exchange;
}

std::size_t MarketExchange::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto& ex = *static_cast<MarketExchange*>(self);
  const std::string_view line(data, size * count);
  if (ex.head_complete_) return line.size();  // trailers are not part of the head
  if (line.starts_with("HTTP/")) {
    ex.content_type_.reset();  // a new head, e.g. after "100 Continue"
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex.easy_, CURLINFO_RESPONSE_CODE, &status);
    ex.head_complete_ = status >= 200;
  } else if (!ex.content_type_ && is_content_type_header(line)) {
    ex.content_type_ = std::string(trim_header_value(line.substr(std::string_view("content-type:").size())));
  }
  return line.size();
}

std::size_t MarketExchange::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& ex = *static_cast<MarketExchange*>(self);
  const std::size_t n = size * count;
  ex.head_complete_ = true;
  if (ex.too_large_ || n > kMaxBodyBytes - ex.raw_bytes_) {
    ex.too_large_ = true;
    return 0;  // ends the transfer
  }
  if (ex.raw_bytes_ == 0 && ex.reserved_ == 0) {
    // A declared length beyond the bound is refused before a byte is kept; one within it is set
    // aside whole, as the buffer will be.
    curl_off_t declared = -1;
    curl_easy_getinfo(ex.easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > static_cast<curl_off_t>(kMaxBodyBytes)) {
      ex.too_large_ = true;
      return 0;
    }
    if (declared > 0) {
      const auto length = static_cast<std::size_t>(declared);
      if (ex.admission_ && !ex.admission_(length)) return CURL_WRITEFUNC_PAUSE;
      ex.reserved_ = length;
      try {
        ex.body_.reserve(length);
      } catch (const std::bad_alloc&) {
        return 0;  // ends the transfer as a failed body read
      }
    }
  }
  const std::size_t held = ex.held_bytes();
  const std::size_t expected = std::max(held, ex.body_.size() + n);
  if (ex.admission_ && expected > held && !ex.admission_(expected - held)) return CURL_WRITEFUNC_PAUSE;
  try {
    ex.decoder_.feed(std::string_view(data, n), ex.body_);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  ex.raw_bytes_ += n;
  // Replacement characters make the text longer than the bytes: that growth is held too.
  if (ex.admission_ && ex.held_bytes() > expected) ex.admission_(0);
  return n;
}

std::optional<std::size_t> MarketExchange::declared_length() const {
  curl_off_t declared = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK || declared < 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(declared);
}

std::variant<MarketResponse, MarketError> MarketExchange::finish(int curl_code) {
  if (!head_complete_) return MarketError::unavailable;
  if (curl_code != CURLE_OK) return MarketError::invalid_response;
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 599) return MarketError::invalid_response;
  MarketResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.content_type = content_type_from_header(content_type_);
  decoder_.finish(body_);
  response.body = std::move(body_);
  body_.clear();
  return response;
}

std::variant<MarketResponse, MarketError> exchange_with_market(const std::string& address,
                                                               const ExchangeSettings& settings) {
  initialise_http_client();  // before the roots are read: see there
  auto prepared = MarketExchange::prepare(address, TrustedRoots::from_pem(settings.trusted_ca_pem), settings.environment);
  if (const auto* error = std::get_if<MarketError>(&prepared)) return *error;
  auto& exchange = std::get<std::unique_ptr<MarketExchange>>(prepared);
  return exchange->finish(curl_easy_perform(exchange->handle()));
}

}  // namespace ksv::market
