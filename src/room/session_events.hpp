#pragma once

// What the room session's event loop waits for. The desktop's and the socket's waits are
// shared with the serve session (desktop/waits.hpp, net/websocket_wait.hpp); the peer's are here.

#include <functional>
#include <optional>
#include <variant>

#include "desktop/waits.hpp"
#include "net/asio.hpp"
#include "net/websocket_wait.hpp"
#include "util/result.hpp"
#include "webrtc/peer_link.hpp"

namespace ra::room {

// One thing the event loop reacts to; monostate is a wait that lost its round.
struct ReadLimit {};
struct FromPeer {
  std::optional<PeerEvent> event;  // nothing: the event channel is closed
};
struct PeerFinished {};
struct StatsDue {};
struct KeepaliveDue {};
struct MonitorsDue {};
using Event = std::variant<std::monostate, net::SocketRead, ReadLimit, FromPeer, PeerFinished,
                           Picture, StatsDue, KeepaliveDue, LocalStop, CancelPressed, AllowAnswer,
                           ControlChanged, MonitorsDue>;

net::awaitable<Event> wait_peer_event(PeerEvents& events);
// The runner closes `finished` when the task ends; nothing is ever sent on it.
net::awaitable<Event> wait_peer_finished(net::channel<>& finished);

// Runs one peer task and tells the session how it ended.
net::awaitable<void> run_peer_task(std::function<net::awaitable<Status>(PeerLink)> run,
                                   PeerLink link);

}  // namespace ra::room
