#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "rtc/address.hpp"
#include "rtc/bytes.hpp"
#include "rtc/ice_agent.hpp"
#include "rtc/time.hpp"

namespace ra::rtc {

// ICE, DTLS and SCTP are up: channels can open.
struct Connected {};

struct IceStateChanged {
  IceState state;
};

struct ChannelOpen {
  std::uint16_t id;
  std::string label;
};

struct ChannelData {
  std::uint16_t id;
  bool binary;
  Bytes bytes;
};

// A whole binary message that arrived while an earlier one of its channel is still missing. It
// comes again as ChannelData in its turn: only a reader for whom acting out of turn is harmless
// takes it.
struct ChannelDataAhead {
  std::uint16_t id;
  Bytes bytes;
};

struct ChannelClose {
  std::uint16_t id;
};

using Event = std::variant<Connected, IceStateChanged, ChannelOpen, ChannelData, ChannelDataAhead,
                           ChannelClose>;

struct Transmit {
  // The local address to send from: the host socket, or a relayed address (send through TURN).
  Endpoint source;
  Endpoint destination;
  Bytes bytes;
};

// What the stack wants next: wake it at an instant, send a datagram, or hear of an event.
using Output = std::variant<Instant, Transmit, Event>;

}  // namespace ra::rtc
