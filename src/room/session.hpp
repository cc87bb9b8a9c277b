#pragma once

// The room session's state and steps, shared by the files that implement it: the room loop
// (room_session.cpp), carrying the viewer contract (viewer_contract.cpp), the data relay
// (data_relay.cpp) and joining a help room (help_join.cpp). The help flow's own states are
// in help_flow.hpp.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "contract/outcome.hpp"
#include "net/interrupt.hpp"
#include "net/websocket.hpp"
#include "room/help_flow.hpp"
#include "room/room_hello.hpp"
#include "room/room_message.hpp"
#include "room/room_session.hpp"
#include "room/session_events.hpp"

namespace ra::room {

using Clock = std::chrono::steady_clock;

// Where a contract message came from, and so where its replies go.
enum class Via { Channel, Relay };

struct PeerSlot {
  std::string viewer_jti;
  PeerLink link;
  bool finished = false;
};

// The room's data relay: its contract, the last sender of a data frame, the viewer once its
// welcome named it, and whether that viewer has left the room.
struct RelayState {
  contract::Contract contract;
  std::optional<std::string> sender;
  std::optional<std::string> viewer;
  bool viewer_left = false;
};

// Whose messages the session takes: anyone's until it knows its viewer, then the viewer's
// and those the switch sends itself (no sender); another member could otherwise make the agent
// type on the desktop, end the session or send checks to addresses of its choosing.
bool from_viewer(const std::optional<std::string>& sender, const std::optional<std::string>& viewer);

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
  net::awaitable<Result<bool>> join(const std::string& connect_url);
  net::awaitable<Result<Stop>> event_loop();
  std::vector<std::function<net::awaitable<Event>()>> sources();
  Clock::time_point read_limit(Clock::time_point round_start) const;
  // The viewer can only welcome once it has our contract hello; in a help session that waits
  // for Allow, however long the customer takes over it.
  bool awaiting_relay_welcome() const {
    return relay_ && relay_->contract.hello_sent() && !relay_->contract.welcomed();
  }
  net::awaitable<Outcome> on_event(Event event);
  net::awaitable<Outcome> on_room(net::SocketRead read);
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

  // Carrying the viewer contract.
  contract::Options contract_options() const;
  net::awaitable<Outcome> perform(contract::Actions actions, Via via);
  net::awaitable<Outcome> on_channel_open();
  net::awaitable<Outcome> on_picture(std::optional<EncodedPicture> picture);
  net::awaitable<Status> start_pictures(const contract::StartPictures& start, Via via);
  net::awaitable<Status> switch_monitor(const contract::StartPictures& start, Via via);
  net::awaitable<Outcome> on_control(bool allowed);
  net::awaitable<Outcome> on_monitors_due();
  bool watches_monitors() const {
    return channel_->watches_monitors() || (relay_ && relay_->contract.watches_monitors());
  }
  InputState& input();
  net::awaitable<Status> send_contract(const std::string& text, Via via);
  contract::Contract& contract_of(Via via) { return via == Via::Relay ? relay_->contract : *channel_; }

  // The room's data relay.
  net::awaitable<Status> start_relay();
  net::awaitable<Outcome> on_data_frame(const RoomMessage& frame);
  net::awaitable<Status> relay_send_text(const std::string& text);
  net::awaitable<Status> relay_send_picture();

  // The customer-help flow.
  net::awaitable<Result<bool>> help_join(const std::string& connect_url);
  net::awaitable<Result<bool>> help_hello();
  net::awaitable<Outcome> on_house_joined(const std::optional<std::string>& name);
  net::awaitable<Outcome> on_house_present();
  net::awaitable<Outcome> on_cancel();
  net::awaitable<Outcome> on_allow_answer(bool allow);
  net::awaitable<Outcome> on_allowed();

  RoomSessionConfig config_;
  Desktop desktop_;
  SetupPeer setup_peer_;
  RoomTimings timings_;
  std::unique_ptr<net::WebSocket> ws_;
  RoomHello hello_;
  std::vector<IceServer> ice_servers_;

  bool room_open_ = true;
  Clock::time_point last_traffic_;
  Clock::time_point round_start_;
  Clock::time_point keepalive_at_;
  Clock::time_point monitors_due_;
  std::optional<Clock::time_point> offer_deadline_;
  std::optional<PeerSlot> peer_;
  // The contract over the data channel, and over the room's data relay where it has one.
  std::optional<contract::Contract> channel_;
  std::optional<RelayState> relay_;

  std::optional<CaptureHandle> capture_;
  std::unique_ptr<InputState> input_;
  std::optional<IndicatorHandle> indicator_;
  // Ctrl+C and SIGTERM, heard while the session can end in order (see run()).
  std::optional<net::Interrupts> interrupts_;
  std::optional<HelpFlow> help_;

  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace ra::room
