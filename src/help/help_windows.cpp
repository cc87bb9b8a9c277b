/*
 * Describes and opens the two dialogs of a help session, one displaying a code and one asking for
 * consent. The spec functions lay out the controls, and open_help_window joins a spec to a window
 * procedure through a shared mailbox over a channel that the returned handle takes over. A button
 * press or a window close goes from the procedure into the mailbox and comes out of that channel.
 */
#include "help/help_windows.hpp"

#include <memory>
#include <utility>

#include "consent/names.hpp"

namespace ra {
namespace {

using Kind = ControlSpec::Kind;

constexpr std::uint32_t label_style = win::ws_child | win::ws_visible;
constexpr std::uint32_t button_style = win::ws_child | win::ws_visible | win::ws_tabstop;
// Ids are matched by the procedure of the window they belong to, so cancel_id and allow_id can
// share 1. Ids within one window must differ.
constexpr int cancel_id = 1;
constexpr int allow_id = 1;
constexpr int deny_id = 2;

class HelpCodeProcedure final : public WindowProcedure {
 public:
  explicit HelpCodeProcedure(std::shared_ptr<Mailbox<>> cancels) : cancels_(std::move(cancels)) {}

  // Returns false for an id it does not own, which leaves that command unhandled. Unlike
  // AllowProcedure there is no once-only guard: each Cancel or close sends another empty message.
  bool command(int id, WindowUi&) override {
    if (id != cancel_id) return false;
    cancels_->send();
    return true;
  }

  void close() override { cancels_->send(); }

 private:
  std::shared_ptr<Mailbox<>> cancels_;
};

// Only the first answer counts; closing the window any other way than Allow is a Deny.
class AllowProcedure final : public WindowProcedure {
 public:
  explicit AllowProcedure(std::shared_ptr<Mailbox<bool>> answer) : answer_(std::move(answer)) {}

  bool command(int id, WindowUi&) override {
    if (id != allow_id && id != deny_id) return false;
    answer(id == allow_id);
    return true;
  }

  void close() override { answer(false); }

 private:
  void answer(bool allowed) {
    // A close after Allow ends here: command has already sent true, so the false from close is
    // dropped and the reader sees a single answer.
    if (answered_) return;
    answered_ = true;
    answer_->send(allowed);
  }

  std::shared_ptr<Mailbox<bool>> answer_;
  bool answered_ = false;
};

WindowSpec help_window(std::string class_name, std::string thread_name, Rgb background, Size size) {
  WindowSpec layout;
  layout.thread_name = std::move(thread_name);
  layout.class_name = std::move(class_name);
  layout.background = background;
  layout.title = "VeskOS Remote Help";
  layout.size = size;
  layout.placement = Placement::Centered;
  return layout;
}

// Message decides what the channel carries: nothing for the code window, a bool for the allow
// window. Procedure must be constructible from a shared mailbox of that same Message.
template <class Procedure, class... Message>
net::awaitable<Result<HelpWindowHandle<Message...>>> open_help_window(
    WindowSystem& system, WindowSpec layout, OpenMessages messages,
    std::chrono::steady_clock::duration limit, std::size_t capacity) {
  using Handle = HelpWindowHandle<Message...>;
  auto executor = co_await net::asio::this_coro::executor;
  // The mailbox is built on *channel, so the channel sits on the heap: its address stays the same
  // when the unique_ptr moves into the handle.
  auto channel = std::make_unique<typename Handle::Channel>(executor, capacity);
  auto mailbox = std::make_shared<Mailbox<Message...>>(*channel);
  // Named, not made inside the co_await: g++ 12 may destroy such temporaries twice.
  auto procedure = std::make_unique<Procedure>(mailbox);
  auto slot = co_await open_window(system, std::move(layout), std::move(procedure),
                                   std::move(messages), limit);
  if (!slot) {
    // The channel dies when this coroutine returns, but the mailbox is shared with the procedure
    // and may outlive it, so the two are separated first.
    mailbox->detach();
    co_return slot.failure();
  }
  // Named first: g++ 12 mis-moves a temporary converted inside co_return.
  Result<Handle> handle(Handle(system, std::move(*slot), std::move(channel), std::move(mailbox)));
  co_return handle;
}

}  // namespace

WindowSpec help_code_spec(const std::string& code) {
  WindowSpec layout =
      help_window("VeskOSRemoteHelpCode", "veskos-help-code", {255, 255, 255}, {540, 330});
  layout.controls = {
      {.kind = Kind::Label,
       .text = code,
       .rect = {16, 16, 492, 76},
       .style = label_style,
       .font = FontSpec{54, 700, "Segoe UI"},
       .what = "code"},
      {.kind = Kind::Label,
       .text = "Read this code to the person helping you. Only give it to someone you called.",
       .rect = {16, 104, 492, 90},
       .style = label_style,
       .what = "warning"},
      {.kind = Kind::Button,
       .id = cancel_id,
       .text = "Cancel",
       .rect = {16, 252, 120, 34},
       .style = button_style,
       .what = "cancel"},
  };
  return layout;
}

WindowSpec allow_spec(const std::string& name) {
  WindowSpec layout =
      help_window("VeskOSRemoteHelpAllow", "veskos-help-allow", {244, 244, 244}, {500, 240});
  // Deny has the default-button style, so the choice the dialog emphasises is the one that refuses
  // control.
  layout.controls = {
      {.kind = Kind::Label,
       .text = "Allow remote control from " + name + "?",
       .rect = {16, 20, 452, 90},
       .style = label_style,
       .what = "question"},
      {.kind = Kind::Button,
       .id = allow_id,
       .text = "Allow remote control",
       .rect = {16, 162, 190, 40},
       .style = button_style,
       .what = "allow"},
      {.kind = Kind::Button,
       .id = deny_id,
       .text = "Deny",
       .rect = {224, 162, 120, 40},
       .style = button_style | win::bs_defpushbutton,
       .what = "deny"},
  };
  return layout;
}

net::awaitable<Result<HelpCodeHandle>> open_help_code_window(
    const std::string& code, WindowSystem& system, std::chrono::steady_clock::duration limit) {
  return open_help_window<HelpCodeProcedure>(
      system, help_code_spec(code),
      {"start the help code window", "the help code window could not open",
       "the help code window did not open within 5 s"},
      limit, signal_channel_capacity);
}

net::awaitable<Result<AllowHandle>> open_allow_window(const std::string& name, WindowSystem& system,
                                                      std::chrono::steady_clock::duration limit) {
  // A capacity of 1 is enough because AllowProcedure sends at most one answer.
  return open_help_window<AllowProcedure, bool>(
      system, allow_spec(name),
      {"start the allow window", "the allow window could not open",
       "the allow window did not open within 5 s"},
      limit, 1);
}

}  // namespace ra
