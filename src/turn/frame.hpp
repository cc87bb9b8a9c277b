#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "turn/stun.hpp"

namespace ra::turn {

// How the start of a buffer classifies: a STUN message or a ChannelData frame of a known
// total length (ChannelData padding included), too few bytes to tell, or neither.
struct FrameLength {
  enum class Kind { Unknown, Stun, ChannelData, Neither };
  Kind kind;
  std::size_t length = 0;
};

FrameLength frame_length(std::span<const std::uint8_t> bytes);

// Channel number, data length, data, zeros up to a multiple of 4 (over every transport).
Bytes channel_data_frame(std::uint16_t channel, std::span<const std::uint8_t> data);

struct RelayDatagram {
  Endpoint peer;
  Bytes payload;
};

using ChannelPeers = std::map<std::uint16_t, Endpoint>;

// An inbound ChannelData frame on a known channel or a Data indication with a peer and
// data; anything else gives none.
std::optional<RelayDatagram> decode_relay_frame(std::span<const std::uint8_t> bytes,
                                                const ChannelPeers& channel_peers);

// Cuts a TCP or TLS byte stream into whole frames.
class FrameBuffer {
 public:
  static constexpr std::size_t kCapacity = 70000;

  // Fails with "stream frame too large" once more than the capacity is buffered.
  TurnStatus append(std::span<const std::uint8_t> bytes);
  // The next whole frame, none while more bytes are needed, or
  // "not a STUN or ChannelData frame".
  TurnResult<std::optional<Bytes>> take();
  std::size_t size() const { return data_.size(); }

 private:
  Bytes data_;
};

}  // namespace ra::turn
