#pragma once

// A loopback WebSocket server for tests: each test scripts the server side of one
// conversation as a coroutine.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

#include "net/asio.hpp"

namespace ra::net::test {

namespace beast = boost::beast;
namespace bws = beast::websocket;
using ServerSocket = bws::stream<beast::tcp_stream>;

class WsServer {
 public:
  explicit WsServer(asio::io_context& io)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {}

  std::string url(const std::string& path = "/") const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

  asio::ip::tcp::acceptor& acceptor() { return acceptor_; }

  // Accepts one client and completes its upgrade; target receives the request target.
  awaitable<ServerSocket> accept(std::string* target = nullptr) {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    ServerSocket ws(std::move(socket));
    co_await beast::http::async_read(ws.next_layer(), buffer, req, asio::use_awaitable);
    if (target) *target = std::string(req.target());
    co_await ws.async_accept(req, asio::use_awaitable);
    co_return ws;
  }

 private:
  asio::ip::tcp::acceptor acceptor_;
};

// Reads the next message as text (binary messages included, byte for byte).
inline awaitable<std::string> read_text(ServerSocket& ws, bool* binary = nullptr) {
  beast::flat_buffer buf;
  co_await ws.async_read(buf, asio::use_awaitable);
  if (binary) *binary = ws.got_binary();
  co_return beast::buffers_to_string(buf.data());
}

inline awaitable<void> write_text(ServerSocket& ws, std::string text) {
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), asio::use_awaitable);
}

}  // namespace ra::net::test
