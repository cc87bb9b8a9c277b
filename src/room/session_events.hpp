#pragma once

// What the room session's event loop waits for, one wait per source.

#include <functional>
#include <optional>
#include <variant>

#include "capture/worker.hpp"
#include "consent/indicator.hpp"
#include "help/help_windows.hpp"
#include "net/asio.hpp"
#include "net/websocket.hpp"
#include "util/result.hpp"
#include "webrtc/peer_link.hpp"

namespace ra::room {

// One thing the event loop reacts to; monostate is a wait that lost its round.
struct RoomRead {
  bool failed = false;
  net::WsMessage message;
};
struct ReadLimit {};
struct FromPeer {
  std::optional<PeerEvent> event;  // nothing: the event channel is closed
};
struct PeerFinished {};
struct Picture {
  std::optional<EncodedPicture> picture;  // nothing: the worker has ended
};
struct StatsDue {};
struct KeepaliveDue {};
struct LocalStop {};
struct CancelPressed {};
struct AllowAnswer {
  bool allow = false;
};
using Event = std::variant<std::monostate, RoomRead, ReadLimit, FromPeer, PeerFinished, Picture,
                           StatsDue, KeepaliveDue, LocalStop, CancelPressed, AllowAnswer>;

// The waits take what they watch (see net/select.hpp for how a round runs them). A wait that
// got its news hands it over even when its round was already lost.
net::awaitable<Event> wait_room(net::WebSocket& ws);
net::awaitable<Event> wait_peer_event(PeerEvents& events);
// The runner closes `finished` when the task ends; nothing is ever sent on it.
net::awaitable<Event> wait_peer_finished(net::channel<>& finished);
net::awaitable<Event> wait_picture(CaptureHandle& capture);
net::awaitable<Event> wait_local_stop(IndicatorHandle::Channel& stops);
net::awaitable<Event> wait_cancel(HelpCodeHandle& code_window);
net::awaitable<Event> wait_allow(AllowHandle& allow_window);

// Runs one peer task and tells the session how it ended.
net::awaitable<void> run_peer_task(std::function<net::awaitable<Status>(PeerLink)> run,
                                   PeerLink link);

}  // namespace ra::room
