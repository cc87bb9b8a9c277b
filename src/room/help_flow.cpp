/*
 * Moves a help session from state to state and opens and closes its two windows to match. Event
 * methods return an Outcome that tells the caller to go on or to stop with a reason. A denial or a
 * cancel sets state_ before the stop is returned, because ending(), called last, chooses its words
 * by that state.
 */
#include "room/help_flow.hpp"

#include "util/log.hpp"

namespace ra::room {
net::awaitable<Status> HelpFlow::show_code(const std::string& code) {
  auto window = co_await desktop_.open_help_code(code);
  if (!window) co_return window.failure();
  code_window_.emplace(std::move(*window));
  co_return Status{};
}

net::awaitable<Outcome> HelpFlow::house_joined(const std::optional<std::string>& name) {
  // Stored before the state check, so a second join while the customer is asked updates the name
  // but opens no second window.
  if (name) house_name_ = name;
  if (state_ != State::CodeShown) co_return go_on();
  close_code_window();
  auto window = co_await desktop_.open_allow(house_name_.value_or("the person helping you"));
  if (!window) {
    log_line(window.error());
    // The state is still CodeShown here, so ending() treats this as a used code, not as a denial.
    co_return stop_with("the Allow window could not open");
  }
  allow_window_.emplace(std::move(*window));
  state_ = State::Asking;
  co_return go_on();
}

Outcome HelpFlow::house_left() {
  // Before the question or after the answer, a leaving House changes nothing here.
  if (state_ != State::Asking) return go_on();
  close_windows();
  state_ = State::Denied;
  return stop_with("the House left before Allow");
}

Outcome HelpFlow::cancel() {
  close_windows();
  state_ = State::Cancelled;
  return stop_with("cancelled by the customer");
}

Outcome HelpFlow::answer(bool allow) {
  close_windows();
  state_ = allow ? State::Allowed : State::Denied;
  if (!allow) return stop_with("denied by the customer");
  return go_on();
}

void HelpFlow::close_code_window() {
  // Its last Cancel, sent as it closes, must go nowhere: the handle lets go of the channel.
  if (code_window_) close_window(*code_window_);
  code_window_.reset();
}

void HelpFlow::close_windows() {
  close_code_window();
  if (allow_window_) close_window(*allow_window_);
  allow_window_.reset();
}

Status HelpFlow::ending(const std::string& reason, bool viewer_welcomed) {
  if (state_ == State::Denied) {
    log_line("Remote control was denied. Nothing was shared.");
    return Status{};
  }
  if (state_ == State::Cancelled) {
    log_line(cancelled_text);
    return Status{};
  }
  // The box shows only the fixed sentence; the reason is added in brackets to the returned error.
  if (!viewer_welcomed) {
    desktop_.show_error(std::string(one_use_text));
    return fail(std::string(one_use_text) + " (" + reason + ")");
  }
  return Status{};
}

}  // namespace ra::room
