// The room's data relay: the contract wrapped in the room's "data" messages.
#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "room/session.hpp"
#include "util/hex.hpp"
#include "util/log.hpp"

namespace ra::room {
namespace {

// Text that is not JSON, or has no text "type", simply counts as no welcome.
bool is_welcome(const std::string& payload) {
  auto json = parse_json(payload);
  return json && message_type(*json) == "welcome";
}

}  // namespace

net::awaitable<Status> RoomSession::start_relay() {
  contract::Actions actions = relay_->contract.open();
  Outcome outcome = co_await perform(std::move(actions), Via::Relay);
  if (!outcome) co_return outcome.failure();
  // The contract may hold its hello back, so it is asked only after its opening actions have been
  // performed.
  if (relay_->contract.hello_sent()) {
    log_line("contract hello sent over the room's data relay");
  } else {
    log_line("the room's data relay is up; holding the contract hello until the customer allows");
  }
  // Just a hint in the log: without a picture the relay still starts and carries the text
  // messages.
  if (!config_.jpeg) {
    log_line(
        "the room's data relay caps a frame at 32 KiB and hex doubles it, so live pictures "
        "cannot ride it; pass --jpeg for a static picture");
  }
  co_return Status{};
}

net::awaitable<Outcome> RoomSession::on_data_frame(const RoomMessage& frame) {
  // Once its viewer has left, nobody else speaks for it.
  if (!relay_ || relay_->viewer_left) co_return go_on();
  if (!from_viewer(frame.sender, relay_->viewer)) co_return go_on();
  // Stored before the encoding is looked at, so a frame that is dropped below still updates the
  // sender.
  relay_->sender = frame.sender;
  if (frame.encoding != "text" || !frame.payload) co_return go_on();
  // The welcome names the viewer: one without a sender cannot be taken.
  if (!relay_->sender && !relay_->contract.welcomed() && is_welcome(*frame.payload)) {
    // The contract never sees this welcome and stays unwelcomed, so a later one with a sender can
    // still be taken.
    co_return go_on();
  }
  co_return co_await perform(relay_->contract.viewer_message(*frame.payload, Clock::now()),
                             Via::Relay);
}

net::awaitable<Status> RoomSession::relay_send_text(const std::string& text) {
  if (auto st = co_await ws_->send_text(data_frame("text", text, relay_->viewer)); !st) {
    co_return fail("send data: " + st.error());
  }
  co_return Status{};
}

net::awaitable<Status> RoomSession::relay_send_picture() {
  // Dereferences config_.jpeg, so callers must check that a picture was given. The 1 is the
  // sequence number the log line below repeats.
  auto frame = load_fixed_picture(*config_.jpeg, relay_->contract.clock(), 1, "data relay");
  if (!frame) co_return frame.failure();
  // Hex takes two characters a byte: a frame of 10000 bytes travels as 20000 characters.
  if (auto st = co_await ws_->send_text(data_frame("hex", hex_upper(*frame), relay_->viewer)); !st) {
    co_return fail("send picture: " + st.error());
  }
  // The size logged is that of the picture alone, without its header and before hex doubles it.
  log_line("picture seq=1 " + std::to_string(frame->size() - picture_header_size) +
           " bytes over the data relay");
  co_return Status{};
}

}  // namespace ra::room
