#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/tls.hpp"
#include "net/websocket_client.hpp"

namespace ra::net::ws_client {

using TlsStream = asio::ssl::stream<beast::tcp_stream>;

awaitable<Connected> connect_tls(const WsUrl& url, const Endpoints& endpoints,
                                 WebSocket::Failure& why) {
  auto ctx = client_tls_context(false);
  if (!ctx) co_return ctx.failure();
  auto client = std::make_unique<Client<TlsStream>>(
      co_await asio::this_coro::executor, std::make_shared<asio::ssl::context>(std::move(*ctx)));
  auto& ws = client->stream();
  auto [ec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
  if (ec) {
    why.io = true;
    co_return fail(ec.message());
  }
  if (auto st = set_peer_host(ws.next_layer().native_handle(), url.host, false); !st) {
    co_return st.failure();
  }
  auto [tls] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (tls) co_return fail(tls.message());
  if (auto st = co_await upgrade(ws, url, why); !st) co_return st.failure();
  client->start_reader();
  co_return std::unique_ptr<WebSocket>(std::move(client));
}

}  // namespace ra::net::ws_client
