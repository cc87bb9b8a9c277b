#pragma once

// A loopback WebSocket server for tests: each test scripts the server side of one
// conversation as a coroutine. Beast lives only in ws_server.cpp, compiled once: its
// templates added most of a minute to the compile of every test file that used it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "net/asio.hpp"

namespace ra::net::test {

// The server side of one upgraded connection. The operations that do not hand back an
// error_code throw on failure, which ends the script that awaited them.
class WsSocket {
 public:
  struct Message {
    error_code ec;  // set once the socket ended: closed by the client, or broken
    std::string data;
    bool binary = false;
  };
  struct Close {
    std::uint16_t code = 0;  // 0 while no close frame came
    std::string reason;
  };

  WsSocket(WsSocket&&) noexcept;
  WsSocket& operator=(WsSocket&&) noexcept;
  ~WsSocket();

  awaitable<Message> read();
  // The next message's bytes, text or binary alike; throws once the socket ended.
  awaitable<std::string> read_text(bool* binary = nullptr);
  awaitable<void> write_text(std::string text);
  awaitable<void> write_binary(std::string bytes);
  awaitable<void> ping(std::string payload);
  awaitable<void> close(std::uint16_t code, std::string reason = "");

  // The close frame the client sent, once a read ended with it.
  Close reason() const;
  // Called for each ping the client sends; control frames only show while a read waits.
  void on_ping(std::function<void()> callback);

  // Shuts the TCP connection down, or closes its socket, without a WebSocket close.
  void shutdown();
  void drop();

 private:
  struct Impl;
  explicit WsSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend class WsServer;
};

class WsServer {
 public:
  explicit WsServer(asio::io_context& io);

  std::string url(const std::string& path = "/") const;

  // Accepts one client and completes its upgrade; target receives the request target.
  awaitable<WsSocket> accept(std::string* target = nullptr);
  // Accepts one client and answers its upgrade request with this HTTP status instead.
  awaitable<void> refuse(unsigned status);
  // Accepts one TCP connection and does nothing on it.
  awaitable<std::tuple<error_code, asio::ip::tcp::socket>> accept_tcp();
  // Stops listening; a pending accept ends with an error.
  void close();

 private:
  asio::ip::tcp::acceptor acceptor_;
};

}  // namespace ra::net::test
