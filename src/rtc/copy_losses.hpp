#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "rtc/bytes.hpp"

namespace ra::rtc {

// The losses that copies of our data packets hide. A chunk sent twice, one copy right after
// the other, is lost to usrsctp only when both copies are, so while copies go usrsctp sees
// almost no loss and the path's own goes unseen. The peer, though, reports every DATA chunk
// it receives again as a duplicate TSN in its next SACK (RFC 9260, 3.3.4), and answers a
// packet of nothing but duplicates with a SACK at once (6.2): a copied chunk acknowledged
// without such a report reached the peer only once, so one of its copies, or the SACK that
// would have reported it, was lost.
class CopyLosses {
 public:
  // A packet of ours went twice.
  void on_copied(ByteView packet);

  struct Seen {
    // Copied chunks acknowledged with at least one SACK since, and how many of them the peer
    // did not report twice.
    std::size_t copies = 0;
    std::size_t lost = 0;
  };
  // Reads the SACKs of a packet from the peer.
  Seen on_received(ByteView packet);

 private:
  struct Copied {
    std::uint32_t tsn;
    bool reported = false;
  };
  void on_sack(ByteView chunk, Seen& seen);

  // In TSN order, each once.
  std::deque<Copied> copied_;
  // The cumulative TSN of the last SACK: a chunk it covered has had a SACK since to report
  // its duplicate in, whatever the peer's order of acknowledging and reporting.
  std::optional<std::uint32_t> last_cumulative_;
  // A peer that never reports duplicates tells nothing by their absence.
  bool peer_reports_ = false;
};

}  // namespace ra::rtc
