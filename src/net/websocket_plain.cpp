#include "net/websocket_client.hpp"

namespace ra::net::ws_client {

awaitable<Connected> connect_plain(const WsUrl& url, const Endpoints& endpoints,
                                   WebSocket::Failure& why) {
  auto client = std::make_unique<Client<beast::tcp_stream>>(co_await asio::this_coro::executor);
  auto& ws = client->stream();
  auto [ec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, use_tuple);
  if (ec) {
    why.io = true;
    co_return fail(ec.message());
  }
  if (auto st = co_await upgrade(ws, url, why); !st) co_return st.failure();
  client->start_reader();
  co_return std::unique_ptr<WebSocket>(std::move(client));
}

}  // namespace ra::net::ws_client
