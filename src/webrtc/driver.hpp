#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "turn/frame.hpp"
#include "webrtc/peer_state.hpp"
#include "webrtc/peer_wait.hpp"

namespace ra::webrtc {

// Without a "veskos-remote" channel by then the viewer is not coming.
inline constexpr auto kOpenLimit = std::chrono::seconds(15);
// The STUN phase waits this long after its last request for the answers.
inline constexpr auto kStunWait = std::chrono::seconds(2);
// After Close, how long queued JSON (the final stop) may take to reach the viewer. The
// session waits 2 s for the peer task, so this ends first.
inline constexpr auto kCloseLinger = std::chrono::milliseconds(1500);

inline constexpr std::size_t kMainReceiveBuffer = 2000;

// The one driver of a peer's stack: its datagrams and timers, the relay, the session's
// data channel and the commands of the room session.
class PeerDriver {
 public:
  PeerDriver(Peer& peer, PeerLink link);

  net::awaitable<Status> run();

  // For the flush: what it writes through.
  rtc::Stack& stack() { return *peer_.stack; }
  Instant now() { return peer_.clock->now(); }
  SessionChannel& channel() { return peer_.channel; }
  net::awaitable<Status> drain();

 private:
  // Start and the server-reflexive phase (driver_start.cpp).
  void log_skipped_relays() const;
  net::awaitable<Status> send_binding_requests();
  bool in_stun_phase() const { return !stun_pending_.empty(); }
  // True when the datagram belongs to the phase: an answer, or anything else its servers send.
  bool from_stun_server(const DatagramIn& in) const;
  net::awaitable<Status> on_binding_answer(std::span<const std::uint8_t> bytes);
  void end_stun_phase_if_due();
  void end_stun_phase();

  // Inputs and outputs of the stack (driver_io.cpp).
  net::awaitable<Status> on_timer();
  net::awaitable<Status> on_datagram(const DatagramIn& in);
  net::awaitable<Status> on_relay_frame(RelayFrameIn in);
  net::awaitable<Status> feed_backlog();
  Status input_relayed(const turn::RelayDatagram& datagram);
  net::awaitable<Status> transmit(rtc::Transmit transmit);
  net::awaitable<Status> on_stack_event(rtc::Event event);
  net::awaitable<Status> on_channel_data(rtc::ChannelData data);
  net::awaitable<Status> on_data_ahead(rtc::ChannelDataAhead data);
  net::awaitable<Status> send_event(PeerEvent event);

  // Commands and the data channel (driver_commands.cpp).
  net::awaitable<Status> on_command(PeerCommand command);
  net::awaitable<Status> on_signal(const std::string& text);
  Status queue_message(ChunkKind kind, std::span<const std::uint8_t> bytes);
  net::awaitable<Status> flush_pass(std::size_t limit);
  net::awaitable<Status> close();

  // The main loop (driver_loop.cpp).
  net::awaitable<Status> main_loop();
  // A timer, datagram or relay frame; commands are the loop's own.
  net::awaitable<Status> on_network(Wakeup& woke);
  net::awaitable<Status> refresh_if_due();
  WaitSources sources(bool with_commands);

  Peer& peer_;
  PeerLink link_;
  CommandInbox inbox_;
  Instant timer_;
  std::optional<rtc::Endpoint> relayed_;
  // The server-reflexive phase: the STUN requests still unanswered, and when it gives up on
  // them. It runs beside the main loop, so that the viewer is heard from the start.
  std::map<rtc::TransactionId, udp::endpoint> stun_pending_;
  Instant stun_until_;
  // Counted from the end of the phase.
  Instant open_deadline_ = Instant::max();
  std::array<std::uint8_t, kMainReceiveBuffer> buffer_{};
  // The last flush stopped at its share with more to write: the next wait must not block.
  bool more_to_write_ = false;
  // Close was handled: the task ends after its linger, and tells the session nothing more.
  bool closing_ = false;
  bool consent_expired_ = false;
  bool ended_ = false;
};

}  // namespace ra::webrtc
