#include "rtc/held_messages.hpp"

namespace ra::rtc {
namespace {

constexpr std::size_t kCommonHeader = 12;
constexpr std::size_t kDataHeader = 16;
constexpr std::uint8_t kData = 0;
constexpr std::uint8_t kForwardTsn = 192;
constexpr std::uint8_t kUnordered = 0x04;
constexpr std::uint8_t kBeginning = 0x02;
constexpr std::uint8_t kEnding = 0x01;
// Far more than a peer has in flight; past this, later arrivals are not tracked.
constexpr std::size_t kMostBeyond = 4096;

bool serial_after(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b) > 0;
}

}  // namespace

void HeldMessages::on_packet(ByteView packet) {
  std::size_t at = kCommonHeader;
  while (packet.size() >= at + 4) {
    const std::uint8_t* chunk = packet.data() + at;
    std::size_t length = read_u16(chunk + 2);
    if (length < 4 || packet.size() < at + length) return;
    if (chunk[0] == kData && length >= kDataHeader) {
      on_data(read_u32(chunk + 4), chunk[1], packet.subspan(at, length));
    } else if (chunk[0] == kForwardTsn && length >= 8) {
      // The peer gave up on what lies before this (partial reliability): nothing waits for it.
      std::uint32_t skipped_to = read_u32(chunk + 4);
      if (!cumulative_ || serial_after(skipped_to, *cumulative_)) advance_to(skipped_to);
    }
    at += (length + 3) & ~std::size_t{3};
  }
}

void HeldMessages::on_data(std::uint32_t tsn, std::uint8_t flags, ByteView chunk) {
  // The first DATA seen starts the count. Had the one before it been lost, what follows it is
  // not seen as held: a miss, never a false report.
  if (!cumulative_) cumulative_ = tsn - 1;
  if (!serial_after(tsn, *cumulative_)) return;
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
  while (!beyond_.empty() && !serial_after(*beyond_.begin(), *cumulative_)) {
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
