#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/asio.hpp"
#include "net/websocket.hpp"
#include "room/room_hello.hpp"
#include "util/result.hpp"

namespace ra {

// Why joining failed, for the help flow, which retries some failures.
struct JoinFailure {
  bool timed_out = false;
  net::WebSocket::Failure cause;
  std::string error;  // the client's text
};

// Opens the room socket: lookup, TCP, TLS and the upgrade together within the limit.
// connect_url carries the pass; errors name only shown_url, which does not.
// Fails with "connect {url}: timed out" or "connect {url}: {error}".
net::awaitable<Result<std::unique_ptr<net::WebSocket>>> join_room(
    std::string connect_url, std::string shown_url,
    std::chrono::steady_clock::duration limit = std::chrono::seconds(15),
    JoinFailure* why = nullptr);

// Reads until the room hello, within the limit; messages before it are skipped.
net::awaitable<Result<RoomHello>> read_room_hello(
    net::WebSocket& ws, std::chrono::steady_clock::duration limit = std::chrono::seconds(10));

}  // namespace ra
