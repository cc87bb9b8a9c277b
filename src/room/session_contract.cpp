/*
 * Acts on the viewer's contract messages and moves pictures the other way. A message is parsed,
 * checked against the welcome and consent state, then applied to the capture, the pacer or the
 * desktop input, with replies sent back by the route it came in on. A data channel welcome leads
 * to start_pictures, which for live pictures fills capture_ and pacer_; on_picture then needs
 * both, and acks, pauses and resumes steer them. With a fixed picture both stay empty and those
 * steps do nothing.
 */
#include <boost/json/value.hpp>

#include "protocol/hello.hpp"
#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "protocol/welcome.hpp"
#include "room/session.hpp"
#include "util/log.hpp"

namespace ra::room {

// Text that is not JSON, or has no type, is ignored and the session goes on; so is an unknown
// type, which falls through the chain below.
net::awaitable<Outcome> RoomSession::on_contract(const std::string& text, Via via) {
  auto json = parse_json(text);
  if (!json) co_return go_on();
  auto type = message_type(*json);
  if (!type) co_return go_on();
  if (*type == "welcome") {
    if (via == Via::Relay || welcome_seen_) co_return go_on();
    co_return co_await on_welcome(*json, via);
  }
  // Checked ahead of the welcome test, so a viewer's error ends the session even if no welcome has
  // come.
  if (*type == "error") co_return Outcome(fail("viewer: " + viewer_error_text(*json)));
  // The relay's viewer may ping or stop before its welcome, but input waits for it: only
  // then is the viewer known.
  bool welcomed = via == Via::Channel ? welcome_seen_ : relay_welcome_seen_ || *type != "input";
  // On the data channel everything else waits for the welcome: an early ping is dropped there but
  // answered over the relay.
  if (!welcomed) co_return go_on();

  Clock::time_point now = Clock::now();
  if (*type == "ack") {
    if (auto seq = ack_seq(*json); seq && pacer_) pacer_->acknowledge(*seq, now);
  } else if (*type == "ping") {
    if (auto st = co_await send_contract(pong_reply(ping_at(*json)), via); !st)
      co_return st.failure();
  } else if (*type == "input") {
    // Input before consent is dropped without a reply, and the desktop input is not opened for it.
    if (!consent_given()) co_return go_on();
    if (!input_) input_ = desktop_.open_input();
    if (capture_) note_input(*capture_);
    for (const Json& reply : input_->handle(text, now)) {
      if (auto st = co_await send_contract(reply, via); !st) co_return st.failure();
    }
  } else if (*type == "pause") {
    if (capture_) pause(*capture_);
    if (pacer_) pacer_->pause();
  } else if (*type == "resume") {
    if (capture_) resume(*capture_);
    if (pacer_) pacer_->resume(now);
    // The stats wait starts afresh: with the default of 5 s, a resume at 100 s makes them due at
    // 105 s.
    stats_due_ = now + timings_.stats;
  } else if (*type == "stop") {
    // The reply goes out before the stop is returned; if sending fails, the session ends with that
    // failure instead.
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
  if (!consent_given()) {
    // The customer has not allowed yet: the pictures start after Allow.
    if (via == Via::Channel) pending_capture_ = welcome;
    co_return go_on();
  }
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
  auto live = start_live_capture(desktop_, co_await net::asio::this_coro::executor, welcome);
  if (!live) co_return live.failure();
  // The two are set together here and cleared together in on_picture.
  capture_.emplace(std::move(live->capture));
  pacer_.emplace(std::move(live->pacer));
  co_return Status{};
}

net::awaitable<Outcome> RoomSession::on_picture(std::optional<EncodedPicture> picture) {
  // No picture means the capture has ended. input_ is left alone, so the viewer can still type and
  // click.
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
  // The new size goes ahead of the picture it describes.
  if (decision.action == PacerDecision::Action::AnnounceGeometryAndSend) {
    to_peer({PeerCommand::SendJson{geometry_message(decision.width, decision.height).dump()}});
  }
  to_peer({PeerCommand::SendPicture{
      picture_frame(clock_.seconds(now), decision.sequence, picture->jpeg)}});
  co_return go_on();
}

// Over the data channel success means handed to the peer, not delivered; a relay send is awaited
// and can fail.
net::awaitable<Status> RoomSession::send_contract(const Json& message, Via via) {
  if (via == Via::Relay) co_return co_await relay_send_text(message.dump());
  to_peer({PeerCommand::SendJson{message.dump()}});
  co_return Status{};
}

std::string RoomSession::hello_text() const {
  ScreenSize screen = desktop_.screen_size();
  return hello_json(build_hello(desktop_.host_name, screen.width, screen.height)).dump();
}

}  // namespace ra::room
