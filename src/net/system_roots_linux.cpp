/*
 * Adds OpenSSL's default certificate locations to a TLS context as trusted roots.
 */
#include "net/system_roots.hpp"

namespace ra::net {

Status add_system_roots(asio::ssl::context& ctx) {
  error_code ec;
  ctx.set_default_verify_paths(ec);
  if (ec) return fail("TLS roots: " + ec.message());
  return {};
}

}  // namespace ra::net
