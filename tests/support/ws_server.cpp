/*
 * Plays the server end of WebSocket connections on loopback. accept() completes the HTTP upgrade
 * and returns a WsSocket, refuse() answers the request with a bare HTTP status, and accept_tcp()
 * hands over the raw connection. Each takes the next connection from the one acceptor, so the
 * order of calls decides which client gets which treatment.
 */
#include "ws_server.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ra::net::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsSocket::Impl {
  explicit Impl(tcp::socket socket) : ws(std::move(socket)) {}
  websocket::stream<beast::tcp_stream> ws;
};

WsSocket::WsSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsSocket::WsSocket(WsSocket&&) noexcept = default;
WsSocket& WsSocket::operator=(WsSocket&&) noexcept = default;
// Defaulted here, where Impl is complete, because the unique_ptr must be able to delete it.
WsSocket::~WsSocket() = default;

// Reports failure in the message's ec instead of throwing; read_text() turns it into an exception.
awaitable<WsSocket::Message> WsSocket::read() {
  beast::flat_buffer buf;
  auto [ec, n] = co_await impl_->ws.async_read(buf, use_tuple);
  co_return Message{ec, beast::buffers_to_string(buf.data()), impl_->ws.got_binary()};
}

awaitable<std::string> WsSocket::read_text(bool* binary) {
  Message message = co_await read();
  if (message.ec) throw boost::system::system_error(message.ec);
  if (binary) *binary = message.binary;
  co_return std::move(message.data);
}

// Taking the text by value keeps the buffer alive in the coroutine frame until the write ends.
awaitable<void> WsSocket::write_text(std::string text) {
  impl_->ws.text(true);
  co_await impl_->ws.async_write(asio::buffer(text), asio::use_awaitable);
}

awaitable<void> WsSocket::write_binary(std::string bytes) {
  impl_->ws.binary(true);
  co_await impl_->ws.async_write(asio::buffer(bytes), asio::use_awaitable);
}

awaitable<void> WsSocket::ping(std::string payload) {
  co_await impl_->ws.async_ping({payload.data(), payload.size()}, asio::use_awaitable);
}

awaitable<void> WsSocket::close(std::uint16_t code, std::string reason) {
  websocket::close_reason why{static_cast<websocket::close_code>(code), reason};
  co_await impl_->ws.async_close(why, asio::use_awaitable);
}

// Filled in from the peer's close frame, so it says something only once that has been received.
WsSocket::Close WsSocket::reason() const {
  const websocket::close_reason& why = impl_->ws.reason();
  return {why.code, std::string(why.reason.data(), why.reason.size())};
}

void WsSocket::on_ping(std::function<void()> callback) {
  // Beast calls this from inside a read, so pings go unnoticed unless a read() is running. It also
  // reports pongs and close frames, hence the check.
  impl_->ws.control_callback(
      [callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::ping) callback();
      });
}

// Ends the TCP stream both ways without a WebSocket close frame.
void WsSocket::shutdown() {
  beast::get_lowest_layer(impl_->ws).socket().shutdown(tcp::socket::shutdown_both);
}

void WsSocket::drop() {
  beast::get_lowest_layer(impl_->ws).socket().close();
}

// Port 0 lets the system pick a free port, which url() reads back while the acceptor is open.
WsServer::WsServer(asio::io_context& io)
    : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {}

std::string WsServer::url(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
}

awaitable<WsSocket> WsServer::accept(std::string* target) {
  auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
  auto impl = std::make_unique<WsSocket::Impl>(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The upgrade request is read separately so that its target can be reported before the handshake
  // is answered.
  co_await http::async_read(impl->ws.next_layer(), buffer, request, asio::use_awaitable);
  if (target) *target = std::string(request.target());
  co_await impl->ws.async_accept(request, asio::use_awaitable);
  co_return WsSocket(std::move(impl));
}

awaitable<void> WsServer::refuse(unsigned status) {
  auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  co_await http::async_read(socket, buffer, request, use_tuple);
  http::response<http::empty_body> response{static_cast<http::status>(status), 11};
  // Sets Content-Length to 0 for a status such as 403, so the client needn't wait for a body.
  response.prepare_payload();
  co_await http::async_write(socket, response, use_tuple);
}

awaitable<std::tuple<error_code, tcp::socket>> WsServer::accept_tcp() {
  co_return co_await acceptor_.async_accept(use_tuple);
}

// A pending accept_tcp() then returns an error code, while a pending accept() throws.
void WsServer::close() {
  acceptor_.close();
}

}  // namespace ra::net::test
