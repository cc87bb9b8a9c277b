#pragma once

// The WebSocket client over one kind of stream. Beast's stream templates are the costliest code
// in the program to compile, so each stream's instantiation has a file of its own
// (websocket_plain.cpp, websocket_tls.cpp) and the two build side by side.

#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>

#include "net/url.hpp"
#include "net/websocket.hpp"

namespace ra::net::ws_client {

namespace beast = boost::beast;
namespace ws = beast::websocket;
using tcp = asio::ip::tcp;
using Endpoints = tcp::resolver::results_type;
using Connected = Result<std::unique_ptr<WebSocket>>;

// Enough to keep the reader ahead of a busy session without holding much memory.
constexpr std::size_t queue_capacity = 64;

// What the reader hands over: a message, or the text of a read failure.
struct Item {
  bool failed = false;
  WsMessage msg;
};
using Queue = channel<Item>;

template <class Stream>
class Client final : public WebSocket {
 public:
  explicit Client(executor exec) : ws_(exec), queue_(exec, queue_capacity) {}

  Client(executor exec, std::shared_ptr<asio::ssl::context> ctx)
      : ctx_(std::move(ctx)), ws_(exec, *ctx_), queue_(exec, queue_capacity) {}

  ~Client() override {
    *alive_ = false;
    queue_.close();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  ws::stream<Stream>& stream() { return ws_; }

  void start_reader() {
    ws_.control_callback([this](ws::frame_type kind, beast::string_view payload) {
      auto k = kind == ws::frame_type::ping   ? WsMessage::Kind::Ping
               : kind == ws::frame_type::pong ? WsMessage::Kind::Pong
                                              : WsMessage::Kind::Close;
      if (k == WsMessage::Kind::Close) return;  // reported when the read completes
      Item item{false, WsMessage{k, std::string(payload)}};
      queue_.try_send(error_code{}, std::move(item));
    });
    asio::co_spawn(ws_.get_executor(), read_loop(alive_), asio::detached);
  }

  awaitable<Result<WsMessage>> next() override {
    auto [ec, item] = co_await queue_.async_receive(use_tuple);
    // Only a cancelled wait gets here with an error: the queue closes with the client.
    Result<WsMessage> out = ec            ? Result<WsMessage>(fail(ec.message()))
                            : item.failed ? Result<WsMessage>(fail(std::move(item.msg.data)))
                                          : Result<WsMessage>(std::move(item.msg));
    co_return out;
  }

  awaitable<Status> send_text(std::string_view text) override {
    ws_.text(true);
    co_return co_await write(asio::buffer(text.data(), text.size()));
  }

  awaitable<Status> send_binary(std::span<const std::uint8_t> bytes) override {
    ws_.binary(true);
    co_return co_await write(asio::buffer(bytes.data(), bytes.size()));
  }

  awaitable<Status> send_ping(std::string_view payload) override {
    auto [ec] = co_await ws_.async_ping(ws::ping_data(payload.data(), payload.size()), use_tuple);
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

  awaitable<Status> send_pong(std::string_view payload) override {
    auto [ec] = co_await ws_.async_pong(ws::ping_data(payload.data(), payload.size()), use_tuple);
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

  awaitable<Status> close(std::uint16_t code, std::string_view reason) override {
    ws::close_reason why(static_cast<ws::close_code>(code),
                         beast::string_view(reason.data(), reason.size()));
    auto [ec] = co_await ws_.async_close(why, use_tuple);
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

 private:
  awaitable<Status> write(asio::const_buffer data) {
    auto [ec, n] = co_await ws_.async_write(data, use_tuple);
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

  // Holds only a weak view of the client so that destroying it ends the loop.
  awaitable<void> read_loop(std::shared_ptr<bool> alive) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
      if (!*alive) co_return;
      // Items are built as named locals: g++ 12 mis-moves temporaries that are created
      // inside a co_await expression.
      Item item;
      if (ec == ws::error::closed) {
        item.msg.kind = WsMessage::Kind::Close;
      } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                 ec == beast::error::timeout || ec == asio::error::connection_reset) {
        item.msg.kind = WsMessage::Kind::End;
      } else if (ec) {
        item.failed = true;
        item.msg.data = ec.message();
      } else {
        item.msg.kind = ws_.got_text() ? WsMessage::Kind::Text : WsMessage::Kind::Binary;
        item.msg.data = beast::buffers_to_string(buffer.data());
        buffer.consume(n);
      }
      bool last = ec.failed();
      auto [sent] = co_await queue_.async_send(error_code{}, std::move(item), use_tuple);
      if (last || sent || !*alive) co_return;
    }
  }

  std::shared_ptr<asio::ssl::context> ctx_;  // outlives the stream that uses it
  ws::stream<Stream> ws_;
  Queue queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

void set_client_options(auto& ws) {
  ws.set_option(ws::stream_base::timeout::suggested(beast::role_type::client));
  ws.set_option(ws::stream_base::decorator([](ws::request_type& req) {
    req.set(beast::http::field::user_agent, "veskos-remote-agent");
  }));
  ws.read_message_max(64 * 1024 * 1024);
}

// The upgrade, with the server's status kept when it declines.
template <class Stream>
awaitable<Status> upgrade(ws::stream<Stream>& ws, const WsUrl& url, WebSocket::Failure& why) {
  set_client_options(ws);
  ws::response_type response;
  auto [ec] = co_await ws.async_handshake(response, url.host_header, url.target, use_tuple);
  if (!ec) co_return Status{};
  if (ec == ws::error::upgrade_declined) {
    why.http_status = response.result_int();
  } else if (ec.category() != asio::error::get_ssl_category()) {
    why.io = true;
  }
  co_return fail(ec.message());
}

// Connect, (TLS,) upgrade and start reading, over `endpoints` already looked up for `url`.
awaitable<Connected> connect_plain(const WsUrl& url, const Endpoints& endpoints,
                                   WebSocket::Failure& why);
awaitable<Connected> connect_tls(const WsUrl& url, const Endpoints& endpoints,
                                 WebSocket::Failure& why);

}  // namespace ra::net::ws_client
