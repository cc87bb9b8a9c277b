#include "rtc/peer_flights.hpp"

#include <algorithm>
#include <cstddef>

#include "rtc/dtls_records.hpp"

namespace ra::rtc {
namespace {

using namespace dtls_records;

constexpr std::size_t kMessageHeader = 12;

std::uint32_t read_u24(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

}  // namespace

bool PeerFlights::repeats_answered(ByteView datagram) {
  bool repeats = false;
  std::size_t at = 0;
  while (datagram.size() - at >= kRecordHeader) {
    const std::uint8_t* record = datagram.data() + at;
    std::size_t length = read_u16(record + 11);
    std::size_t end = std::min(datagram.size(), at + kRecordHeader + length);
    bool clear = record[0] == kHandshake && read_u16(record + 3) == 0;
    // One record may hold several messages or fragments of them.
    for (std::size_t m = at + kRecordHeader; clear && m + kMessageHeader <= end;) {
      const std::uint8_t* message = datagram.data() + m;
      std::uint16_t seq = read_u16(message + 4);
      std::uint32_t offset = read_u24(message + 6);
      if (answered_last_ && seq <= *answered_last_) {
        repeats = repeats || (seq == *answered_first_ && offset == 0);
      } else {
        highest_ = std::max(highest_.value_or(seq), seq);
        if (!unanswered_first_) unanswered_first_ = seq;
      }
      m += kMessageHeader + read_u24(message + 9);
    }
    at = end;
  }
  return repeats;
}

void PeerFlights::answered() {
  if (!unanswered_first_) return;
  answered_first_ = unanswered_first_;
  answered_last_ = highest_;
  unanswered_first_.reset();
}

}  // namespace ra::rtc
