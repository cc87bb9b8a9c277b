/*
 * Turns the peer's event channel and the end of its task into events for the room loop, with an
 * empty Event for a wait that was cancelled.
 */
#include "room/session_events.hpp"

#include "net/select.hpp"

namespace ra::room {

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
  // A closed channel counts as finished even if the round was cancelled too.
  bool lost_the_round =
      ec != net::asio::experimental::channel_errc::channel_closed && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{PeerFinished{}};
  co_return event;
}

net::awaitable<void> run_peer_task(std::function<net::awaitable<Status>(PeerLink)> run,
                                   PeerLink link) {
  Status ended = co_await run(link);
  if (!ended) {
    PeerEvent last{PeerEvent::Ended{ended.error()}};
    co_await link.events->async_send(net::error_code{}, std::move(last), net::use_tuple);
  }
  // Closed after the reason is sent, and every later wait then completes at once.
  link.finished->close();
}

}  // namespace ra::room
