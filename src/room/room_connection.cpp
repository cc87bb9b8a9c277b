/*
 * Opens the room's WebSocket and then reads it until the switch's hello arrives, each step raced
 * against a timer of its own. The || operator takes whichever side finishes first and cancels the
 * other, so index 0 is the socket's result and index 1 the timer's. A caller joins first and hands
 * the socket it got to the hello reader.
 */
#include "room/room_connection.hpp"

#include "util/text.hpp"

namespace ra {
namespace {
using Kind = net::WsMessage::Kind;
}

net::awaitable<Result<std::unique_ptr<net::WebSocket>>> join_room(
    std::string connect_url, std::string shown_url, std::chrono::steady_clock::duration limit,
    JoinFailure* out) {
  using namespace net::asio::experimental::awaitable_operators;
  // Takes the report when the caller passes no struct, so the code below can write through why
  // without a null test.
  JoinFailure ignored;
  JoinFailure& why = out ? *out : ignored;
  // Clears what an earlier attempt left, so a struct that is passed again reports only this one.
  why = JoinFailure{};
  net::asio::steady_timer deadline(co_await net::asio::this_coro::executor, limit);
  auto outcome = co_await (net::WebSocket::connect(std::move(connect_url), &why.cause) ||
                           deadline.async_wait(net::use_tuple));
  if (outcome.index() == 1) {
    why.timed_out = true;
    why.error = "timed out";
    co_return fail("connect " + shown_url + ": timed out");
  }
  auto connected = std::move(std::get<0>(outcome));
  if (!connected) {
    why.error = connected.error();
    co_return fail("connect " + shown_url + ": " + connected.error());
  }
  co_return std::move(*connected);
}

net::awaitable<Result<RoomHello>> read_room_hello(net::WebSocket& ws,
                                                  std::chrono::steady_clock::duration limit) {
  using namespace net::asio::experimental::awaitable_operators;
  // One timer serves the whole loop, so skipped messages do not extend the limit.
  net::asio::steady_timer deadline(co_await net::asio::this_coro::executor, limit);
  for (;;) {
    auto next = co_await (ws.next() || deadline.async_wait(net::use_tuple));
    if (next.index() == 1) co_return fail("no room hello within " + duration_text(limit));
    Result<net::WsMessage> message = std::move(std::get<0>(next));
    if (!message) co_return fail("room hello read: " + message.error());
    switch (message->kind) {
      case Kind::Close:
        co_return fail("switch closed before the room hello");
      case Kind::End:
        co_return fail("connection closed before the room hello");
      case Kind::Text:
        break;
      default:
        continue;  // the client answers pings itself; binary and pongs are skipped
    }
    auto step = read_hello_step(message->data);
    if (!step) co_return step.failure();
    // HelloSkipped matches neither test, and the loop reads on.
    if (auto* hello = std::get_if<RoomHello>(&*step)) co_return std::move(*hello);
    if (auto* refused = std::get_if<HelloRefused>(&*step)) {
      co_return fail("switch refused the room: " + refused->text);
    }
  }
}

}  // namespace ra
