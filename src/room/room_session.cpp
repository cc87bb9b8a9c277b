#include "room/room_session.hpp"

#include <memory>
#include <variant>

#include "address/address.hpp"
#include "net/runtime.hpp"
#include "net/select.hpp"
#include "protocol/hello.hpp"
#include "protocol/messages.hpp"
#include "room/session.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ra::room {
namespace {
using Kind = net::WsMessage::Kind;
namespace asio = net::asio;
}  // namespace

// An unknown side counts as a match: only two known ids that differ are turned away.
bool from_viewer(const std::optional<std::string>& sender, const std::optional<std::string>& viewer) {
  return !viewer || !sender || *sender == *viewer;
}

// Goes through consent, join, setup, event loop and ending in that order. A declined consent box,
// or a stop by the local person during the join, returns an empty Status and not a failure.
net::awaitable<Status> RoomSession::run() {
  if (auto st = check_room_url(config_.url); !st) co_return st;
  if (!config_.help &&
      !desktop_.ask_consent(config_.consent, room_consent_names(config_.url, std::nullopt))) {
    log_line("the local person declined the session; nothing was shared");
    co_return Status{};
  }
  // Before this, Ctrl+C ends the program at once: nothing is shared yet, and a consent box
  // goes with the process. From here the session hears it in every phase and ends in order.
  interrupts_.emplace(co_await asio::this_coro::executor);
  // This URL carries the pass, so it goes only to the join, while messages name config_.url.
  std::string connect_url = with_grant(config_.url, config_.pass);
  // Awaited one at a time: g++ 12 destroys the result of a co_await inside ?: twice.
  Result<bool> joined = false;
  if (config_.help) {
    joined = co_await help_join(connect_url);
  } else {
    joined = co_await join(connect_url);
  }
  if (!joined) co_return joined.failure();
  // False means that the local person stopped the join. The join has already logged that and said
  // its goodbyes, so finish() is not needed.
  if (!*joined) co_return Status{};
  log_line(joined_line(hello_));

  // In the help flow the indicator opens in on_allowed, once the customer has agreed. Here a
  // session that should show one ends if it cannot open, before capture is prepared.
  if (!help_ && config_.consent != ConsentMode::None) {
    auto indicator = co_await desktop_.open_indicator(
        indicator_texts(room_consent_names(config_.url, hello_.subject)));
    if (!indicator) co_return indicator.failure();
    indicator_.emplace(std::move(*indicator));
  }

  ice_servers_ = ice_server_list(hello_, config_.stun);
  // The limits set below count from this one moment.
  Clock::time_point now = Clock::now();
  last_traffic_ = now;
  keepalive_at_ = now + timings_.keepalive;
  ScreenSize screen = desktop_.screen_size();
  std::string hello = hello_json(build_hello(desktop_.host_name, screen.width, screen.height)).dump();
  channel_.emplace(contract_options(), hello, now);
  std::vector<MonitorInfo> monitors = desktop_.monitors();
  channel_->set_monitors(monitors);
  // Sharing is agreed to, so capture gets ready while the viewer is on its way.
  if (!help_ && !config_.jpeg) {
    desktop_.prepare_capture(co_await asio::this_coro::executor, monitors.front());
  }
  monitors_due_ = now + timings_.monitors;
  if (hello_.data) {
    // The relay gets a contract of its own beside the channel's, so each path keeps its own
    // welcome state. Both start from the same hello text.
    contract::Options relay = contract_options();
    relay.control_before_welcome = true;
    relay_.emplace(RelayState{contract::Contract(relay, hello, now), {}, {}, false});
    relay_->contract.set_monitors(monitors);
    if (auto st = co_await start_relay(); !st) co_return st;
  } else {
    // Without a relay the session depends on an offer, so the wait for it is limited. A help
    // session sets no such deadline, and read_limit falls through to its later cases.
    if (!help_) offer_deadline_ = now + timings_.offer;
    log_line("the room relays signaling only; waiting up to " + duration_text(timings_.offer) +
             " for a WebRTC offer on `" + std::string(session_channel_label) +
             "` (see TRANSPORT.md)");
  }

  // This comes after channel_ and relay_ are set up, because the customer's Allow leads to
  // on_allowed, which uses both.
  if (help_) {
    Outcome present = co_await on_house_present();
    if (!present) co_return present.failure();
    if (*present) co_return co_await finish((*present)->reason);
  }

  auto stop = co_await event_loop();
  if (!stop) {
    // No goodbyes on an error, but no window is left on the local person's screen either.
    close_windows();
    drop_peer();
    co_return stop.failure();
  }
  co_return co_await finish(stop->reason);
}

// Reads help_, so it must run after help_join has filled it. With needs_consent set, the hello
// waits for the allow() call in on_allowed.
contract::Options RoomSession::contract_options() const {
  contract::Options options;
  options.needs_consent = help_.has_value();
  options.restart_stats_on_resume = true;
  options.stats_period = timings_.stats;
  return options;
}

// The first case that fits the phase wins. With a peer the limit counts from the last traffic, so
// a new round does not move it; the silence limit at the bottom starts again with each round. If
// silence were 60 s, a round begun at second 40 with the last traffic at second 10 would end at 70
// with a peer and at 100 without.
Clock::time_point RoomSession::read_limit(Clock::time_point round_start) const {
  if (peer_) return last_traffic_ + timings_.silence;
  if (offer_deadline_) return *offer_deadline_;
  if (awaiting_relay_welcome()) return round_start + timings_.relay_welcome;
  return round_start + timings_.silence;
}

// Lists one wait for each thing that can happen now. It is built again for each round, so a lost
// room socket, a finished peer or a closed window drops out by itself. Deadlines are copied into
// their lambdas; the other lambdas reach members through this, which must stay in place until the
// round is over.
std::vector<std::function<net::awaitable<Event>()>> RoomSession::sources() {
  std::vector<std::function<net::awaitable<Event>()>> waits;
  if (room_open_) waits.push_back([this] { return net::wait_socket<Event>(*ws_); });
  // The same limit serves as the room's read limit and, once the room socket is gone,
  // as the silence limit of the data channel.
  round_start_ = Clock::now();
  Clock::time_point limit = read_limit(round_start_);
  waits.push_back([limit] { return net::wait_until(limit, Event{ReadLimit{}}); });
  if (peer_) {
    waits.push_back([this] { return wait_peer_event(*peer_->link.events); });
    if (!peer_->finished)
      waits.push_back([this] { return wait_peer_finished(*peer_->link.finished); });
    if (capture_) {
      waits.push_back([this] { return wait_picture<Event>(*capture_); });
      // An empty stats_due() means that no statistics are scheduled, and the round gets no timer
      // for them.
      if (auto stats = channel_->stats_due()) {
        waits.push_back([stats] { return net::wait_until(*stats, Event{StatsDue{}}); });
      }
    }
  }
  Clock::time_point keepalive = keepalive_at_;
  waits.push_back([keepalive] { return net::wait_until(keepalive, Event{KeepaliveDue{}}); });
  if (indicator_) {
    waits.push_back([this] { return wait_local_stop<Event>(indicator_->channel()); });
    waits.push_back([this] { return wait_control<Event>(*indicator_); });
  }
  if (watches_monitors()) {
    Clock::time_point due = monitors_due_;
    waits.push_back([due] { return net::wait_until(due, Event{MonitorsDue{}}); });
  }
  if (help_ && help_->code_window()) {
    waits.push_back([this] { return wait_cancel<Event>(*help_->code_window()); });
  }
  if (help_ && help_->allow_window()) {
    waits.push_back([this] { return wait_allow<Event>(*help_->allow_window()); });
  }
  waits.push_back([this] { return net::wait_interrupt(*interrupts_, Event{LocalStop{}}); });
  return waits;
}

net::awaitable<Result<Stop>> RoomSession::event_loop() {
  for (;;) {
    std::vector<Event> ready = co_await net::first_ready(sources(), random_);
    // Every source that finished in this round is handled: a message that arrived as the
    // round ended is not dropped.
    for (std::size_t i = 0; i < ready.size(); ++i) {
      Outcome outcome = co_await on_event(std::move(ready[i]));
      // An Outcome wraps an optional Stop in a Result: success with nothing inside means go on.
      // The first Stop or failure leaves the loop, and the events behind it in this round are not
      // handled.
      if (outcome && !*outcome) continue;
      // The peer's end may have been heard in the same round; the ending must not wait
      // for it again.
      for (std::size_t j = i + 1; j < ready.size(); ++j) {
        if (std::holds_alternative<PeerFinished>(ready[j]) && peer_) peer_->finished = true;
      }
      if (!outcome) co_return outcome.failure();
      co_return std::move(**outcome);
    }
  }
}

net::awaitable<Outcome> RoomSession::on_event(Event event) {
  if (auto* read = std::get_if<net::SocketRead>(&event)) co_return co_await on_room(std::move(*read));
  if (std::holds_alternative<ReadLimit>(event)) co_return on_read_limit();
  if (auto* from = std::get_if<FromPeer>(&event))
    co_return co_await on_peer_event(std::move(from->event));
  if (std::holds_alternative<PeerFinished>(event)) co_return co_await on_peer_finished();
  if (auto* picture = std::get_if<Picture>(&event))
    co_return co_await on_picture(std::move(picture->picture));
  if (std::holds_alternative<StatsDue>(event)) {
    // The timer was chosen when the round began, and events handled since then may have changed
    // the state. queue_length needs a capture, so both are tested again.
    if (!capture_ || !peer_) co_return go_on();
    co_return co_await perform(channel_->stats(queue_length(*capture_), Clock::now()), Via::Channel);
  }
  if (std::holds_alternative<KeepaliveDue>(event)) co_return co_await on_keepalive();
  if (std::holds_alternative<LocalStop>(event)) co_return co_await on_local_stop();
  if (std::holds_alternative<CancelPressed>(event)) co_return co_await on_cancel();
  if (auto* answer = std::get_if<AllowAnswer>(&event))
    co_return co_await on_allow_answer(answer->allow);
  if (auto* control = std::get_if<ControlChanged>(&event))
    co_return co_await on_control(control->allowed);
  if (std::holds_alternative<MonitorsDue>(event)) co_return co_await on_monitors_due();
  co_return go_on();
}

// Ends a running session after telling the viewer on each path that can reach it. The stop message
// is queued before the Close that finish() sends, so the peer task takes it first.
net::awaitable<Outcome> RoomSession::on_local_stop() {
  // Before the customer allowed anything there is no Stop button, only Ctrl+C: it means what
  // closing the window on screen means, Cancel for the code window and Deny for the Allow window.
  if (help_ && !help_->allowed()) {
    if (help_->allow_window()) co_return co_await on_allow_answer(false);
    co_return co_await on_cancel();
  }
  if (peer_) to_peer({PeerCommand::SendJson{stop_message().dump()}});
  // A viewer on the data relay hears of the stop too, not only of the room's bye.
  if (relay_ && relay_->viewer && room_open_) {
    if (auto st = co_await relay_send_text(stop_message().dump()); !st) co_return st.failure();
  }
  co_return stop_with("stop from the local person");
}

// Finds the reason for the expired limit by testing the state again, much as read_limit chose it.
// The room socket is tested first because it is given up only while a peer is live, so its loss
// means that the data channel fell silent. A missing offer is the one case that fails; the others
// are ordinary stops.
Outcome RoomSession::on_read_limit() {
  // Traffic handled earlier in the same round moved the limit on.
  if (last_traffic_ > round_start_) return go_on();
  std::string silence = duration_text(timings_.silence);
  if (!room_open_) return stop_with("no data-channel traffic for " + silence);
  if (peer_) return stop_with("no traffic for " + silence);
  if (offer_deadline_) {
    log_line("no WebRTC offer within " + duration_text(timings_.offer) +
             ", so the room carries no data channel for the desktop contract; exiting");
    return fail("the room did not carry a WebRTC data channel");
  }
  if (awaiting_relay_welcome()) {
    return stop_with("no contract welcome within " + duration_text(timings_.relay_welcome));
  }
  return stop_with("no traffic for " + silence);
}

// Losing the room socket ends the session unless a peer is live. With a peer, room_open_ turns
// false, and from then on sources() no longer reads the socket and nothing more is sent on it. A
// failed read without a peer is an error, but the help flow gets a Stop instead, so that finish()
// gives it its proper ending.
net::awaitable<Outcome> RoomSession::on_room(net::SocketRead read) {
  if (read.failed) {
    if (!peer_ && help_) co_return stop_with("the room socket failed before the data channel");
    if (!peer_) co_return fail("read: " + read.message.data);
    log_line("room socket read failed (" + read.message.data +
             "); the data channel carries the session");
    room_open_ = false;
    co_return go_on();
  }
  net::WsMessage& message = read.message;
  switch (message.kind) {
    case Kind::Close:
      if (!peer_) co_return stop_with("switch closed");
      log_line("the switch closed the room socket; the data channel carries the session");
      room_open_ = false;
      co_return go_on();
    case Kind::End:
      if (!peer_) co_return stop_with("connection closed");
      log_line("the room socket closed; the data channel carries the session");
      room_open_ = false;
      co_return go_on();
    case Kind::Text:
      last_traffic_ = Clock::now();
      co_return co_await on_room_message(message.data);
    default:
      // The client answers pings itself; binary messages and pongs only count as traffic.
      last_traffic_ = Clock::now();
      co_return go_on();
  }
}

net::awaitable<Outcome> RoomSession::on_room_message(const std::string& text) {
  RoomMessage m = read_room_message(text);
  using T = RoomMessage::Type;
  switch (m.type) {
    case T::Offer:
      if (peer_) {
        log_line("ignoring a second offer while a session is live");
        co_return go_on();
      }
      co_return co_await on_offer(m);
    case T::Answer:
      log_line("ignoring an answer; the agent never offers");
      co_return go_on();
    case T::Ice:
      // Candidates from another member of the room must not reach this peer. One without from_jti
      // is let through.
      if (peer_ && from_viewer(m.from_jti, peer_->viewer_jti)) {
        to_peer({PeerCommand::Signal{m.candidate}});
      }
      co_return go_on();
    case T::Bye:
      co_return stop_with("switch relayed bye");
    case T::Join: {
      if (help_) {
        // A Stop or a failure from the help flow goes back to the loop at once, before the join is
        // logged.
        Outcome house = co_await on_house_joined(m.house_name);
        if (!house || *house) co_return house;
      }
      if (m.from_jti) log_line("peer joined " + *m.from_jti + " (" + m.subject + ")");
      co_return go_on();
    }
    case T::Leave:
      if (m.from_jti) {
        // from_jti holds a value here, so an unset viewer cannot match. Once the viewer is
        // cleared, on_local_stop no longer sends its stop message over the relay.
        if (relay_ && m.from_jti == relay_->viewer) {
          relay_->viewer.reset();
          relay_->viewer_left = true;
        }
        log_line("peer left " + *m.from_jti + " (" + m.subject + ")");
      }
      // The help flow hears of a leave even when it carries no from_jti.
      if (help_) co_return help_->house_left();
      co_return go_on();
    case T::Data:
      co_return co_await on_data_frame(m);
    case T::Error:
      log_line("switch: " + m.error);
      co_return go_on();
    case T::Hello:
    case T::Other:
      co_return go_on();
  }
  co_return go_on();
}

// Sends the answer first, then starts the peer task, and fills peer_ last. An offer that is
// incomplete or cannot be answered leaves peer_ empty, so a later offer is still accepted. A
// failed send ends the session, since the viewer would wait for an answer that never came.
net::awaitable<Outcome> RoomSession::on_offer(const RoomMessage& offer) {
  if (!offer.from_jti || offer.from_jti->empty() || !offer.sdp) {
    log_line("offer without from_jti/sdp ignored");
    co_return go_on();
  }
  auto answered = co_await setup_peer_(*offer.sdp, ice_servers_, config_.tls);
  if (!answered) {
    log_line("could not answer the offer: " + answered.error());
    co_return go_on();
  }
  if (auto st = co_await ws_->send_text(answer_message(*offer.from_jti, answered->answer_sdp));
      !st) {
    co_return fail("send answer: " + st.error());
  }
  // The link joins the session and the detached task: commands go out through it, and events and
  // the task's end come back.
  PeerLink link = make_peer_link(co_await asio::this_coro::executor);
  asio::co_spawn(co_await asio::this_coro::executor, run_peer_task(answered->run, link),
                 asio::detached);
  peer_.emplace(PeerSlot{*offer.from_jti, link});
  offer_deadline_.reset();
  log_line("answered WebRTC offer from " + *offer.from_jti);
  co_return go_on();
}

net::awaitable<Outcome> RoomSession::on_peer_event(std::optional<PeerEvent> event) {
  last_traffic_ = Clock::now();
  if (!event) {
    log_line("WebRTC session ended");
    co_return stop_with("WebRTC session ended");
  }
  if (auto* candidate = std::get_if<PeerEvent::Candidate>(&event->value)) {
    if (room_open_) {
      std::string ice = ice_message(peer_->viewer_jti, candidate_json(candidate->info));
      if (auto st = co_await ws_->send_text(ice); !st) co_return fail("send ice: " + st.error());
    }
  } else if (std::holds_alternative<PeerEvent::ChannelOpen>(event->value)) {
    co_return co_await on_channel_open();
  } else if (auto* message = std::get_if<PeerEvent::Message>(&event->value)) {
    if (!is_utf8(message->bytes)) {
      log_line("data-channel JSON is not UTF-8");
      co_return go_on();
    }
    co_return co_await perform(channel_->viewer_message(message->bytes, Clock::now()), Via::Channel);
  } else if (auto* ahead = std::get_if<PeerEvent::MessageAhead>(&event->value)) {
    if (!is_utf8(ahead->bytes)) co_return go_on();
    co_return co_await perform(channel_->viewer_message_ahead(ahead->bytes, Clock::now()),
                               Via::Channel);
  } else if (auto* ended = std::get_if<PeerEvent::Ended>(&event->value)) {
    log_line(ended->text);
    co_return stop_with("WebRTC session closed");
  }
  co_return go_on();
}

net::awaitable<Outcome> RoomSession::on_peer_finished() {
  // Everything the task said before it ended is already buffered: hear it out first.
  peer_->finished = true;
  PeerEvents& events = *peer_->link.events;
  for (;;) {
    std::optional<PeerEvent> buffered;
    // try_receive does not wait. With nothing buffered the handler is not called, buffered stays
    // empty and the loop ends.
    events.try_receive([&](net::error_code, PeerEvent event) { buffered = std::move(event); });
    if (!buffered) break;
    Outcome outcome = co_await on_peer_event(std::move(buffered));
    // A buffered Ended event brings its own Stop, which then takes the place of the general one
    // below.
    if (!outcome || *outcome) co_return outcome;
  }
  co_return co_await on_peer_event(std::nullopt);
}

net::awaitable<Outcome> RoomSession::on_keepalive() {
  if (room_open_) {
    if (auto st = co_await ws_->send_ping(""); !st) {
      log_line("keepalive ping failed: " + st.error());
      co_return stop_with("keepalive ping failed");
    }
  }
  // The time moves on even when no ping was sent. Left in the past, it would end each following
  // round at once.
  keepalive_at_ = Clock::now() + timings_.keepalive;
  co_return go_on();
}

void RoomSession::to_peer(PeerCommand command) {
  // Commands are few and the channel is roomy; a peer that stopped reading is ending
  // anyway, and its end reaches the session as an event.
  if (peer_) peer_->link.commands->try_send(net::error_code{}, std::move(command));
}

// Closing the channels completes whatever is still pending on them with an error. That matters
// because the task was spawned detached, and nobody waits for it after this.
void RoomSession::drop_peer() {
  if (!peer_) return;
  peer_->link.commands->close();
  peer_->link.events->close();
  peer_.reset();
}

void RoomSession::close_windows() {
  if (indicator_) close_indicator(*indicator_);
  if (help_) help_->close_windows();
}

// Ends the session in order: input and capture stop, the windows close, the peer gets a limited
// time to finish, and the room hears the goodbye last. Each part is tested first, so this works
// whether or not a viewer ever connected.
net::awaitable<Status> RoomSession::finish(const std::string& reason) {
  // A second Ctrl+C during the ending, or over a closing error box, ends the program at once.
  interrupts_.reset();
  if (input_) input_->release_all();
  if (capture_) stop(*capture_);
  close_windows();
  if (peer_) {
    to_peer({PeerCommand::Close{}});
    // The peer may still report while it writes its last chunks; its events are not
    // needed any more but must not fill up and hold it.
    Clock::time_point limit = Clock::now() + timings_.peer_close;
    bool waiting = true;
    while (waiting && !peer_->finished) {
      std::vector<std::function<net::awaitable<Event>()>> waits{
          [this] { return wait_peer_event(*peer_->link.events); },
          [this] { return wait_peer_finished(*peer_->link.finished); },
          [limit] { return net::wait_until(limit, Event{ReadLimit{}}); }};
      for (Event& event : co_await net::first_ready(std::move(waits), random_)) {
        if (std::holds_alternative<PeerFinished>(event)) peer_->finished = true;
        if (std::holds_alternative<ReadLimit>(event)) waiting = false;
      }
    }
    drop_peer();
  }
  if (room_open_) {
    // Goodbyes are best effort: the session ends either way.
    (void)co_await ws_->send_text(bye_message());
    (void)co_await ws_->close(1000, "stop");
  }
  log_line(reason);
  // In the help flow help_ decides the final Status. Otherwise an orderly ending is a success,
  // whatever the reason was.
  if (help_) co_return help_->ending(reason, channel_ && channel_->welcomed());
  co_return Status{};
}

}  // namespace ra::room

namespace ra {

// The arguments are taken by value because the coroutine outlives the call that creates it, and
// temporaries such as Desktop::real() would be gone by then. The session lives in this frame, so
// the lambdas that hold its this pointer stay valid until run() returns.
net::awaitable<Status> room_session(RoomSessionConfig config, Desktop desktop, SetupPeer setup_peer,
                                    RoomTimings timings) {
  room::RoomSession session(std::move(config), std::move(desktop), std::move(setup_peer), timings);
  co_return co_await session.run();
}

// Returns only when the session has ended, with the session's own Status. The timings are left at
// their defaults.
Status run_room_session(const RoomSessionConfig& config) {
  return net::run_on_runtime<void>(
      [&]() { return room_session(config, Desktop::real(), webrtc_peer()); });
}

Status run_help_room_loop(const HelpTicket& ticket, const RoomSessionConfig& config) {
  // Works on a copy, so the caller's settings stay as they were. The ticket makes run() skip the
  // consent box and take help_join, where the code window replaces it.
  RoomSessionConfig help = config;
  help.help = ticket;
  help.consent = ConsentMode::None;
  return run_room_session(help);
}

}  // namespace ra
