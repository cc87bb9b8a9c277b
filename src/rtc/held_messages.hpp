#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>

#include "rtc/bytes.hpp"
#include "rtc/sctp_message.hpp"

namespace ra::rtc {

// The peer's ordered messages that arrive whole while an earlier DATA chunk is still missing.
// SCTP delivers them only after the missing one, which a browser resends on its own timer (a
// few hundred milliseconds); a reader that can act on a message out of turn, as on a
// cumulative acknowledgement, may take them from here at once. Every one of them comes again
// in order through the association.
class HeldMessages {
 public:
  // Reads the DATA and FORWARD-TSN chunks of one SCTP packet from the peer.
  void on_packet(ByteView packet);
  std::optional<SctpMessage> poll();

 private:
  // TSN order; the TSNs kept are never half the number space apart.
  struct SerialLess {
    bool operator()(std::uint32_t a, std::uint32_t b) const;
  };
  // One DATA chunk, without its padding.
  void on_data(ByteView chunk);
  void advance_to(std::uint32_t cumulative);

  // Every TSN up to this one has arrived; none is known before the peer's first DATA.
  std::optional<std::uint32_t> cumulative_;
  std::set<std::uint32_t, SerialLess> beyond_;
  std::deque<SctpMessage> held_;
};

}  // namespace ra::rtc
