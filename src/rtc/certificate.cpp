/*
 * Creates the process-wide DTLS context with a fresh key and self-signed certificate, and computes
 * SHA-256 certificate fingerprints. The first dtls_identity() call builds everything; later calls
 * return the same object.
 */
#include "rtc/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "rtc/random.hpp"

namespace ra::rtc {
namespace {

// Every suite here authenticates with ECDSA, which matches the P-256 key; an RSA certificate would
// leave no usable suite.
constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";

X509* self_signed(EVP_PKEY* key) {
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means v3.
  X509_set_version(cert, 2);
  std::uint8_t serial[16];
  random_bytes(serial);
  serial[0] &= 0x7f;  // a positive serial
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Validity starts an hour in the past, so a peer whose clock runs slightly behind still accepts
  // the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("rtc"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(cert, key, EVP_sha256());
  return cert;
}

DtlsIdentity make_identity() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = key ? self_signed(key) : nullptr;
  SSL_CTX* ctx = SSL_CTX_new(DTLS_method());
  if (!key || !cert || !ctx) std::abort();
  SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                               SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_cipher_list(ctx, kCiphers);
  SSL_CTX_set1_groups_list(ctx, "X25519:P-256");
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  DtlsIdentity id{ctx, certificate_fingerprint(cert)};
  // The context holds its own references to certificate and key, so the local ones can be
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);
  return id;
}

}  // namespace

Fingerprint certificate_fingerprint(X509* certificate) {
  Fingerprint out{};
  unsigned len = 0;
  X509_digest(certificate, EVP_sha256(), out.data(), &len);
  return out;
}

const DtlsIdentity& dtls_identity() {
  static const DtlsIdentity identity = make_identity();
  return identity;
}

}  // namespace ra::rtc
