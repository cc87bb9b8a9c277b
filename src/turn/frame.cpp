/*
 * Tells STUN messages and ChannelData frames apart by their first two bytes and turns them into
 * relayed payloads or cuts them from a stream. Stream bytes go in through append and come out
 * through take, which asks frame_length where the first frame ends. decode_relay_frame works on
 * one frame at a time and keeps no state.
 */
#include "turn/frame.hpp"

#include "turn/big_endian.hpp"

namespace ra::turn {

FrameLength frame_length(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return {FrameLength::Kind::Unknown};
  std::uint16_t first = get16(bytes.data());
  std::size_t length = get16(bytes.data() + 2);
  if (first <= 0x3FFF) return {FrameLength::Kind::Stun, kHeaderLength + length};
  // Data of 5 bytes gives (4 + 5 + 3) & ~3 = 12, which covers the padding.
  if (first <= 0x7FFF) return {FrameLength::Kind::ChannelData, (4 + length + 3) & ~std::size_t(3)};
  return {FrameLength::Kind::Neither};
}

Bytes channel_data_frame(std::uint16_t channel, std::span<const std::uint8_t> data) {
  Bytes out{std::uint8_t(channel >> 8), std::uint8_t(channel), std::uint8_t(data.size() >> 8),
            std::uint8_t(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  out.resize((out.size() + 3) & ~std::size_t(3), 0);
  return out;
}

std::optional<RelayDatagram> decode_relay_frame(std::span<const std::uint8_t> bytes,
                                                const ChannelPeers& channel_peers) {
  if (bytes.size() >= 4 && bytes[0] >= 0x40 && bytes[0] <= 0x7F) {
    std::size_t length = get16(bytes.data() + 2);
    // Compared with the unpadded length, so a datagram that arrives without its padding still
    // decodes.
    if (bytes.size() < 4 + length) return std::nullopt;
    auto peer = channel_peers.find(get16(bytes.data()));
    if (peer == channel_peers.end()) return std::nullopt;
    return RelayDatagram{peer->second, Bytes(bytes.begin() + 4, bytes.begin() + long(4 + length))};
  }
  auto message = parse_message(bytes);
  if (!message || message->method != kMethodData || message->cls != StunClass::Indication) {
    return std::nullopt;
  }
  auto peer = xor_address(*message, kAttrXorPeerAddress);
  const auto* data = find_attribute(*message, kAttrData);
  if (!peer || !data) return std::nullopt;
  return RelayDatagram{*peer, data->value};
}

TurnStatus FrameBuffer::append(std::span<const std::uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  // The largest length frame_length can give is 20 + 65535 = 65555, so one whole frame always
  // fits.
  if (data_.size() > kCapacity) return TurnError::protocol("stream frame too large");
  return {};
}

TurnResult<std::optional<Bytes>> FrameBuffer::take() {
  auto length = frame_length(data_);
  if (length.kind == FrameLength::Kind::Neither) {
    return TurnError::protocol("not a STUN or ChannelData frame");
  }
  // Buffered bytes stay in place until the rest arrives, so callers append and call take again.
  if (length.kind == FrameLength::Kind::Unknown || data_.size() < length.length) {
    return std::optional<Bytes>();
  }
  Bytes frame(data_.begin(), data_.begin() + long(length.length));
  data_.erase(data_.begin(), data_.begin() + long(length.length));
  return std::optional<Bytes>(std::move(frame));
}

}  // namespace ra::turn
