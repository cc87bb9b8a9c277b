// Carrying the viewer contract: what the contract objects ask for, done over the data channel
// (through the peer task) or the room's data relay.
#include "protocol/messages.hpp"
#include "room/session.hpp"
#include "util/log.hpp"

namespace ra::room {

// Does the actions in list order. The first failure, End or Fail returns at once and drops the
// rest of the list, so an action may rely on those before it having succeeded.
net::awaitable<Outcome> RoomSession::perform(contract::Actions actions, Via via) {
  using namespace contract;
  for (Action& action : actions) {
    Status st;
    if (auto* pending = std::get_if<TellPending>(&action)) {
      st = co_await send_contract(pending->text, via);
      log_line("told the viewer the help session is waiting for the customer to allow");
    } else if (auto* hello = std::get_if<SendHello>(&action)) {
      st = co_await send_contract(hello->text, via);
    } else if (auto* text = std::get_if<SendText>(&action)) {
      st = co_await send_contract(text->text, via);
    } else if (auto* picture = std::get_if<SendPicture>(&action)) {
      to_peer({PeerCommand::SendPicture{std::move(picture->frame)}});
    } else if (auto* welcomed = std::get_if<Welcomed>(&action)) {
      const Welcome& welcome = welcomed->welcome;
      // The welcome came in the relay's latest data frame, so that frame's sender becomes the
      // viewer.
      if (via == Via::Relay) relay_->viewer = relay_->sender;
      if (indicator_) show_connected(*indicator_);
      log_line("session " + welcome.session + " \xE2\x80\x94 viewer quality " +
               std::to_string(welcome.quality) + ", fps " + std::to_string(welcome.fps));
    } else if (auto* start = std::get_if<StartPictures>(&action)) {
      st = co_await start_pictures(*start, via);
    } else if (auto* shown = std::get_if<SwitchMonitor>(&action)) {
      st = co_await switch_monitor(shown->pictures, via);
    } else if (std::holds_alternative<ReleaseInput>(action)) {
      // Uses input_ rather than input(), so a release does not open the desktop input just to let
      // go of nothing.
      if (input_) input_->release_all();
    } else if (std::holds_alternative<InputDropped>(action)) {
      log_line(std::string(dropped_input_line));
    } else if (std::holds_alternative<PauseCapture>(action)) {
      // The live capture feeds the data channel, so a pause from the relay's viewer must not
      // freeze it.
      if (via == Via::Channel && capture_) pause(*capture_);
    } else if (std::holds_alternative<ResumeCapture>(action)) {
      if (via == Via::Channel && capture_) resume(*capture_);
    } else if (auto* input = std::get_if<ApplyInput>(&action)) {
      // The screen is about to change: a capture that slowed down on a still screen looks again.
      if (capture_) note_input(*capture_);
      // The local pointer named input hides the method, hence this->. The break leaves just the
      // reply loop; the check after the chain returns the failure.
      for (const Json& reply : this->input().handle(input->text, Clock::now())) {
        if (st = co_await send_contract(reply.dump(), via); !st) break;
      }
    } else if (auto* end = std::get_if<End>(&action)) {
      co_return stop_with(end->reason);
    } else if (auto* failed = std::get_if<Fail>(&action)) {
      co_return Outcome(fail(failed->message));
    }
    if (!st) co_return st.failure();
  }
  co_return go_on();
}

net::awaitable<Outcome> RoomSession::on_channel_open() {
  contract::Actions actions = channel_->open();
  // Looked up before perform, which takes the actions over by move.
  bool hello = std::any_of(actions.begin(), actions.end(), [](const contract::Action& action) {
    return std::holds_alternative<contract::SendHello>(action);
  });
  Outcome outcome = co_await perform(std::move(actions), Via::Channel);
  std::string label = "`" + std::string(session_channel_label) + "` open; ";
  log_line(label + (hello ? "contract hello sent over the data channel"
                          : "holding the contract hello until the customer allows"));
  co_return outcome;
}

// A fixed picture is sent once and leaves capture_ empty, so later monitor switches restart
// nothing.
net::awaitable<Status> RoomSession::start_pictures(const contract::StartPictures& start, Via via) {
  if (via == Via::Relay) {
    // Live pictures cannot ride the relay; only the fixed picture goes that way.
    if (config_.jpeg) co_return co_await relay_send_picture();
    co_return Status{};
  }
  if (config_.jpeg) {
    auto frame = load_fixed_picture(*config_.jpeg, channel_->clock(), 1, "data channel");
    if (!frame) co_return frame.failure();
    to_peer({PeerCommand::SendPicture{std::move(*frame)}});
    co_return Status{};
  }
  auto exec = co_await net::asio::this_coro::executor;
  auto capture = co_await start_live_capture(desktop_, exec, start.fps, start.quality, start.monitor);
  if (!capture) co_return capture.failure();
  capture_.emplace(std::move(*capture));
  // Told after the capture has started, so a failed start never reaches the contract; on_picture
  // reports the matching end.
  channel_->capture_started(Clock::now());
  co_return Status{};
}

net::awaitable<Status> RoomSession::switch_monitor(const contract::StartPictures& start, Via via) {
  // The relay shows no live pictures, and its viewer's choice does not move the channel's.
  if (via == Via::Relay) co_return Status{};
  // Done before the capture check, so clicks follow the chosen monitor even when no live capture
  // runs. Input not yet opened picks the monitor up in input().
  if (input_) input_->set_monitor(start.monitor);
  if (!capture_) co_return Status{};
  // The old capture is stopped and dropped before the new one starts. If that start fails,
  // capture_ stays empty and the failure goes back through perform.
  stop(*capture_);
  capture_.reset();
  co_return co_await start_pictures(start, via);
}

// Opens the desktop input on first use and shares it between both routes. It starts on the data
// channel's current monitor, since a switch made earlier had no input to tell.
InputState& RoomSession::input() {
  if (!input_) {
    input_ = desktop_.open_input();
    input_->set_monitor(channel_->current_monitor());
  }
  return *input_;
}

net::awaitable<Outcome> RoomSession::on_control(bool allowed) {
  Outcome outcome = co_await perform(channel_->set_control(allowed), Via::Channel);
  // A failure, or a stop reason held in the outcome, ends the session before the relay's contract
  // is told; an empty outcome goes on to the relay if there is one.
  if (!outcome || *outcome || !relay_) co_return outcome;
  co_return co_await perform(relay_->contract.set_control(allowed), Via::Relay);
}

net::awaitable<Outcome> RoomSession::on_monitors_due() {
  // Counted from the start of this look: with the default of 2 s, one at 10 s sets the next for 12
  // s. The layout is read once, so both contracts compare the same list.
  monitors_due_ = Clock::now() + timings_.monitors;
  std::vector<MonitorInfo> monitors = desktop_.monitors();
  Outcome outcome = co_await perform(channel_->set_monitors(monitors), Via::Channel);
  if (!outcome || *outcome || !relay_) co_return outcome;
  co_return co_await perform(relay_->contract.set_monitors(monitors), Via::Relay);
}

net::awaitable<Outcome> RoomSession::on_picture(std::optional<EncodedPicture> picture) {
  // An empty picture marks the end of the capture; the contract is told and the session goes on
  // without pictures.
  if (!picture) {
    end_live_capture(capture_);
    channel_->capture_ended();
    co_return go_on();
  }
  // A picture that comes when no capture is held is dropped before it reaches the contract.
  if (!capture_) co_return go_on();
  co_return co_await perform(channel_->picture(*picture, Clock::now()), Via::Channel);
}

// The text is already serialized. A relay send is awaited and may fail, while the data channel's
// is handed to the peer and reported as success straight away.
net::awaitable<Status> RoomSession::send_contract(const std::string& text, Via via) {
  if (via == Via::Relay) co_return co_await relay_send_text(text);
  to_peer({PeerCommand::SendJson{text}});
  co_return Status{};
}

}  // namespace ra::room
