#include "room/session_events.hpp"

#include "net/select.hpp"

namespace ra::room {

net::awaitable<Event> wait_room(net::WebSocket& ws) {
  Result<net::WsMessage> message = co_await ws.next();
  if (!message && co_await net::cancelled()) co_return Event{};
  RoomRead read;
  if (message) {
    read.message = std::move(*message);
  } else {
    read.failed = true;
    read.message.data = message.error();
  }
  Event event{std::move(read)};
  co_return event;
}

net::awaitable<Event> wait_peer_event(PeerEvents& events) {
  auto [ec, event] = co_await events.async_receive(net::use_tuple);
  if (!ec) {
    Event got{FromPeer{std::move(event)}};
    co_return got;
  }
  if (co_await net::cancelled()) co_return Event{};
  Event closed{FromPeer{}};
  co_return closed;
}

net::awaitable<Event> wait_peer_finished(net::channel<>& finished) {
  auto [ec] = co_await finished.async_receive(net::use_tuple);
  bool lost_the_round =
      ec != net::asio::experimental::channel_errc::channel_closed && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{PeerFinished{}};
  co_return event;
}

net::awaitable<Event> wait_picture(CaptureHandle& capture) {
  auto picture = co_await latest_picture(capture);
  if (!picture && co_await net::cancelled()) co_return Event{};
  Event event{Picture{std::move(picture)}};
  co_return event;
}

net::awaitable<Event> wait_local_stop(IndicatorHandle::Channel& stops) {
  // A message or the channel's end both mean Stop.
  auto [ec] = co_await stops.async_receive(net::use_tuple);
  bool lost_the_round = ec && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{LocalStop{}};
  co_return event;
}

net::awaitable<void> run_peer_task(std::function<net::awaitable<Status>(PeerLink)> run,
                                   PeerLink link) {
  Status ended = co_await run(link);
  if (!ended) {
    PeerEvent last{PeerEvent::Ended{ended.error()}};
    co_await link.events->async_send(net::error_code{}, std::move(last), net::use_tuple);
  }
  link.finished->close();
}

net::awaitable<Event> wait_cancel(HelpCodeHandle& code_window) {
  // A Cancel heard by a wait that lost its round is gone, but the window it closed says so.
  if (!code_window.window_open()) co_return Event{CancelPressed{}};
  auto [ec] = co_await code_window.channel().async_receive(net::use_tuple);
  bool lost_the_round = ec && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{CancelPressed{}};
  co_return event;
}

net::awaitable<Event> wait_allow(AllowHandle& allow_window) {
  auto [ec, allow] = co_await allow_window.channel().async_receive(net::use_tuple);
  if (ec && co_await net::cancelled()) co_return Event{};
  // A window that went away without an answer is a Deny.
  Event event{AllowAnswer{!ec && allow}};
  co_return event;
}

}  // namespace ra::room
