#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "room/session.hpp"
#include "util/hex.hpp"
#include "util/log.hpp"

namespace ra::room {

net::awaitable<Status> RoomSession::start_relay() {
  if (helping()) {
    if (auto st = co_await tell_pending(Via::Relay); !st) co_return st;
  }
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

}  // namespace ra::room
