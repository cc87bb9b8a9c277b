#pragma once

#include <openssl/ssl.h>

#include <string_view>

#include "net/asio.hpp"
#include "util/result.hpp"

#include <boost/asio/ssl.hpp>

namespace ra::net {

// A TLS client context that trusts the system's root store; with insecure set it
// accepts any certificate (the user asked for that explicitly).
Result<asio::ssl::context> client_tls_context(bool insecure);

// Sends the host as server name (not for address literals) and, unless insecure,
// makes the handshake check the certificate against that host name or address.
Status set_peer_host(SSL* ssl, std::string_view host, bool insecure);

// The last OpenSSL error as text, or fallback when the queue is empty.
std::string openssl_error(std::string_view fallback);

}  // namespace ra::net
