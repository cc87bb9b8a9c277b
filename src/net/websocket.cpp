/*
 * Opens a connection in order: parse the address, look up its host, then let the scheme choose the
 * TLS or plain client. The first failure ends the attempt.
 */
#include "net/websocket.hpp"

#include "net/url.hpp"
#include "net/websocket_client.hpp"

namespace ra::net {
namespace {

using tcp = asio::ip::tcp;

awaitable<Result<tcp::resolver::results_type>> resolve(const WsUrl& url) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, results] =
      co_await resolver.async_resolve(url.host, std::to_string(url.port), use_tuple);
  if (ec) co_return fail(ec.message());
  co_return results;
}

}  // namespace

awaitable<Result<std::unique_ptr<WebSocket>>> WebSocket::connect(std::string text, Failure* out) {
  Failure ignored;
  Failure& why = out ? *out : ignored;
  auto url = parse_ws_url(text);
  // A malformed address leaves the Failure unmarked, unlike a failed lookup, which sets io so that
  // callers can tell the two apart.
  if (!url) co_return url.failure();
  auto endpoints = co_await resolve(*url);
  if (!endpoints) {
    why.io = true;
    co_return endpoints.failure();
  }
  if (url->tls) co_return co_await ws_client::connect_tls(*url, *endpoints, why);
  co_return co_await ws_client::connect_plain(*url, *endpoints, why);
}

}  // namespace ra::net
