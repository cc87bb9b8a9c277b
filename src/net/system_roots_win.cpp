// Asio's headers bring Winsock in the order it needs, so they come before <windows.h>.
#include "net/system_roots.hpp"

#include <windows.h>

#include <wincrypt.h>

#include <openssl/x509.h>

#include "util/win_text.hpp"

namespace ra::net {

// OpenSSL's default paths mean nothing on Windows; the trusted roots live in the system's
// ROOT certificate store, copied here into the context's own store.
Status add_system_roots(asio::ssl::context& ctx) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return fail("TLS roots: " + last_win_error());
  X509_STORE* trusted = SSL_CTX_get_cert_store(ctx.native_handle());
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (!x509) continue;  // a certificate OpenSSL cannot read is one it cannot use either
    X509_STORE_add_cert(trusted, x509);
    X509_free(x509);
  }
  CertCloseStore(store, 0);
  return {};
}

}  // namespace ra::net
