#pragma once

#include <cstdint>
#include <optional>

#include "rtc/bytes.hpp"

namespace ra::rtc {

// The peer's handshake messages as a DTLS 1.2 handshake shows them in the clear (epoch 0), to
// tell a copy of a flight we already answered from the next one. A peer resends a flight when
// its timer finds no answer, so our answer was probably lost: RFC 6347 (4.2.4) has it go again
// at once rather than when our own timer says.
class PeerFlights {
 public:
  // Notes the messages of one datagram from the peer; true when it begins a copy of the flight
  // our last flight answered (its first message from the start). Later datagrams of that copy
  // give false, so the copy is answered once.
  bool repeats_answered(ByteView datagram);
  // We have just sent a flight in answer to everything received so far.
  void answered();

 private:
  std::optional<std::uint16_t> highest_;
  // The first message of the peer's flight that nothing of ours has answered yet.
  std::optional<std::uint16_t> unanswered_first_;
  std::optional<std::uint16_t> answered_first_;
  std::optional<std::uint16_t> answered_last_;
};

}  // namespace ra::rtc
