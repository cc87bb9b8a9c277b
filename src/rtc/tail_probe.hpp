#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "rtc/bytes.hpp"
#include "rtc/time.hpp"

namespace ra::rtc {

// Loss at the tail of a flight, for SCTP. usrsctp retransmits early only after three
// acknowledgements have reported a chunk missing; when the last packets of a picture are lost
// (as when a burst overflows the viewer's receive buffer) no later packet brings those reports,
// and the data waits for the retransmission timeout, at least 200 ms, which also cuts the
// window to one packet. Like TCP's tail loss probe (RFC 8985), after two round trips with data
// outstanding and nothing heard we send the last data packets again: whatever of them was lost
// arrives, and the acknowledgements they draw report any earlier hole often enough for a fast
// retransmit. To the peer a probe is a duplicate, as a network may make.
//
// Round trips are timed here on the owner's clock, from a DATA packet to the acknowledgement
// that covers it (usrsctp times its own on the wall clock, out of reach).
class TailProbe {
 public:
  // `round_trip`, measured on the path beneath, stands in until data has been timed.
  explicit TailProbe(std::optional<Duration> round_trip = std::nullopt);

  // What a packet of usrsctp's carried.
  struct Sent {
    // Payload bytes of the DATA chunks sent for the first time, and their number.
    std::size_t fresh_bytes = 0;
    std::size_t fresh_chunks = 0;
    // DATA chunks sent again, each counted at its first resend only.
    std::size_t resent_chunks = 0;
    // All its DATA chunks, new or not.
    std::size_t data_chunks = 0;
  };
  Sent on_sent(Instant now, ByteView packet);
  void on_received(Instant now, ByteView packet);

  // When the probe is due if data is still outstanding then; none before any data went out,
  // and none again until the peer acknowledges data it had not.
  std::optional<Instant> deadline() const;
  // The packets to send again now (their DATA chunks only, checksummed anew).
  std::vector<Bytes> take();

  std::optional<Duration> smoothed_round_trip() const { return smoothed_; }
  // The shortest round trip timed lately: the path's own, without the queues that data of
  // ours built up on it.
  std::optional<Duration> least_round_trip() const { return least_; }

 private:
  void forget_if_timed(std::uint32_t tsn);

  struct Timed {
    std::uint32_t tsn;
    Instant sent;
  };

  std::optional<Duration> smoothed_;
  std::optional<Duration> least_;
  Instant least_at_{};
  std::optional<Timed> timed_;
  std::optional<std::uint32_t> highest_sent_;
  std::optional<std::uint32_t> highest_resent_;
  std::optional<std::uint32_t> acked_;
  std::deque<Bytes> last_;
  Instant last_heard_{};
  Instant last_sent_{};
  bool probed_ = false;
};

}  // namespace ra::rtc
