#pragma once

// The room session's state and steps, shared by the files that implement it: the event loop
// (room_session.cpp), the desktop contract (session_contract.cpp), the data relay
// (data_relay.cpp) and the customer-help additions (help_room.cpp).

#include <boost/json/fwd.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "net/interrupt.hpp"
#include "net/websocket.hpp"
#include "protocol/json.hpp"
#include "protocol/records.hpp"
#include "room/room_hello.hpp"
#include "room/room_message.hpp"
#include "room/room_session.hpp"
#include "room/session_events.hpp"
#include "stream/pacer.hpp"
#include "stream/picture.hpp"

namespace ra::room {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view channel_label = "veskos-remote";
inline constexpr std::string_view one_use_text =
    "This code can only be used once. Open the app again for a new code.";

// A session ends with a stop reason (success) or a failure.
struct Stop {
  std::string reason;
};
using Outcome = Result<std::optional<Stop>>;
inline Outcome go_on() {
  return std::optional<Stop>();
}
inline Outcome stop_with(std::string reason) {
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
  // The loop and the room.
  net::awaitable<Result<Stop>> event_loop();
  std::vector<std::function<net::awaitable<Event>()>> sources();
  Clock::time_point read_limit(Clock::time_point round_start) const;
  // The viewer can only welcome once it has our contract hello; in a help session that waits
  // for Allow, however long the customer takes over it.
  bool awaiting_relay_welcome() const { return relay_ && hello_sent_ && !relay_welcome_seen_; }
  net::awaitable<Outcome> on_event(Event event);
  net::awaitable<Outcome> on_room(RoomRead read);
  Outcome on_read_limit();
  net::awaitable<Outcome> on_room_message(const std::string& text);
  net::awaitable<Outcome> on_offer(const RoomMessage& offer);
  net::awaitable<Outcome> on_peer_event(std::optional<PeerEvent> event);
  net::awaitable<Outcome> on_peer_finished();
  net::awaitable<Outcome> on_keepalive();
  net::awaitable<Outcome> on_local_stop();
  void to_peer(PeerCommand command);
  net::awaitable<Status> finish(const std::string& reason);
  void close_windows();
  void drop_peer();

  // The desktop contract with the viewer.
  net::awaitable<Outcome> on_contract(const std::string& text, Via via);
  net::awaitable<Outcome> on_welcome(const boost::json::value& message, Via via);
  net::awaitable<Status> start_pictures(const Welcome& welcome);
  net::awaitable<Outcome> on_picture(std::optional<EncodedPicture> picture);
  net::awaitable<Status> send_contract(const Json& message, Via via);
  std::string hello_text() const;

  // The room's data relay.
  net::awaitable<Status> start_relay();
  net::awaitable<Outcome> on_data_frame(const RoomMessage& frame);
  net::awaitable<Status> relay_send_text(const std::string& text);
  net::awaitable<Status> relay_send_picture();

  // The customer-help flow.
  bool helping() const { return config_.help.has_value(); }
  bool consent_given() const { return !helping() || allowed_; }
  net::awaitable<Result<bool>> help_join(const std::string& connect_url);
  net::awaitable<Result<bool>> help_hello();
  void close_code_window();
  net::awaitable<Status> tell_pending(Via via);
  net::awaitable<Outcome> on_house_joined(const RoomMessage& join);
  net::awaitable<Outcome> on_house_present();
  Outcome on_house_left();
  Outcome on_cancel();
  net::awaitable<Outcome> on_allow_answer(bool allow);
  Status help_ending(const std::string& reason);

  RoomSessionConfig config_;
  Desktop desktop_;
  SetupPeer setup_peer_;
  RoomTimings timings_;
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
  std::optional<Welcome> pending_capture_;  // a welcome heard before the customer allowed
  std::unique_ptr<InputState> input_;
  std::optional<IndicatorHandle> indicator_;
  // Ctrl+C and SIGTERM, heard while the session can end in order (see run()).
  std::optional<net::Interrupts> interrupts_;

  // The customer-help flow: its windows, the House's name and the customer's answers.
  std::optional<HelpCodeHandle> code_window_;
  std::optional<AllowHandle> allow_window_;
  std::optional<std::string> house_name_;
  bool told_pending_ = false;
  bool allowed_ = false;
  bool denied_ = false;
  bool cancelled_ = false;

  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace ra::room
