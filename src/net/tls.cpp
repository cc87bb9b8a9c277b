/*
 * Prepares the client side of TLS in two steps: a context with the system roots and a verify mode,
 * then, before each handshake, the host to announce and to check. Verifying the chain alone would
 * accept a valid certificate issued for another host.
 */
#include "net/tls.hpp"

#include "net/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>

namespace ra::net {
namespace {

bool is_address_literal(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::string openssl_error(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  // The code taken above is the oldest in the queue; the rest are dropped so that a later failure
  // does not report them.
  ERR_clear_error();
  return buf;
}

Result<asio::ssl::context> client_tls_context(bool insecure) {
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  if (Status roots = add_system_roots(ctx); !roots) return roots.failure();
  error_code ec;
  ctx.set_verify_mode(insecure ? asio::ssl::verify_none : asio::ssl::verify_peer, ec);
  if (ec) return fail("TLS setup: " + ec.message());
  return ctx;
}

Status set_peer_host(SSL* ssl, std::string_view host_view, bool insecure) {
  std::string host(host_view);
  // Brackets belong to the URL form, and the address parser rejects them: [::1] becomes ::1.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  bool literal = is_address_literal(host);
  if (!literal && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return fail("TLS server name: " + openssl_error("rejected"));
  }
  if (insecure) return {};
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An address is matched against the certificate's IP entries, a name against its DNS names;
  // length 0 means the name is null-terminated.
  int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                   : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (ok != 1) return fail("TLS host check: " + openssl_error("rejected"));
  return {};
}

}  // namespace ra::net
