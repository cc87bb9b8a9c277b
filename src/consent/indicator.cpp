/*
 * Builds the small window shown during a remote session and turns what the person does in it into
 * messages for the session. open_indicator creates two channels, gives the window's procedure a
 * mailbox onto each, and waits for the window to open; the returned handle keeps the channels.
 * Presses travel from the UI thread through the mailboxes, while the show and close functions post
 * window messages the other way.
 */
#include "consent/indicator.hpp"

#include <memory>
#include <utility>

namespace ra {
namespace {

constexpr int stop_id = 1;
constexpr int control_id = 2;
// These go to set_text and match the order of the controls in indicator_spec: label 0, Stop 1,
// control button 2. Keep them in step when that list changes.
constexpr std::size_t label_control = 0;
constexpr std::size_t control_button = 2;
constexpr const char* pause_text = "Pause control";
constexpr const char* allow_text = "Allow control";

class IndicatorProcedure final : public WindowProcedure {
 public:
  IndicatorProcedure(IndicatorTexts texts, std::shared_ptr<Mailbox<>> stops,
                     std::shared_ptr<Mailbox<bool>> control)
      : texts_(std::move(texts)), stops_(std::move(stops)), control_(std::move(control)) {}

  bool command(int id, WindowUi& ui) override {
    if (id == stop_id) {
      stops_->send();
      // Returning true has the window destroyed, so Stop both signals the session and takes the
      // window down.
      return true;
    }
    if (id == control_id) {
      // The button names what the next press does.
      allowed_ = !allowed_;
      ui.set_text(control_button, allowed_ ? pause_text : allow_text);
      // Sends the resulting state rather than a bare toggle: the first press sends false, the
      // second true.
      control_->send(allowed_);
    }
    return false;
  }

  // A close posted by close_indicator arrives here too, so the session also gets a stop message
  // for a close it asked for itself.
  void close() override { stops_->send(); }

  void app_message(unsigned message, WindowUi& ui) override {
    if (message == win::wm_app_connected) ui.set_text(label_control, texts_.connected);
    if (message == win::wm_app_connecting) ui.set_text(label_control, texts_.connecting);
  }

 private:
  IndicatorTexts texts_;
  std::shared_ptr<Mailbox<>> stops_;
  std::shared_ptr<Mailbox<bool>> control_;
  // Starts true to agree with the "Pause control" text the button is created with; the two must
  // change together.
  bool allowed_ = true;
};

}  // namespace

IndicatorTexts indicator_texts(const ConsentNames& names) {
  std::string tail = "Room: " + names.room + "\n\nThey can see this screen until you press Stop.";
  return {"VeskOS remote session - " + names.name, "Connecting to " + names.name + "...\n" + tail,
          "Connected to " + names.name + ".\n" + tail};
}

WindowSpec indicator_spec(const IndicatorTexts& texts) {
  using Kind = ControlSpec::Kind;
  WindowSpec layout;
  layout.thread_name = "veskos-agent-ui";
  layout.class_name = "VeskOSRemoteSessionIndicator";
  layout.background = {244, 244, 244};
  layout.title = texts.title;
  layout.size = {360, 158};
  layout.placement = Placement::TopRight;
  layout.controls = {
      {.kind = Kind::Label,
       .text = texts.connecting,
       .rect = {14, 10, 332, 70},
       .style = win::ws_child | win::ws_visible,
       .what = "label"},
      {.kind = Kind::Button,
       .id = stop_id,
       .text = "Stop",
       .rect = {14, 86, 104, 32},
       .style = win::ws_child | win::ws_visible | win::ws_tabstop,
       .what = "stop button"},
      {.kind = Kind::Button,
       .id = control_id,
       .text = pause_text,
       .rect = {128, 86, 132, 32},
       .style = win::ws_child | win::ws_visible | win::ws_tabstop,
       .what = "control button"},
  };
  return layout;
}

net::awaitable<Result<IndicatorHandle>> open_indicator(IndicatorTexts texts, WindowSystem& system,
                                                       std::chrono::steady_clock::duration limit) {
  auto executor = co_await net::asio::this_coro::executor;
  auto stops = std::make_unique<IndicatorHandle::Channel>(executor, signal_channel_capacity);
  auto stop_mailbox = std::make_shared<Mailbox<>>(*stops);
  auto control =
      std::make_unique<IndicatorHandle::ControlChannel>(executor, signal_channel_capacity);
  auto control_mailbox = std::make_shared<Mailbox<bool>>(*control);
  // Named, not made inside the co_await: g++ 12 may destroy such temporaries twice.
  OpenMessages messages{"start the agent UI thread", "the session indicator could not open",
                        "the session indicator did not open within 5 s"};
  // The texts are copied, not moved, because indicator_spec still reads them on the next line.
  auto procedure = std::make_unique<IndicatorProcedure>(texts, stop_mailbox, control_mailbox);
  auto layout = indicator_spec(texts);
  auto slot = co_await open_window(system, std::move(layout), std::move(procedure),
                                   std::move(messages), limit);
  if (!slot) {
    // Returning destroys both channels, but the procedure shares the mailboxes and may outlive
    // this call, so they are detached first.
    stop_mailbox->detach();
    control_mailbox->detach();
    co_return slot.failure();
  }
  // Named first: g++ 12 mis-moves a temporary converted inside co_return.
  Result<IndicatorHandle> handle(IndicatorHandle(
      WindowHandle<>(system, std::move(*slot), std::move(stops), std::move(stop_mailbox)),
      Inbox<bool>(std::move(control), std::move(control_mailbox))));
  co_return handle;
}

void show_connected(const IndicatorHandle& indicator) {
  // The label changes later, on the UI thread, when app_message receives this.
  indicator.post(win::wm_app_connected);
}

void show_connecting(const IndicatorHandle& indicator) {
  indicator.post(win::wm_app_connecting);
}

void close_indicator(const IndicatorHandle& indicator) {
  indicator.post(win::wm_close);
}

}  // namespace ra
