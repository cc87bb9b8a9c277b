#pragma once

#include <utility>

#include "net/select.hpp"
#include "net/websocket.hpp"

namespace ra::net {

// What one read of a WebSocket gave: a message, or the read's failure in message.data.
struct SocketRead {
  bool failed = false;
  WsMessage message;
};

// The next message of a socket, as one wait of a select round (net::first_ready).
template <class Event>
awaitable<Event> wait_socket(WebSocket& ws) {
  Result<WsMessage> message = co_await ws.next();
  // A message that arrived as the round ended still counts; only a cancelled wait is dropped.
  if (!message && co_await cancelled()) co_return Event{};
  SocketRead read;
  if (message) {
    read.message = std::move(*message);
  } else {
    read.failed = true;
    read.message.data = message.error();
  }
  Event event{std::move(read)};
  co_return event;
}

}  // namespace ra::net
