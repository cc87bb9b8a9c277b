#include "rtc/held_messages.hpp"

#include "rtc/sctp_chunks.hpp"

namespace ra::rtc {
namespace {

using namespace sctp_chunks;

constexpr std::uint8_t kUnordered = 0x04;
constexpr std::uint8_t kBeginning = 0x02;
constexpr std::uint8_t kEnding = 0x01;
// Far more than a peer has in flight; past this, later arrivals are not tracked.
constexpr std::size_t kMostBeyond = 4096;

}  // namespace

bool HeldMessages::SerialLess::operator()(std::uint32_t a, std::uint32_t b) const {
  return tsn_after(b, a);
}

void HeldMessages::on_packet(ByteView packet) {
  for_each_chunk(packet, [&](std::uint8_t type, ByteView chunk) {
    std::size_t length = read_u16(chunk.data() + 2);
    if (type == kData && length >= kDataHeader) {
      on_data(chunk.subspan(0, length));
    } else if (type == kForwardTsn && chunk.size() >= 8) {
      // The peer gave up on what lies before this (partial reliability): nothing waits for it.
      std::uint32_t skipped_to = read_u32(chunk.data() + 4);
      if (!cumulative_ || tsn_after(skipped_to, *cumulative_)) advance_to(skipped_to);
    }
  });
}

void HeldMessages::on_data(ByteView chunk) {
  std::uint32_t tsn = read_u32(chunk.data() + 4);
  std::uint8_t flags = chunk[1];
  // The first DATA seen starts the count. Had the one before it been lost, what follows it is
  // not seen as held: a miss, never a false report.
  if (!cumulative_) cumulative_ = tsn - 1;
  if (!tsn_after(tsn, *cumulative_)) return;
  if (tsn == *cumulative_ + 1) {
    advance_to(tsn);
    return;
  }
  if (beyond_.size() >= kMostBeyond || !beyond_.insert(tsn).second) return;
  bool whole = (flags & kBeginning) && (flags & kEnding);
  if (!whole || (flags & kUnordered)) return;
  held_.push_back(SctpMessage{read_u16(chunk.data() + 8), read_u32(chunk.data() + 12),
                              Bytes(chunk.begin() + kDataHeader, chunk.end())});
}

void HeldMessages::advance_to(std::uint32_t cumulative) {
  cumulative_ = cumulative;
  while (!beyond_.empty() && !tsn_after(*beyond_.begin(), *cumulative_)) {
    beyond_.erase(beyond_.begin());
  }
  while (!beyond_.empty() && *beyond_.begin() == *cumulative_ + 1) {
    cumulative_ = *beyond_.begin();
    beyond_.erase(beyond_.begin());
  }
}

std::optional<SctpMessage> HeldMessages::poll() {
  if (held_.empty()) return std::nullopt;
  SctpMessage m = std::move(held_.front());
  held_.pop_front();
  return m;
}

}  // namespace ra::rtc
