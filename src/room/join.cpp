// Joining the room, with the customer-help flow's retries while its room is not ready, and
// the room session's side of that flow: telling the viewer what the customer decided.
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

// Upgrade answers of a switch whose help room is not there yet.
bool not_ready_status(unsigned status) {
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

struct Joined {
  Result<std::unique_ptr<net::WebSocket>> socket;
};
struct HelloRead {
  Result<RoomHello> hello;
};
struct Waited {};

// While the code window shows, Ctrl+C is the customer's Cancel.
net::awaitable<Event> cancel_on_interrupt(net::Interrupts& interrupts) {
  return net::wait_interrupt(interrupts, Event{CancelPressed{}});
}

}  // namespace

net::awaitable<Result<bool>> RoomSession::join(const std::string& connect_url) {
  using namespace net::asio::experimental::awaitable_operators;
  auto attempt = [&]() -> net::awaitable<Joined> {
    auto joined = co_await join_room(connect_url, config_.url, timings_.connect);
    Joined out{std::move(joined)};
    co_return out;
  };
  auto joined = co_await (attempt() || net::wait_interrupt(*interrupts_, true));
  if (joined.index() != 0) {
    log_line("stop from the local person");
    co_return false;
  }
  Result<std::unique_ptr<net::WebSocket>>& socket = std::get<0>(joined).socket;
  if (!socket) co_return socket.failure();
  ws_ = std::move(*socket);
  auto read = [&]() -> net::awaitable<HelloRead> {
    auto hello = co_await read_room_hello(*ws_, timings_.hello);
    HelloRead out{std::move(hello)};
    co_return out;
  };
  auto hello = co_await (read() || net::wait_interrupt(*interrupts_, true));
  if (hello.index() != 0) {
    // Goodbyes are best effort: the session ends either way.
    (void)co_await ws_->send_text(bye_message());
    (void)co_await ws_->close(1000, "stop");
    log_line("stop from the local person");
    co_return false;
  }
  Result<RoomHello>& read_hello = std::get<0>(hello).hello;
  if (!read_hello) co_return read_hello.failure();
  hello_ = std::move(*read_hello);
  co_return true;
}

net::awaitable<Result<bool>> RoomSession::help_join(const std::string& connect_url) {
  // The code window takes the place of the consent box: nothing is shared before Allow.
  help_.emplace(desktop_);
  if (auto st = co_await help_->show_code(config_.help->code); !st) co_return st.failure();
  using namespace net::asio::experimental::awaitable_operators;
  auto exec = co_await net::asio::this_coro::executor;
  Clock::time_point deadline =
      help_deadline(*config_.help, Clock::now(), static_cast<std::int64_t>(std::time(nullptr)));
  for (;;) {
    JoinFailure why;
    auto attempt = [&]() -> net::awaitable<Joined> {
      auto joined = co_await join_room(connect_url, config_.url, timings_.connect, &why);
      Joined out{std::move(joined)};
      co_return out;
    };
    auto outcome = co_await (attempt() || wait_cancel<Event>(*help_->code_window()) ||
                             cancel_on_interrupt(*interrupts_));
    if (outcome.index() != 0) {
      help_->close_code_window();
      log_line(cancelled_text);
      co_return false;
    }
    Result<std::unique_ptr<net::WebSocket>>& joined = std::get<0>(outcome).socket;
    if (joined) {
      ws_ = std::move(*joined);
      co_return co_await help_hello();
    }
    bool retryable = why.timed_out || why.cause.io ||
                     (why.cause.http_status && not_ready_status(*why.cause.http_status));
    if (!retryable || Clock::now() >= deadline) {
      help_->close_code_window();
      // The box holds this thread until OK; Ctrl+C meanwhile ends the program with the box.
      interrupts_.reset();
      desktop_.show_error(join_error_text(why));
      co_return joined.failure();
    }
    log_line(why.timed_out ? "the help room timed out; retrying"
                           : "the help room is not ready yet; retrying");
    net::asio::steady_timer pause(exec, timings_.help_retry);
    auto waited = co_await (pause.async_wait(net::use_tuple) ||
                            wait_cancel<Event>(*help_->code_window()) ||
                            cancel_on_interrupt(*interrupts_));
    if (waited.index() != 0) {
      help_->close_code_window();
      log_line(cancelled_text);
      co_return false;
    }
  }
}

net::awaitable<Result<bool>> RoomSession::help_hello() {
  using namespace net::asio::experimental::awaitable_operators;
  auto read = [&]() -> net::awaitable<HelloRead> {
    auto hello = co_await read_room_hello(*ws_, timings_.hello);
    HelloRead out{std::move(hello)};
    co_return out;
  };
  auto outcome = co_await (read() || wait_cancel<Event>(*help_->code_window()) ||
                           cancel_on_interrupt(*interrupts_));
  if (outcome.index() != 0) {
    help_->close_code_window();
    // Goodbyes are best effort: the session ends either way.
    (void)co_await ws_->send_text(bye_message());
    (void)co_await ws_->close(1000, "stop");
    log_line(cancelled_text);
    co_return false;
  }
  Result<RoomHello>& hello = std::get<0>(outcome).hello;
  if (!hello) {
    help_->close_code_window();
    interrupts_.reset();  // as for the join's error box
    desktop_.show_error(std::string(one_use_text));
    co_return fail(std::string(one_use_text) + " (" + hello.error() + ")");
  }
  hello_ = std::move(*hello);
  co_return true;
}

net::awaitable<Outcome> RoomSession::on_house_joined(const std::optional<std::string>& name) {
  co_return co_await help_->house_joined(name);
}

net::awaitable<Outcome> RoomSession::on_house_present() {
  // A House that joined before us is only listed in the hello: no "join" will come for it, so
  // the customer is asked now. The last member that gave a name names it, as the last join would.
  if (hello_.members.empty()) co_return go_on();
  std::optional<std::string> name;
  for (const auto& member : hello_.members) {
    if (member) name = member;
  }
  co_return co_await on_house_joined(name);
}

net::awaitable<Outcome> RoomSession::on_cancel() {
  Outcome stop = help_->cancel();
  if (peer_) to_peer({PeerCommand::SendJson{stop_message().dump()}});
  co_return stop;
}

net::awaitable<Outcome> RoomSession::on_allow_answer(bool allow) {
  Outcome outcome = help_->answer(allow);
  if (help_->allowed()) co_return co_await on_allowed();
  if (peer_) {
    to_peer({PeerCommand::SendJson{stop_message().dump()}});
  } else if (relay_) {
    if (auto st = co_await relay_send_text(stop_message().dump()); !st) co_return st.failure();
  }
  co_return outcome;
}

net::awaitable<Outcome> RoomSession::on_allowed() {
  // Capture gets ready while the viewer answers the hello.
  if (!config_.jpeg) {
    desktop_.prepare_capture(co_await net::asio::this_coro::executor, channel_->current_monitor());
  }
  const std::optional<std::string>& house = help_->house_name();
  auto indicator = co_await desktop_.open_indicator(
      indicator_texts(room_consent_names(config_.url, house)));
  if (indicator) {
    indicator_.emplace(std::move(*indicator));
    bool welcomed = channel_->welcomed() || (relay_ && relay_->contract.welcomed());
    if (welcomed) show_connected(*indicator_);
  } else {
    log_line("the session indicator could not open: " + indicator.error());
  }
  // Only a channel that is open, or a relay, can carry the hello now; a channel that opens
  // later gets it then.
  for (Via via : {Via::Channel, Via::Relay}) {
    if (via == Via::Relay && !relay_) continue;
    for (contract::Action& action : contract_of(via).allow()) {
      bool hello = std::holds_alternative<contract::SendHello>(action);
      contract::Actions one;
      one.push_back(std::move(action));
      Outcome outcome = co_await perform(std::move(one), via);
      if (!outcome || *outcome) co_return outcome;
      if (hello) {
        log_line(via == Via::Channel ? "contract hello sent over the data channel after Allow"
                                     : "contract hello sent over the data relay after Allow");
      }
    }
  }
  log_line("the customer allowed remote control from " +
           house.value_or("the person helping them"));
  co_return go_on();
}

}  // namespace ra::room
