// What a customer-help session does differently: the code window instead of the consent
// box, joining with retries while the help room is not ready, Cancel, the House's arrival
// and the Allow window, and the closing words to the customer.
#include <algorithm>
#include <array>
#include <ctime>

#include "help/deadline.hpp"
#include "protocol/messages.hpp"
#include "room/room_connection.hpp"
#include "room/session.hpp"
#include "util/log.hpp"

namespace ra::room {
namespace {

constexpr std::string_view cancelled_line = "the customer cancelled; nothing was shared";

// Upgrade answers of a switch whose help room is not there yet.
bool not_ready_status(unsigned status) {
  // Only these answers earn another try. 410 is not among them, so a code that is gone ends the
  // join at once.
  constexpr std::array<unsigned, 6> not_ready{404, 425, 429, 502, 503, 504};
  return std::find(not_ready.begin(), not_ready.end(), status) != not_ready.end();
}

std::string join_error_text(const JoinFailure& why) {
  if (why.cause.http_status == 410u) return std::string(one_use_text);
  if (why.timed_out) {
    return "VeskOS Remote Help could not reach the switch; check the network and open the app "
           "again.";
  }
  return "VeskOS Remote Help could not reach the switch: " + why.error;
}

// Carries the join's result through the || race in help_join; a failed join is still a finished
// one and must be looked at afterwards.
struct Joined {
  Result<std::unique_ptr<net::WebSocket>> socket;
};
struct HelloRead {
  Result<RoomHello> hello;
};
struct Waited {};

// While the code window shows, Ctrl+C is the customer's Cancel.
net::awaitable<Event> cancel_on_interrupt(net::Interrupts& interrupts) {
  // Turns the interrupt into the event of a pressed Cancel, so both can stand in the same race.
  return net::wait_interrupt(interrupts, Event{CancelPressed{}});
}

}  // namespace

void RoomSession::close_code_window() {
  // Its last Cancel, sent as it closes, must go nowhere: the handle lets go of the channel.
  if (code_window_) close_window(*code_window_);
  code_window_.reset();
}

// Tries to join until it succeeds, is cancelled, or fails for good. True means ws_ is set, false
// means the customer cancelled, and a failure has already been shown in an error box. The code
// window must be open on entry, as its Cancel is awaited throughout.
net::awaitable<Result<bool>> RoomSession::help_join(const std::string& connect_url) {
  using namespace net::asio::experimental::awaitable_operators;
  auto exec = co_await net::asio::this_coro::executor;
  // Fixed once before the loop, so retries do not push it back.
  Clock::time_point deadline =
      help_deadline(*config_.help, Clock::now(), static_cast<std::int64_t>(std::time(nullptr)));
  for (;;) {
    // Fresh for each try, so the cause of an earlier failure cannot decide about this one.
    JoinFailure why;
    auto attempt = [&]() -> net::awaitable<Joined> {
      auto joined = co_await join_room(connect_url, config_.url, timings_.connect, &why);
      Joined out{std::move(joined)};
      co_return out;
    };
    // The first to finish wins and the others are cancelled. Index 0 is the attempt, 1 the
    // window's Cancel, 2 Ctrl+C, so anything but 0 is a cancel.
    auto outcome =
        co_await (attempt() || wait_cancel(*code_window_) || cancel_on_interrupt(*interrupts_));
    if (outcome.index() != 0) {
      close_code_window();
      log_line(cancelled_line);
      co_return false;
    }
    Result<std::unique_ptr<net::WebSocket>>& joined = std::get<0>(outcome).socket;
    if (joined) {
      ws_ = std::move(*joined);
      co_return true;
    }
    // The deadline is checked only after a failed try: there is always at least one, and a join
    // that succeeds late still counts. A 503 before the deadline is retried, while a 410 stops
    // here and shows one_use_text.
    bool retryable = why.timed_out || why.cause.io ||
                     (why.cause.http_status && not_ready_status(*why.cause.http_status));
    if (!retryable || Clock::now() >= deadline) {
      close_code_window();
      // The box holds this thread until OK; Ctrl+C meanwhile ends the program with the box.
      interrupts_.reset();
      desktop_.show_error(join_error_text(why));
      // The box had the customer's wording; the caller gets the join's own error.
      co_return joined.failure();
    }
    log_line(why.timed_out ? "the help room timed out; retrying"
                           : "the help room is not ready yet; retrying");
    net::asio::steady_timer pause(exec, timings_.help_retry);
    // The pause is raced as well, or a Cancel pressed between two tries would have to wait for it
    // to run out.
    auto waited = co_await (pause.async_wait(net::use_tuple) || wait_cancel(*code_window_) ||
                            cancel_on_interrupt(*interrupts_));
    if (waited.index() != 0) {
      close_code_window();
      log_line(cancelled_line);
      co_return false;
    }
  }
}

// Waits for the room's hello on the socket help_join left in ws_, with the same three results:
// true with hello_ filled, false on cancel, or a failure already shown.
net::awaitable<Result<bool>> RoomSession::help_hello() {
  using namespace net::asio::experimental::awaitable_operators;
  auto read = [&]() -> net::awaitable<HelloRead> {
    auto hello = co_await read_room_hello(*ws_, timings_.hello);
    HelloRead out{std::move(hello)};
    co_return out;
  };
  auto outcome =
      co_await (read() || wait_cancel(*code_window_) || cancel_on_interrupt(*interrupts_));
  if (outcome.index() != 0) {
    close_code_window();
    // Goodbyes are best effort: the session ends either way.
    (void)co_await ws_->send_text(bye_message());
    (void)co_await ws_->close(1000, "stop");
    log_line(cancelled_line);
    co_return false;
  }
  Result<RoomHello>& hello = std::get<0>(outcome).hello;
  // By now the room was joined, so whatever went wrong with the hello, the customer is told the
  // code is used up; the cause goes only into the returned error.
  if (!hello) {
    close_code_window();
    interrupts_.reset();  // as for the join's error box
    desktop_.show_error(std::string(one_use_text));
    co_return fail(std::string(one_use_text) + " (" + hello.error() + ")");
  }
  hello_ = std::move(*hello);
  co_return true;
}

net::awaitable<Status> RoomSession::tell_pending(Via via) {
  // The viewer is told once at most. The flag is set after the send, so a failed relay send does
  // not count as told.
  if (told_pending_) co_return Status{};
  std::string pending = consent_pending_message().dump();
  if (via == Via::Relay) {
    if (auto st = co_await relay_send_text(pending); !st) co_return st;
  } else {
    to_peer({PeerCommand::SendJson{pending}});
  }
  told_pending_ = true;
  log_line("told the viewer the help session is waiting for the customer to allow");
  co_return Status{};
}

net::awaitable<Outcome> RoomSession::on_house_joined(const RoomMessage& join) {
  // Taken even when nothing else is done below, so the texts after Allow use the latest name.
  if (join.house_name) house_name_ = join.house_name;
  if (allowed_ || allow_window_) co_return go_on();
  close_code_window();
  auto window = co_await desktop_.open_allow(house_name_.value_or("the person helping you"));
  if (!window) {
    log_line(window.error());
    co_return stop_with("the Allow window could not open");
  }
  allow_window_.emplace(std::move(*window));
  co_return go_on();
}

net::awaitable<Outcome> RoomSession::on_house_present() {
  // A House that joined before us is only listed in the hello: no "join" will come for it, so
  // the customer is asked now. The last member that gave a name names it, as the last join would.
  if (hello_.members.empty()) co_return go_on();
  RoomMessage present;
  present.type = RoomMessage::Type::Join;
  // Members without a name are skipped: "A", none, "B", none gives "B". If nobody gave one,
  // house_name_ stays as it was.
  for (const auto& name : hello_.members) {
    if (name) present.house_name = name;
  }
  co_return co_await on_house_joined(present);
}

Outcome RoomSession::on_house_left() {
  // Leaving matters only while the question is open; before it or after Allow the session goes on.
  if (allowed_ || !allow_window_) return go_on();
  close_window(*allow_window_);
  allow_window_.reset();
  denied_ = true;
  return stop_with("the House left before Allow");
}

Outcome RoomSession::on_cancel() {
  close_code_window();
  if (allow_window_) close_window(*allow_window_);
  allow_window_.reset();
  // Makes help_ending close quietly with success instead of showing the used-code box.
  cancelled_ = true;
  if (peer_) to_peer({PeerCommand::SendJson{stop_message().dump()}});
  return stop_with("cancelled by the customer");
}

// Acts on the customer's answer. A denial tells the viewer to stop and ends the session. Allow
// sends the hello that was held back, then opens the indicator, then starts the pictures a viewer
// already asked for.
net::awaitable<Outcome> RoomSession::on_allow_answer(bool allow) {
  if (allow_window_) close_window(*allow_window_);
  allow_window_.reset();
  if (!allow) {
    denied_ = true;
    if (peer_) {
      to_peer({PeerCommand::SendJson{stop_message().dump()}});
    } else if (relay_) {
      if (auto st = co_await relay_send_text(stop_message().dump()); !st) co_return st.failure();
    }
    co_return stop_with("denied by the customer");
  }
  allowed_ = true;
  if (!hello_sent_) {
    // With a peer whose channel is not open yet nothing is sent and hello_sent_ stays false. The
    // relay is used only when there is no peer.
    if (peer_ && channel_open_) {
      to_peer({PeerCommand::SendJson{hello_text()}});
      hello_sent_ = true;
      log_line("contract hello sent over the data channel after Allow");
    } else if (!peer_ && relay_) {
      if (auto st = co_await relay_send_text(hello_text()); !st) co_return st.failure();
      hello_sent_ = true;
      log_line("contract hello sent over the data relay after Allow");
    }
  }
  std::string name = house_name_.value_or("the person helping you");
  auto indicator = co_await desktop_.open_indicator(
      indicator_texts(room_consent_names(config_.url, house_name_)));
  // An indicator that fails to open is logged and the session goes on without it.
  if (indicator) {
    indicator_.emplace(std::move(*indicator));
    // The viewer's welcome may have come before the customer's answer, so the new indicator has to
    // catch up at once.
    if (welcome_seen_ || relay_welcome_seen_) show_connected(*indicator_);
  } else {
    log_line("the session indicator could not open: " + indicator.error());
  }
  if (pending_capture_) {
    // The exchange empties pending_capture_ before the wait, so the same request cannot start
    // pictures twice.
    Welcome welcome = *std::exchange(pending_capture_, std::nullopt);
    if (auto st = co_await start_pictures(welcome); !st) co_return st.failure();
  } else if (relay_welcome_seen_ && config_.jpeg) {
    if (auto st = co_await relay_send_picture(); !st) co_return st.failure();
  }
  log_line("the customer allowed remote control from " +
           house_name_.value_or("the person helping them"));
  co_return go_on();
}

Status RoomSession::help_ending(const std::string& reason) {
  // Denied and cancelled come first because no welcome may have been seen then either, and the
  // last check would show an error for a choice the customer made.
  if (denied_) {
    log_line("Remote control was denied. Nothing was shared.");
    return Status{};
  }
  if (cancelled_) {
    log_line(cancelled_line);
    return Status{};
  }
  if (!welcome_seen_) {
    desktop_.show_error(std::string(one_use_text));
    return fail(std::string(one_use_text) + " (" + reason + ")");
  }
  return Status{};
}

}  // namespace ra::room
