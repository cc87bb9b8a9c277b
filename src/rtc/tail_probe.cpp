#include "rtc/tail_probe.hpp"

#include <usrsctp.h>

#include <algorithm>
#include <cstring>

#include "rtc/sctp_chunks.hpp"

namespace ra::rtc {
namespace {

using namespace sctp_chunks;
// Three: when the first of them was lost too, the other two draw the reports of an earlier
// hole that, with the one already made, reach usrsctp's fast-retransmit threshold.
constexpr std::size_t kProbePackets = 3;
// Below this a probe would race the peer's own scheduling rather than loss.
constexpr Duration kShortestProbe = milliseconds(20);

// How long the least round trip stands unless a shorter one comes: a path that has become
// longer (a relay taking over, a new route) is seen for what it is after this.
constexpr Duration kLeastKeptFor = seconds(10);

}  // namespace

TailProbe::TailProbe(std::optional<Duration> round_trip) : smoothed_(round_trip) {}

TailProbe::Sent TailProbe::on_sent(Instant now, ByteView packet) {
  Sent sent;
  if (packet.size() < kCommonHeader) return sent;
  Bytes data(packet.begin(), packet.begin() + kCommonHeader);
  std::optional<std::uint32_t> highest;
  for_each_chunk(packet, [&](std::uint8_t type, ByteView chunk) {
    if (type != kData || chunk.size() < kDataHeader) return;
    std::uint32_t tsn = read_u32(chunk.data() + 4);
    ++sent.data_chunks;
    if (!highest_sent_ || tsn_after(tsn, *highest_sent_)) {
      sent.fresh_bytes +=
          std::max<std::size_t>(read_u16(chunk.data() + 2), kDataHeader) - kDataHeader;
      ++sent.fresh_chunks;
    } else {
      forget_if_timed(tsn);
      // Resends go in TSN order; one that does not pass the last one counted goes yet again.
      if (!highest_resent_ || tsn_after(tsn, *highest_resent_)) {
        highest_resent_ = tsn;
        ++sent.resent_chunks;
      }
    }
    if (!highest || tsn_after(tsn, *highest)) highest = tsn;
    data.insert(data.end(), chunk.begin(), chunk.end());
  });
  if (!highest) return sent;
  last_sent_ = now;
  if (sent.fresh_chunks > 0 && !timed_) timed_ = Timed{*highest, now};
  if (!highest_sent_ || tsn_after(*highest, *highest_sent_)) highest_sent_ = highest;
  last_.push_back(std::move(data));
  if (last_.size() > kProbePackets) last_.pop_front();
  return sent;
}

void TailProbe::forget_if_timed(std::uint32_t tsn) {
  // Karn: once the timed chunk has gone twice, its acknowledgement may be for either copy.
  if (timed_ && tsn == timed_->tsn) timed_.reset();
}

void TailProbe::on_received(Instant now, ByteView packet) {
  last_heard_ = now;
  for_each_chunk(packet, [&](std::uint8_t type, ByteView chunk) {
    if (type != kSack || chunk.size() < 8) return;
    std::uint32_t acked = read_u32(chunk.data() + 4);
    // One probe per stall: the acknowledgements the probe itself draws do not arm another,
    // only data newly acknowledged does.
    if (!acked_ || tsn_after(acked, *acked_)) {
      acked_ = acked;
      probed_ = false;
    }
    if (!timed_ || tsn_after(timed_->tsn, acked)) return;
    Duration sample = now - timed_->sent;
    // RFC 6298's smoothing; the variation is left out, the probe waits two round trips.
    smoothed_ = smoothed_ ? (*smoothed_ * 7 + sample) / 8 : sample;
    if (!least_ || sample <= *least_ || now - least_at_ > kLeastKeptFor) {
      least_ = sample;
      least_at_ = now;
    }
    timed_.reset();
  });
}

std::optional<Instant> TailProbe::deadline() const {
  if (probed_ || last_.empty() || !smoothed_) return std::nullopt;
  return std::max(last_heard_, last_sent_) + std::max(*smoothed_ * 2, kShortestProbe);
}

std::vector<Bytes> TailProbe::take() {
  probed_ = true;
  std::vector<Bytes> probes(last_.begin(), last_.end());
  for (Bytes& p : probes) {
    for_each_chunk(p, [&](std::uint8_t type, ByteView chunk) {
      if (type == kData && chunk.size() >= kDataHeader) {
        forget_if_timed(read_u32(chunk.data() + 4));
      }
    });
    std::memset(p.data() + 8, 0, 4);
    // usrsctp gives the checksum in the order it goes into the header.
    std::uint32_t checksum = usrsctp_crc32c(p.data(), p.size());
    std::memcpy(p.data() + 8, &checksum, 4);
  }
  return probes;
}

}  // namespace ra::rtc
