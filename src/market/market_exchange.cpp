#include "market/market_exchange.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "context/utf8.hpp"

namespace ksv::market {
namespace {

constexpr long kTotalDeadlineMs = 30'000;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Exchanges run on detached threads that may still be inside TLS when the window closes
    // and the process exits; OpenSSL's exit-time cleanup would free state under them.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What arrives from the service, as the callbacks see it.
struct Reply {
  CURL* easy = nullptr;
  bool head_complete = false;  // the blank line after a final (non-1xx) status arrived
  std::optional<std::string> content_type;
  std::string body;
  bool too_large = false;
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

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::string_view line(data, size * count);
  if (reply.head_complete) return line.size();  // trailers are not part of the head
  if (line.starts_with("HTTP/")) {
    reply.content_type.reset();  // a new head, e.g. after "100 Continue"
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(reply.easy, CURLINFO_RESPONSE_CODE, &status);
    reply.head_complete = status >= 200;
  } else if (!reply.content_type && is_content_type_header(line)) {
    reply.content_type = std::string(trim_header_value(line.substr(std::string_view("content-type:").size())));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  reply.head_complete = true;
  if (reply.body.empty()) {
    // A declared length beyond the bound is refused before a byte is kept.
    curl_off_t declared = -1;
    curl_easy_getinfo(reply.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
    if (declared > static_cast<curl_off_t>(kMaxBodyBytes)) reply.too_large = true;
    else if (declared > 0) reply.body.reserve(static_cast<std::size_t>(declared));
  }
  if (reply.too_large || size * count > kMaxBodyBytes - reply.body.size()) {
    reply.too_large = true;
    return 0;  // ends the transfer
  }
  try {
    reply.body.append(data, size * count);
  } catch (const std::bad_alloc&) {
    return 0;  // ends the transfer as a failed body read
  }
  return size * count;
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

}  // namespace

std::variant<MarketResponse, MarketError> exchange_with_market(const std::string& address,
                                                               const ExchangeSettings& settings) {
  initialise_curl_once();

  const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return MarketError::client_creation;
  const std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "x-ksv-graphtide-request: 1"));
  if (!headers) return MarketError::client_creation;

  // An address the client cannot take apart goes nowhere, like any other unusable address.
  const auto target = target_of(address);
  if (!target) return MarketError::unavailable;
  const std::optional<std::string> proxy = proxy_for(target->scheme, target->host, settings.environment);

  curl_blob trusted{const_cast<char*>(settings.trusted_ca_pem.data()), settings.trusted_ca_pem.size(),
                    CURL_BLOB_NOCOPY};
  Reply reply;
  reply.easy = easy.get();

  CURL* h = easy.get();
  bool configured = true;
  const auto set = [&](CURLoption option, auto value) { configured = configured && curl_easy_setopt(h, option, value) == CURLE_OK; };
  set(CURLOPT_URL, address.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_TIMEOUT_MS, kTotalDeadlineMs);
  set(CURLOPT_NOSIGNAL, 1L);  // many calls run on threads at once; no SIGALRM-based resolver timeouts
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));  // also limits ALPN to "http/1.1"
  // Only the given roots: drop the library's default bundle and directory, for server and proxy.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &trusted);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO_BLOB, &trusted);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Explicit values so the library never consults the proxy variables itself; "" means direct.
  set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  set(CURLOPT_NOPROXY, "");
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &reply);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &reply);
  if (!configured) return MarketError::client_creation;

  const CURLcode outcome = curl_easy_perform(h);
  if (!reply.head_complete) return MarketError::unavailable;
  if (outcome != CURLE_OK) return MarketError::invalid_response;

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 599) return MarketError::invalid_response;
  MarketResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.content_type = content_type_from_header(reply.content_type);
  response.body = utf8_lossy(reply.body);
  return response;
}

}  // namespace ksv::market
