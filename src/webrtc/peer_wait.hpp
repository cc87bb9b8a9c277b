#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "turn/connection.hpp"
#include "webrtc/clock.hpp"
#include "webrtc/command_inbox.hpp"
#include "webrtc/endpoints.hpp"
#include "webrtc/peer_link.hpp"

namespace ra::webrtc {

// What woke the peer task.
struct TimerDue {};
struct DatagramIn {
  net::error_code error;
  udp::endpoint source;
  std::size_t size = 0;  // bytes in the receive buffer
};
struct RelayFrameIn {
  turn::TurnResult<turn::Bytes> frame;
};
struct CommandIn {
  std::optional<PeerCommand> command;  // none: the session dropped its end
};
struct Resumed {};  // nothing happened; the task let others run and goes on writing
using Wakeup = std::variant<TimerDue, DatagramIn, RelayFrameIn, CommandIn, Resumed>;

// The sources one wait listens to; a null pointer leaves that source out.
struct WaitSources {
  PeerClock* clock = nullptr;
  Instant timer;
  udp::socket* socket = nullptr;
  std::span<std::uint8_t> buffer;  // the datagram lands here
  turn::RelayConnection* relay = nullptr;
  CommandInbox* commands = nullptr;
  bool resume = false;  // also complete as soon as other work had its turn
};

// Waits for the first source and gives every one that completed in the same turn, in the
// order they completed: a datagram or command that arrives as another source wins is
// handed over, never dropped.
net::awaitable<std::vector<Wakeup>> wait_next(WaitSources sources);

}  // namespace ra::webrtc
