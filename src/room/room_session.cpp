#include "room/room_session.hpp"

#include <boost/json/value.hpp>
#include <memory>
#include <random>
#include <variant>

#include "address/address.hpp"
#include "net/runtime.hpp"
#include "net/select.hpp"
#include "net/websocket.hpp"
#include "protocol/hello.hpp"
#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "protocol/welcome.hpp"
#include "room/room_connection.hpp"
#include "room/room_message.hpp"
#include "stream/pacer.hpp"
#include "stream/picture.hpp"
#include "util/hex.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

using Clock = std::chrono::steady_clock;
using net::WsMessage;
using Kind = WsMessage::Kind;
namespace asio = net::asio;

constexpr std::string_view channel_label = "veskos-remote";

// One thing the event loop reacts to; monostate is a wait that lost its round.
struct RoomRead {
  bool failed = false;
  WsMessage message;
};
struct ReadLimit {};
struct FromPeer {
  std::optional<PeerEvent> event;  // nothing: the event channel is closed
};
struct PeerFinished {};
struct Picture {
  std::optional<EncodedPicture> picture;  // nothing: the worker has ended
};
struct StatsDue {};
struct KeepaliveDue {};
struct LocalStop {};
using Event = std::variant<std::monostate, RoomRead, ReadLimit, FromPeer, PeerFinished, Picture,
                           StatsDue, KeepaliveDue, LocalStop>;

// The waits are free functions taking what they watch; see net/select.hpp.
net::awaitable<Event> wait_room(net::WebSocket& ws) {
  Result<WsMessage> message = co_await ws.next();
  if (!message && co_await net::cancelled()) co_return Event{};
  RoomRead read;
  if (message) {
    read.message = std::move(*message);
  } else {
    read.failed = true;
    read.message.data = message.error();
  }
  Event event{std::move(read)};
  co_return event;
}

net::awaitable<Event> wait_peer_event(PeerEvents& events) {
  auto [ec, event] = co_await events.async_receive(net::use_tuple);
  if (!ec) {
    Event got{FromPeer{std::move(event)}};
    co_return got;
  }
  if (co_await net::cancelled()) co_return Event{};
  Event closed{FromPeer{}};
  co_return closed;
}

// The runner closes `finished` when the task ends; nothing is ever sent on it.
net::awaitable<Event> wait_peer_finished(net::channel<>& finished) {
  auto [ec] = co_await finished.async_receive(net::use_tuple);
  bool lost_the_round =
      ec != asio::experimental::channel_errc::channel_closed && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{PeerFinished{}};
  co_return event;
}

net::awaitable<Event> wait_picture(CaptureHandle& capture) {
  auto picture = co_await latest_picture(capture);
  if (!picture && co_await net::cancelled()) co_return Event{};
  Event event{Picture{std::move(picture)}};
  co_return event;
}

net::awaitable<Event> wait_local_stop(IndicatorHandle::Channel& stops) {
  // A message or the channel's end both mean Stop.
  auto [ec] = co_await stops.async_receive(net::use_tuple);
  bool lost_the_round = ec && co_await net::cancelled();
  Event event = lost_the_round ? Event{} : Event{LocalStop{}};
  co_return event;
}

// Runs one peer task and tells the session how it ended.
net::awaitable<void> run_peer_task(std::function<net::awaitable<Status>(PeerLink)> run,
                                   PeerLink link) {
  Status ended = co_await run(link);
  if (!ended) {
    PeerEvent last{PeerEvent::Ended{ended.error()}};
    co_await link.events->async_send(net::error_code{}, std::move(last), net::use_tuple);
  }
  link.finished->close();
}

// A session ends with a stop reason (success) or a failure.
struct Stop {
  std::string reason;
};
using Outcome = Result<std::optional<Stop>>;
Outcome go_on() {
  return std::optional<Stop>();
}
Outcome stop_with(std::string reason) {
  return std::optional<Stop>(Stop{std::move(reason)});
}

// Where a contract message came from, and so where its replies go.
enum class Via { Channel, Relay };

struct PeerSlot {
  std::string viewer_jti;
  PeerLink link;
  bool finished = false;
};

class RoomSession {
 public:
  RoomSession(RoomSessionConfig config, Desktop desktop, SetupPeer setup_peer, RoomTimings timings)
      : config_(std::move(config)),
        desktop_(std::move(desktop)),
        setup_peer_(std::move(setup_peer)),
        timings_(timings) {}

  net::awaitable<Status> run();

 private:
  net::awaitable<Result<Stop>> event_loop();
  std::vector<std::function<net::awaitable<Event>()>> sources();
  Clock::time_point read_limit(Clock::time_point round_start) const;
  net::awaitable<Outcome> on_event(Event event);
  net::awaitable<Outcome> on_room(RoomRead read);
  Outcome on_read_limit();
  net::awaitable<Outcome> on_room_message(const std::string& text);
  net::awaitable<Outcome> on_offer(const RoomMessage& offer);
  net::awaitable<Outcome> on_peer_event(std::optional<PeerEvent> event);
  net::awaitable<Outcome> on_peer_finished();
  net::awaitable<Outcome> on_picture(std::optional<EncodedPicture> picture);
  net::awaitable<Outcome> on_keepalive();
  net::awaitable<Outcome> on_data_frame(const RoomMessage& frame);
  net::awaitable<Outcome> on_contract(const std::string& text, Via via);
  net::awaitable<Outcome> on_welcome(const boost::json::value& message, Via via);
  net::awaitable<Status> start_relay();
  net::awaitable<Status> start_pictures(const Welcome& welcome);
  net::awaitable<Status> send_contract(const Json& message, Via via);
  net::awaitable<Status> relay_send_text(const std::string& text);
  net::awaitable<Status> relay_send_picture();
  void to_peer(PeerCommand command);
  bool consent_given() const { return true; }
  std::string hello_text() const;
  net::awaitable<Status> finish(const std::string& reason);
  void drop_peer();

  RoomSessionConfig config_;
  Desktop desktop_;
  SetupPeer setup_peer_;
  RoomTimings timings_;
  ConsentNames names_;
  std::unique_ptr<net::WebSocket> ws_;
  RoomHello hello_;
  std::vector<IceServer> ice_servers_;
  MediaClock clock_{Clock::now()};

  bool room_open_ = true;
  Clock::time_point last_traffic_;
  Clock::time_point round_start_;
  Clock::time_point keepalive_at_;
  Clock::time_point stats_due_;
  std::optional<Clock::time_point> offer_deadline_;
  std::optional<PeerSlot> peer_;
  bool channel_open_ = false;
  bool hello_sent_ = false;
  bool welcome_seen_ = false;

  // The data relay: whether the room has one, the last sender of a data frame, and the
  // viewer once its welcome named it.
  bool relay_ = false;
  bool relay_welcome_seen_ = false;
  std::optional<std::string> relay_sender_;
  std::optional<std::string> relay_viewer_;

  std::optional<CaptureHandle> capture_;
  std::optional<Pacer> pacer_;
  std::unique_ptr<InputState> input_;
  std::optional<IndicatorHandle> indicator_;
  std::minstd_rand random_{std::random_device{}()};
};

net::awaitable<Status> RoomSession::run() {
  if (auto st = check_room_url(config_.url); !st) co_return st;
  std::string connect_url = with_grant(config_.url, config_.pass);
  if (!desktop_.ask_consent(config_.consent, room_consent_names(config_.url, std::nullopt))) {
    log_line("the local person declined the session; nothing was shared");
    co_return Status{};
  }

  auto joined = co_await join_room(connect_url, config_.url, timings_.connect);
  if (!joined) co_return joined.failure();
  ws_ = std::move(*joined);
  auto hello = co_await read_room_hello(*ws_, timings_.hello);
  if (!hello) co_return hello.failure();
  hello_ = std::move(*hello);
  log_line(joined_line(hello_));

  if (config_.consent != ConsentMode::None) {
    names_ = room_consent_names(config_.url, hello_.subject);
    auto indicator = co_await desktop_.open_indicator(indicator_texts(names_));
    if (!indicator) co_return indicator.failure();
    indicator_.emplace(std::move(*indicator));
  }

  ice_servers_ = ice_server_list(hello_, config_.stun);
  Clock::time_point now = Clock::now();
  clock_ = MediaClock(now);
  last_traffic_ = now;
  keepalive_at_ = now + timings_.keepalive;
  stats_due_ = now + timings_.stats;
  relay_ = hello_.data;
  if (relay_) {
    if (auto st = co_await start_relay(); !st) co_return st;
  } else {
    offer_deadline_ = now + timings_.offer;
    log_line("the room relays signaling only; waiting up to 60 s for a WebRTC offer on `" +
             std::string(channel_label) + "` (see TRANSPORT.md)");
  }

  auto stop = co_await event_loop();
  if (!stop) {
    drop_peer();
    co_return stop.failure();
  }
  co_return co_await finish(stop->reason);
}

std::string RoomSession::hello_text() const {
  ScreenSize screen = desktop_.screen_size();
  return hello_json(build_hello(desktop_.host_name, screen.width, screen.height)).dump();
}

net::awaitable<Status> RoomSession::start_relay() {
  if (consent_given() && !hello_sent_) {
    if (auto st = co_await relay_send_text(hello_text()); !st) co_return st;
    hello_sent_ = true;
    log_line("contract hello sent over the room's data relay");
  } else {
    log_line("the room's data relay is up; holding the contract hello until the customer allows");
  }
  if (!config_.jpeg) {
    log_line(
        "the room's data relay caps a frame at 32 KiB and hex doubles it, so live pictures "
        "cannot ride it; pass --jpeg for a static picture");
  }
  co_return Status{};
}

Clock::time_point RoomSession::read_limit(Clock::time_point round_start) const {
  if (peer_) return last_traffic_ + timings_.silence;
  if (offer_deadline_) return *offer_deadline_;
  if (relay_ && !relay_welcome_seen_) return round_start + timings_.relay_welcome;
  return round_start + timings_.silence;
}

std::vector<std::function<net::awaitable<Event>()>> RoomSession::sources() {
  std::vector<std::function<net::awaitable<Event>()>> waits;
  if (room_open_) waits.push_back([this] { return wait_room(*ws_); });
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
      waits.push_back([this] { return wait_picture(*capture_); });
      Clock::time_point stats = stats_due_;
      waits.push_back([stats] { return net::wait_until(stats, Event{StatsDue{}}); });
    }
  }
  Clock::time_point keepalive = keepalive_at_;
  waits.push_back([keepalive] { return net::wait_until(keepalive, Event{KeepaliveDue{}}); });
  if (indicator_) waits.push_back([this] { return wait_local_stop(indicator_->channel()); });
  return waits;
}

net::awaitable<Result<Stop>> RoomSession::event_loop() {
  for (;;) {
    std::vector<Event> ready = co_await net::first_ready(sources(), random_);
    // Every source that finished in this round is handled: a message that arrived as the
    // round ended is not dropped.
    for (std::size_t i = 0; i < ready.size(); ++i) {
      Outcome outcome = co_await on_event(std::move(ready[i]));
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
  if (auto* read = std::get_if<RoomRead>(&event)) co_return co_await on_room(std::move(*read));
  if (std::holds_alternative<ReadLimit>(event)) co_return on_read_limit();
  if (auto* from = std::get_if<FromPeer>(&event))
    co_return co_await on_peer_event(std::move(from->event));
  if (std::holds_alternative<PeerFinished>(event)) co_return co_await on_peer_finished();
  if (auto* picture = std::get_if<Picture>(&event))
    co_return co_await on_picture(std::move(picture->picture));
  if (std::holds_alternative<StatsDue>(event)) {
    if (pacer_ && capture_ && peer_) {
      Json stats = stats_message(pacer_->snapshot(queue_length(*capture_), Clock::now()));
      to_peer({PeerCommand::SendJson{stats.dump()}});
    }
    stats_due_ = Clock::now() + timings_.stats;
    co_return go_on();
  }
  if (std::holds_alternative<KeepaliveDue>(event)) co_return co_await on_keepalive();
  if (std::holds_alternative<LocalStop>(event)) {
    if (peer_) to_peer({PeerCommand::SendJson{stop_message().dump()}});
    co_return stop_with("stop from the local person");
  }
  co_return go_on();
}

Outcome RoomSession::on_read_limit() {
  // Traffic handled earlier in the same round moved the limit on.
  if (last_traffic_ > round_start_) return go_on();
  if (!room_open_) return stop_with("no data-channel traffic for 120 s");
  if (peer_) return stop_with("no traffic for 120 s");
  if (offer_deadline_) {
    log_line(
        "no WebRTC offer within 60 s, so the room carries no data channel for the desktop "
        "contract; exiting");
    return fail("the room did not carry a WebRTC data channel");
  }
  if (relay_ && !relay_welcome_seen_) return stop_with("no contract welcome within 10 s");
  return stop_with("no traffic for 120 s");
}

net::awaitable<Outcome> RoomSession::on_room(RoomRead read) {
  if (read.failed) {
    if (!peer_) co_return fail("read: " + read.message.data);
    log_line("room socket read failed (" + read.message.data +
             "); the data channel carries the session");
    room_open_ = false;
    co_return go_on();
  }
  WsMessage& message = read.message;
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
      // Only the viewer's own candidates reach the peer: another member could otherwise
      // make the agent send checks to addresses of its choosing.
      if (peer_ && (!m.from_jti || *m.from_jti == peer_->viewer_jti)) {
        to_peer({PeerCommand::Signal{m.candidate}});
      }
      co_return go_on();
    case T::Bye:
      co_return stop_with("switch relayed bye");
    case T::Join:
      if (m.from_jti) log_line("peer joined " + *m.from_jti + " (" + m.subject + ")");
      co_return go_on();
    case T::Leave:
      if (m.from_jti) {
        if (m.from_jti == relay_viewer_) relay_viewer_.reset();
        log_line("peer left " + *m.from_jti + " (" + m.subject + ")");
      }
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
    channel_open_ = true;
    std::string label = "`" + std::string(channel_label) + "` open; ";
    if (consent_given() && !hello_sent_) {
      to_peer({PeerCommand::SendJson{hello_text()}});
      hello_sent_ = true;
      log_line(label + "contract hello sent over the data channel");
    } else {
      log_line(label + "holding the contract hello until the customer allows");
    }
  } else if (auto* message = std::get_if<PeerEvent::Message>(&event->value)) {
    if (!decode_utf8(message->bytes)) {
      log_line("data-channel JSON is not UTF-8");
      co_return go_on();
    }
    co_return co_await on_contract(message->bytes, Via::Channel);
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
    events.try_receive([&](net::error_code, PeerEvent event) { buffered = std::move(event); });
    if (!buffered) break;
    Outcome outcome = co_await on_peer_event(std::move(buffered));
    if (!outcome || *outcome) co_return outcome;
  }
  co_return co_await on_peer_event(std::nullopt);
}

net::awaitable<Outcome> RoomSession::on_contract(const std::string& text, Via via) {
  auto json = parse_json(text);
  if (!json) co_return go_on();
  auto type = message_type(*json);
  if (!type) co_return go_on();
  if (*type == "welcome") {
    if (via == Via::Relay || welcome_seen_) co_return go_on();
    co_return co_await on_welcome(*json, via);
  }
  if (*type == "error") co_return Outcome(fail("viewer: " + viewer_error_text(*json)));
  // The relay's viewer may ping or stop before its welcome, but input waits for it: only
  // then is the viewer known.
  bool welcomed = via == Via::Channel ? welcome_seen_ : relay_welcome_seen_ || *type != "input";
  if (!welcomed) co_return go_on();

  Clock::time_point now = Clock::now();
  if (*type == "ack") {
    if (auto seq = ack_seq(*json); seq && pacer_) pacer_->acknowledge(*seq, now);
  } else if (*type == "ping") {
    if (auto st = co_await send_contract(pong_reply(ping_at(*json)), via); !st)
      co_return st.failure();
  } else if (*type == "input") {
    if (!consent_given()) co_return go_on();
    if (!input_) input_ = desktop_.open_input();
    for (const Json& reply : input_->handle(text, now)) {
      if (auto st = co_await send_contract(reply, via); !st) co_return st.failure();
    }
  } else if (*type == "pause") {
    if (capture_) pause(*capture_);
    if (pacer_) pacer_->pause();
  } else if (*type == "resume") {
    if (capture_) resume(*capture_);
    if (pacer_) pacer_->resume(now);
    stats_due_ = now + timings_.stats;
  } else if (*type == "stop") {
    if (auto st = co_await send_contract(stop_message(), via); !st) co_return st.failure();
    co_return stop_with("stop from viewer");
  }
  co_return go_on();
}

net::awaitable<Outcome> RoomSession::on_welcome(const boost::json::value& message, Via via) {
  Welcome welcome = read_welcome_lenient(message);
  if (via == Via::Relay) {
    relay_viewer_ = relay_sender_;
    relay_welcome_seen_ = true;
  } else {
    welcome_seen_ = true;
    if (indicator_) show_connected(*indicator_);
  }
  log_line("session " + welcome.session + " \xE2\x80\x94 viewer quality " +
           std::to_string(welcome.quality) + ", fps " + std::to_string(welcome.fps));
  if (!consent_given()) co_return go_on();
  if (via == Via::Relay) {
    if (config_.jpeg) {
      if (auto st = co_await relay_send_picture(); !st) co_return st.failure();
    }
    if (indicator_) show_connected(*indicator_);
    co_return go_on();
  }
  if (auto st = co_await start_pictures(welcome); !st) co_return st.failure();
  co_return go_on();
}

net::awaitable<Status> RoomSession::start_pictures(const Welcome& welcome) {
  if (config_.jpeg) {
    auto frame = load_fixed_picture(*config_.jpeg, clock_, 1, "data channel");
    if (!frame) co_return frame.failure();
    to_peer({PeerCommand::SendPicture{std::move(*frame)}});
    co_return Status{};
  }
  std::uint32_t fps = picture_rate(welcome.fps);
  std::uint32_t quality = jpeg_quality(welcome.quality);
  auto capture =
      desktop_.start_capture(co_await asio::this_coro::executor, fps, static_cast<int>(quality));
  if (!capture) co_return fail("live capture unavailable: " + capture.error());
  capture_.emplace(std::move(*capture));
  log_line("live capture on the primary monitor at up to " + std::to_string(fps) +
           " fps, JPEG quality " + std::to_string(quality));
  pacer_.emplace(welcome.fps, Clock::now());
  co_return Status{};
}

net::awaitable<Outcome> RoomSession::on_picture(std::optional<EncodedPicture> picture) {
  if (!picture) {
    log_line("capture stopped; the session keeps applying input");
    if (capture_) stop(*capture_);
    capture_.reset();
    pacer_.reset();
    co_return go_on();
  }
  if (!capture_ || !pacer_) co_return go_on();
  Clock::time_point now = Clock::now();
  OfferedPicture offered{picture->captured_at, picture->encode_ms, picture->fingerprint,
                         picture->width,       picture->height,    picture->jpeg.size()};
  PacerDecision decision = pacer_->offer(offered, now);
  if (!decision.sends()) co_return go_on();
  if (decision.action == PacerDecision::Action::AnnounceGeometryAndSend) {
    to_peer({PeerCommand::SendJson{geometry_message(decision.width, decision.height).dump()}});
  }
  to_peer({PeerCommand::SendPicture{
      picture_frame(clock_.seconds(now), decision.sequence, picture->jpeg)}});
  co_return go_on();
}

net::awaitable<Outcome> RoomSession::on_keepalive() {
  if (room_open_) {
    if (auto st = co_await ws_->send_ping(""); !st) {
      log_line("keepalive ping failed: " + st.error());
      co_return stop_with("keepalive ping failed");
    }
  }
  keepalive_at_ = Clock::now() + timings_.keepalive;
  co_return go_on();
}

net::awaitable<Outcome> RoomSession::on_data_frame(const RoomMessage& frame) {
  if (!relay_) co_return go_on();
  // Once the viewer is known, nobody else in the room speaks for it: a third member could
  // otherwise type on the desktop or end the session.
  if (relay_viewer_ && frame.sender != relay_viewer_) co_return go_on();
  relay_sender_ = frame.sender;
  if (frame.encoding != "text" || !frame.payload) co_return go_on();
  auto json = parse_json(*frame.payload);
  if (!json) co_return go_on();
  auto type = message_type(*json);
  if (!type) co_return go_on();
  if (*type == "welcome") {
    if (relay_welcome_seen_ || !relay_sender_) co_return go_on();
    co_return co_await on_welcome(*json, Via::Relay);
  }
  if (*type == "input" || *type == "ping" || *type == "stop" || *type == "error") {
    co_return co_await on_contract(*frame.payload, Via::Relay);
  }
  co_return go_on();
}

net::awaitable<Status> RoomSession::send_contract(const Json& message, Via via) {
  if (via == Via::Relay) co_return co_await relay_send_text(message.dump());
  to_peer({PeerCommand::SendJson{message.dump()}});
  co_return Status{};
}

net::awaitable<Status> RoomSession::relay_send_text(const std::string& text) {
  if (auto st = co_await ws_->send_text(data_frame("text", text, relay_viewer_)); !st) {
    co_return fail("send data: " + st.error());
  }
  co_return Status{};
}

net::awaitable<Status> RoomSession::relay_send_picture() {
  auto frame = load_fixed_picture(*config_.jpeg, clock_, 1, "data relay");
  if (!frame) co_return frame.failure();
  if (auto st = co_await ws_->send_text(data_frame("hex", hex_upper(*frame), relay_viewer_)); !st) {
    co_return fail("send picture: " + st.error());
  }
  log_line("picture seq=1 " + std::to_string(frame->size() - picture_header_size) +
           " bytes over the data relay");
  co_return Status{};
}

void RoomSession::to_peer(PeerCommand command) {
  // Commands are few and the channel is roomy; a peer that stopped reading is ending
  // anyway, and its end reaches the session as an event.
  if (peer_) peer_->link.commands->try_send(net::error_code{}, std::move(command));
}

void RoomSession::drop_peer() {
  if (!peer_) return;
  peer_->link.commands->close();
  peer_->link.events->close();
  peer_.reset();
}

net::awaitable<Status> RoomSession::finish(const std::string& reason) {
  if (input_) input_->release_all();
  if (capture_) stop(*capture_);
  if (indicator_) close_indicator(*indicator_);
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
    co_await ws_->send_text(bye_message());
    co_await ws_->close(1000, "stop");
  }
  log_line(reason);
  co_return Status{};
}

}  // namespace

net::awaitable<Status> room_session(RoomSessionConfig config, Desktop desktop, SetupPeer setup_peer,
                                    RoomTimings timings) {
  RoomSession session(std::move(config), std::move(desktop), std::move(setup_peer), timings);
  co_return co_await session.run();
}

Status run_room_session(const RoomSessionConfig& config) {
  return net::run_on_runtime<void>(
      [&]() { return room_session(config, Desktop::real(), webrtc_peer()); });
}

Status run_help_room_loop(const HelpTicket&, const RoomSessionConfig&) {
  return fail("help sessions are not available in this build");
}

}  // namespace ra
