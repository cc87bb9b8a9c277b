#pragma once

// The customer-help flow as a state machine of its own: the code window until the House
// joins, the Allow window while the customer decides, then allowed, denied or cancelled.
// It owns the windows and the House's name; the room session tells the viewer.

#include <optional>
#include <string>
#include <string_view>

#include "contract/outcome.hpp"
#include "desktop/desktop.hpp"
#include "net/asio.hpp"

namespace ra::room {

inline constexpr std::string_view one_use_text =
    "This code can only be used once. Open the app again for a new code.";
inline constexpr std::string_view cancelled_text = "the customer cancelled; nothing was shared";

class HelpFlow {
 public:
  enum class State { CodeShown, Asking, Allowed, Denied, Cancelled };

  explicit HelpFlow(Desktop& desktop) : desktop_(desktop) {}

  net::awaitable<Status> show_code(const std::string& code);

  State state() const { return state_; }
  bool allowed() const { return state_ == State::Allowed; }
  const std::optional<std::string>& house_name() const { return house_name_; }
  // Open while the code shows; its Cancel is the customer's way out until the House joins.
  HelpCodeHandle* code_window() { return code_window_ ? &*code_window_ : nullptr; }
  AllowHandle* allow_window() { return allow_window_ ? &*allow_window_ : nullptr; }

  // The House joined, or was in the room already: the code gives way to the Allow window.
  // A name it gave replaces the one known so far.
  net::awaitable<Outcome> house_joined(const std::optional<std::string>& name);
  // The House left while the customer was being asked: nothing is shared.
  Outcome house_left();
  Outcome cancel();
  // The customer's answer; a window closed without one is a Deny. Allow goes on.
  Outcome answer(bool allow);

  void close_code_window();
  void close_windows();
  // The closing words to the customer once the session has ended with `reason`.
  Status ending(const std::string& reason, bool viewer_welcomed);

 private:
  Desktop& desktop_;
  State state_ = State::CodeShown;
  std::optional<HelpCodeHandle> code_window_;
  std::optional<AllowHandle> allow_window_;
  std::optional<std::string> house_name_;
};

}  // namespace ra::room
