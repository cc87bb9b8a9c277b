#pragma once

#include <openssl/ssl.h>

#include "rtc/sdp.hpp"

namespace ra::rtc {

// The DTLS context shared by every connection of the process: one self-signed ECDSA P-256
// certificate, made on first use, and the settings every connection uses.
struct DtlsIdentity {
  SSL_CTX* context;
  Fingerprint fingerprint;
};

const DtlsIdentity& dtls_identity();

Fingerprint certificate_fingerprint(X509* certificate);

}  // namespace ra::rtc
