#pragma once
// The certificates server and proxy chains may lead to, read once and shared by every TLS
// connection: reading ~140 roots costs milliseconds, too much to repeat on the thread that
// drives every transfer, and a copy per connection would cost each stalled call ~220 KB.
#include <memory>
#include <string>
#include <string_view>

typedef struct x509_store_st X509_STORE;

namespace ksv::market {

class TrustedRoots {
 public:
  // Every PEM certificate in `pem`; an unreadable entry is skipped, as libcurl would.
  static std::shared_ptr<const TrustedRoots> from_pem(std::string_view pem);
  ~TrustedRoots();
  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;

  [[nodiscard]] X509_STORE* store() const { return store_; }

 private:
  explicit TrustedRoots(X509_STORE* store) : store_(store) {}
  X509_STORE* store_;
};

}  // namespace ksv::market
