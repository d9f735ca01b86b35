/*
 * Parses a PEM bundle once into an OpenSSL certificate store, owned by an immutable TrustedRoots
 * and freed with it.
 */
#include "market/trusted_roots.hpp"

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace ksv::market {

std::shared_ptr<const TrustedRoots> TrustedRoots::from_pem(std::string_view pem) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio != nullptr) {
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    if (infos != nullptr) {
      for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        // Entries that carry no certificate, such as a lone CRL, are passed over.
        if (info->x509 != nullptr) X509_STORE_add_cert(store, info->x509);
      }
      sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
    BIO_free(bio);
  }
  // A failed buffer or parse still yields an object whose store is empty. Only a failing
  // X509_STORE_new gives nullptr.
  return std::shared_ptr<const TrustedRoots>(new TrustedRoots(store));
}

TrustedRoots::~TrustedRoots() { X509_STORE_free(store_); }

}  // namespace ksv::market
