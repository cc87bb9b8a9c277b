#pragma once

// What a session waits for on the local desktop, one wait per source of a select round
// (net::first_ready). A wait that got its news hands it over even when its round was lost.

#include <optional>
#include <utility>

#include "capture/worker.hpp"
#include "consent/indicator.hpp"
#include "help/help_windows.hpp"
#include "net/select.hpp"

namespace ra {

struct Picture {
  std::optional<EncodedPicture> picture;  // nothing: the worker has ended
};
// The indicator's Stop, or Ctrl+C.
struct LocalStop {};
// The person pressed the indicator's Pause control or Allow control.
struct ControlChanged {
  bool allowed = true;
};
struct CancelPressed {};
struct AllowAnswer {
  bool allow = false;
};

template <class Event>
net::awaitable<Event> wait_picture(CaptureHandle& capture) {
  auto picture = co_await latest_picture(capture);
  if (!picture && co_await net::cancelled()) co_return Event{};
  Event event{Picture{std::move(picture)}};
  co_return event;
}

template <class Event>
net::awaitable<Event> wait_local_stop(IndicatorHandle::Channel& stops) {
  // A message or the channel's end both mean Stop.
  auto [ec] = co_await stops.async_receive(net::use_tuple);
  bool lost_the_round = ec && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{LocalStop{}};
  co_return event;
}

template <class Event>
net::awaitable<Event> wait_control(IndicatorHandle& indicator) {
  // A cancelled receive leaves the press on the channel for the next round. The channel
  // ends only with the handle, so an error is always the lost round.
  auto [ec, allowed] = co_await indicator.control_channel().async_receive(net::use_tuple);
  if (ec) co_return Event{};
  Event event{ControlChanged{allowed}};
  co_return event;
}

template <class Event>
net::awaitable<Event> wait_cancel(HelpCodeHandle& code_window) {
  // A Cancel heard by a wait that lost its round is gone, but the window it closed says so.
  if (!code_window.window_open()) co_return Event{CancelPressed{}};
  auto [ec] = co_await code_window.channel().async_receive(net::use_tuple);
  bool lost_the_round = ec && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{CancelPressed{}};
  co_return event;
}

template <class Event>
net::awaitable<Event> wait_allow(AllowHandle& allow_window) {
  auto [ec, allow] = co_await allow_window.channel().async_receive(net::use_tuple);
  if (ec && co_await net::cancelled()) co_return Event{};
  // A window that went away without an answer is a Deny.
  Event event{AllowAnswer{!ec && allow}};
  co_return event;
}

}  // namespace ra
