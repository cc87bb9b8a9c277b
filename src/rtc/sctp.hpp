#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "rtc/bytes.hpp"
#include "rtc/copy_losses.hpp"
#include "rtc/held_messages.hpp"
#include "rtc/loss_cover.hpp"
#include "rtc/result.hpp"
#include "rtc/sctp_message.hpp"
#include "rtc/tail_probe.hpp"
#include "rtc/time.hpp"

struct socket;

namespace ra::rtc {

// How a message is delivered: in order or not, and how hard SCTP tries (RFC 8831 section 6.4).
struct SctpSendOptions {
  bool ordered = true;
  enum class Limit { none, retransmits, lifetime_ms } limit = Limit::none;
  std::uint32_t limit_value = 0;
};

enum class SctpSend { accepted, refused };

// One SCTP association over the packets the owner carries inside DTLS, on usrsctp without
// threads. usrsctp keeps its state per process; associations find their packets by address.
class Sctp {
 public:
  Sctp();
  ~Sctp();
  Sctp(const Sctp&) = delete;
  Sctp& operator=(const Sctp&) = delete;

  // Both sides connect; SCTP resolves the simultaneous open. `round_trip`, measured on the
  // path beneath (ICE), times the handshake's retransmissions.
  Status connect(Instant now, std::uint16_t local_port, std::uint16_t remote_port,
                 std::optional<Duration> round_trip = std::nullopt);
  void handle_packet(Instant now, ByteView packet);
  void handle_timeout(Instant now);
  // Brings usrsctp's timers up to `now` before a send: a timer started on a clock left
  // behind by the slow tick would fire as soon as the clock caught up.
  void advance(Instant now);

  Result<SctpSend> send(std::uint16_t stream, std::uint32_t ppid, ByteView bytes,
                        const SctpSendOptions& options);
  // Whether data may be added now without more in flight than the path's window (below).
  bool room_to_send() const;
  // Resets our outgoing side of the stream.
  Status reset_stream(std::uint16_t stream);

  std::optional<Bytes> poll_packet();
  std::optional<SctpMessage> poll_message();
  // Whole messages that came ahead of a missing chunk (see HeldMessages); each is polled
  // again from poll_message() in its turn.
  std::optional<SctpMessage> poll_held() { return held_.poll(); }
  // Streams the peer has reset (incoming), and our own resets that have completed (outgoing).
  std::optional<std::uint16_t> poll_incoming_reset();
  std::optional<std::uint16_t> poll_outgoing_reset();

  bool established() const { return established_; }
  bool lost() const { return lost_; }
  std::optional<Instant> deadline() const;

  // Called by usrsctp's output hook.
  void queue_packet(const void* data, std::size_t length);

 private:
  void read_all();
  void handle_notification(const Bytes& bytes);
  // DATA chunks sent and not yet acknowledged; none before the association exists.
  std::optional<std::uint32_t> unacked_chunks() const;
  bool data_in_flight() const;
  void probe_tail();
  // Picks the next tick after anything that may have sent, received or started a timer.
  void schedule();

  struct socket* socket_ = nullptr;
  bool connected_ = false;
  bool established_ = false;
  bool lost_ = false;
  Bytes partial_;
  bool partial_too_big_ = false;
  Bytes notification_;
  // usrsctp's packets, and ours: tail probes and copies, which go first.
  std::deque<Bytes> packets_;
  std::deque<Bytes> ours_;
  std::deque<SctpMessage> messages_;
  std::deque<std::uint16_t> incoming_resets_;
  std::deque<std::uint16_t> outgoing_resets_;
  Instant now_{};
  Instant last_traffic_{};
  std::optional<Instant> next_tick_;
  TailProbe probe_;
  LossCover cover_;
  CopyLosses copy_losses_;
  HeldMessages held_;
  // Bytes of messages usrsctp has taken but not yet sent, as far as we can tell: counted
  // down as their chunks leave, and zeroed when usrsctp says it has nothing left to send.
  std::size_t unsent_ = 0;
};

}  // namespace ra::rtc
