#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/asio.hpp"
#include "util/result.hpp"

namespace ra::net {

// One message from the peer. Pings are answered by the client itself as they arrive
// (with the same payload); they and pongs are still reported so sessions can count
// them as traffic.
struct WsMessage {
  enum class Kind { Text, Binary, Ping, Pong, Close, End };
  Kind kind = Kind::End;
  std::string data;
};

// A WebSocket client over ws:// or wss:// (system roots, server name and host check).
// A reader task pulls messages continuously into a queue, so waiting for the next one
// can be abandoned (by a timer or another event) without harming the stream.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // What kind of failure a connect met, for callers that retry some of them.
  struct Failure {
    bool io = false;                      // lookup, TCP or the stream failed
    std::optional<unsigned> http_status;  // the server answered the upgrade with this
  };

  // Connects, including the TLS handshake and the upgrade; errors are the client's text.
  static awaitable<Result<std::unique_ptr<WebSocket>>> connect(std::string url,
                                                               Failure* why = nullptr);

  // The next message; a read failure (or a wait that was cancelled) is returned as a
  // failure with the cause.
  virtual awaitable<Result<WsMessage>> next() = 0;

  virtual awaitable<Status> send_text(std::string_view text) = 0;
  virtual awaitable<Status> send_binary(std::span<const std::uint8_t> bytes) = 0;
  virtual awaitable<Status> send_ping(std::string_view payload) = 0;
  virtual awaitable<Status> send_pong(std::string_view payload) = 0;
  virtual awaitable<Status> close(std::uint16_t code, std::string_view reason) = 0;
};

}  // namespace ra::net
