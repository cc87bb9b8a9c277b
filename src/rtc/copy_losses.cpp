#include "rtc/copy_losses.hpp"

#include <algorithm>

#include "rtc/sctp_chunks.hpp"

namespace ra::rtc {
using namespace sctp_chunks;

void CopyLosses::on_copied(ByteView packet) {
  for_each_chunk(packet, [&](std::uint8_t type, ByteView chunk) {
    if (type != kData || chunk.size() < kDataHeader) return;
    std::uint32_t tsn = read_u32(chunk.data() + 4);
    // A resend of a chunk copied before is already here; one first sent without copies is
    // not followed.
    if (!copied_.empty() && !tsn_after(tsn, copied_.back().tsn)) return;
    copied_.push_back({tsn});
  });
}

CopyLosses::Seen CopyLosses::on_received(ByteView packet) {
  Seen seen;
  for_each_chunk(packet, [&](std::uint8_t type, ByteView chunk) {
    if (type == kSack && chunk.size() >= kSackHeader) on_sack(chunk, seen);
  });
  return seen;
}

void CopyLosses::on_sack(ByteView chunk, Seen& seen) {
  std::uint32_t cumulative = read_u32(chunk.data() + 4);
  std::size_t gaps = read_u16(chunk.data() + 12);
  std::size_t duplicates = read_u16(chunk.data() + 14);
  std::size_t first = kSackHeader + 4 * gaps;
  duplicates = std::min(duplicates, chunk.size() >= first ? (chunk.size() - first) / 4 : 0);
  if (duplicates > 0) peer_reports_ = true;
  for (std::size_t i = 0; i < duplicates; ++i) {
    std::uint32_t tsn = read_u32(chunk.data() + first + 4 * i);
    auto it = std::lower_bound(copied_.begin(), copied_.end(), tsn,
                               [](const Copied& c, std::uint32_t t) { return tsn_after(t, c.tsn); });
    if (it != copied_.end() && it->tsn == tsn) it->reported = true;
  }
  if (last_cumulative_) {
    while (!copied_.empty() && !tsn_after(copied_.front().tsn, *last_cumulative_)) {
      ++seen.copies;
      if (peer_reports_ && !copied_.front().reported) ++seen.lost;
      copied_.pop_front();
    }
  }
  if (!last_cumulative_ || tsn_after(cumulative, *last_cumulative_)) last_cumulative_ = cumulative;
}

}  // namespace ra::rtc
