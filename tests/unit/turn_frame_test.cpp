/*
 * Checks how relay traffic is framed, from single buffers up to a byte stream. channel_data_frame
 * and encode_message produce the input, frame_length classifies it by its first bytes, and
 * decode_relay_frame extracts the peer and payload. FrameBuffer is then fed pieces that do not
 * line up with frames and must return whole ones in order.
 */
#include <gtest/gtest.h>

#include "turn/frame.hpp"
#include "util/hex.hpp"

namespace ra::turn {
namespace {

// One fixed id is shared by the messages and the encoded peer address, since the address has to be
// decoded with the id it was encoded with.
const TransactionId kFrameId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
const Endpoint kFramePeer(boost::asio::ip::make_address("198.51.100.7"), 5000);

Bytes data_indication(std::vector<StunAttribute> attributes) {
  return encode_message({kMethodData, StunClass::Indication, kFrameId, std::move(attributes)},
                        std::nullopt);
}

TEST(ChannelData, PaddedToFourAndClassified) {
  const std::uint8_t data[] = {1, 2, 3, 4, 5};
  Bytes frame = channel_data_frame(0x4001, data);
  EXPECT_EQ(hex_dump(frame), "40 01 00 05 01 02 03 04 05 00 00 00");
  // Four bytes are enough to learn the full size, which here is 4 of header, 5 of data and 3 of
  // padding. The length field itself counts only the 5.
  auto length = frame_length(std::span(frame).first(4));
  EXPECT_EQ(length.kind, FrameLength::Kind::ChannelData);
  EXPECT_EQ(length.length, 12u);
  EXPECT_EQ(channel_data_frame(0x7FFF, {}).size(), 4u);
}

// The top two bits of the first byte decide the kind: 00 is STUN, 01 is ChannelData, and the other
// two are neither. A STUN length excludes the 20-byte header, so 8 gives 28. With fewer than four
// bytes the answer is Unknown, not an error.
TEST(FrameLength, Classification) {
  struct Case {
    Bytes start;
    FrameLength::Kind kind;
    std::size_t length;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x00}, FrameLength::Kind::Unknown, 0},
      {{0x00, 0x01, 0x00, 0x08}, FrameLength::Kind::Stun, 28},
      {{0x3F, 0xFF, 0xFF, 0xFF}, FrameLength::Kind::Stun, 20 + 0xFFFF},
      {{0x40, 0x00, 0x00, 0x00}, FrameLength::Kind::ChannelData, 4},
      {{0x7F, 0xFF, 0x00, 0x08}, FrameLength::Kind::ChannelData, 12},
      {{0x80, 0x00, 0x00, 0x00}, FrameLength::Kind::Neither, 0},
      {{0xC0, 0x00, 0x00, 0x00}, FrameLength::Kind::Neither, 0},
  };
  for (const auto& c : cases) {
    auto got = frame_length(c.start);
    EXPECT_EQ(got.kind, c.kind) << hex_dump(c.start);
    // A length is compared only for the two kinds that have one.
    if (c.kind == FrameLength::Kind::Stun || c.kind == FrameLength::Kind::ChannelData) {
      EXPECT_EQ(got.length, c.length) << hex_dump(c.start);
    }
  }
}

TEST(DecodeRelayFrame, ChannelDataAndDataIndications) {
  ChannelPeers channels{{0x4001, kFramePeer}};
  const std::uint8_t payload[] = {'p', 'i', 'n', 'g', '!'};
  Bytes frame = channel_data_frame(0x4001, payload);
  // Nine bytes are the header and the whole payload. Over UDP the datagram marks the end, so
  // missing padding is accepted.
  Bytes unpadded(frame.begin(), frame.begin() + 9);
  // Eight bytes leave the payload one short of its length field, so the frame must be refused.
  Bytes short_frame(frame.begin(), frame.begin() + 8);
  Bytes peer_value = xor_address_value(kFramePeer, kFrameId);
  Bytes data_value(payload, payload + 5);
  Bytes send = encode_message(
      {kMethodSend, StunClass::Indication, kFrameId, {{kAttrXorPeerAddress, peer_value}}}, std::nullopt);
  Bytes data_response = encode_message(
      {kMethodData, StunClass::Success, kFrameId, {{kAttrXorPeerAddress, peer_value}, {kAttrData, {}}}},
      std::nullopt);
  struct Case {
    const char* name;
    Bytes frame;
    // nullopt means the frame must be rejected, while an empty value means it is accepted with no
    // data. The empty data and no data cases depend on this difference.
    std::optional<Bytes> payload;
  };
  const Case cases[] = {
      {"channel data", frame, data_value},
      {"channel data without padding", unpadded, data_value},
      {"channel data cut short", short_frame, std::nullopt},
      {"unknown channel", channel_data_frame(0x4002, payload), std::nullopt},
      {"data indication",
       data_indication({{kAttrXorPeerAddress, peer_value}, {kAttrData, data_value}}), data_value},
      {"empty data", data_indication({{kAttrXorPeerAddress, peer_value}, {kAttrData, {}}}),
       Bytes{}},
      {"no data", data_indication({{kAttrXorPeerAddress, peer_value}}), std::nullopt},
      {"no peer", data_indication({{kAttrData, data_value}}), std::nullopt},
      {"other method", send, std::nullopt},
      {"not an indication", data_response, std::nullopt},
      {"junk", Bytes{0xC0, 0, 0, 0, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_relay_frame(c.frame, channels);
    // Stops the test on a mismatch, so that neither optional is dereferenced below without a
    // value.
    ASSERT_EQ(got.has_value(), c.payload.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->peer, kFramePeer) << c.name;
      EXPECT_EQ(got->payload, *c.payload) << c.name;
    }
  }
}

TEST(FrameBuffer, JoinsPiecesAndSplitsFrames) {
  Bytes stun = encode_message({kMethodAllocate, StunClass::Success, kFrameId, {}}, std::nullopt);
  const std::uint8_t payload[] = {1, 2, 3, 4, 5};
  Bytes channel = channel_data_frame(0x4000, payload);

  FrameBuffer buffer;
  // Two bytes do not reveal a length yet. take must then succeed with an empty value, which tells
  // the caller to read more, whereas an error means the stream is unusable.
  ASSERT_TRUE(buffer.append(std::span(stun).first(2)));
  auto none = buffer.take();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ASSERT_TRUE(buffer.append(std::span(stun).subspan(2)));
  // After this append the buffer holds three frames back to back, so each take has to stop exactly
  // where the next frame starts.
  Bytes both = channel;
  both.insert(both.end(), stun.begin(), stun.end());
  ASSERT_TRUE(buffer.append(both));

  auto first = buffer.take();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, stun);
  auto second = buffer.take();
  ASSERT_TRUE(second && *second);
  // The padding is part of the frame on a stream. If take left those three bytes behind, they
  // would be read as the start of the next frame.
  EXPECT_EQ(second->value().size(), 12u);
  EXPECT_EQ(**second, channel);
  auto third = buffer.take();
  ASSERT_TRUE(third && *third);
  EXPECT_EQ(**third, stun);
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(FrameBuffer, RejectsJunkAndOversizedStreams) {
  FrameBuffer junk;
  ASSERT_TRUE(junk.append(Bytes{0xC0, 0, 0, 0}));
  auto taken = junk.take();
  ASSERT_FALSE(taken);
  EXPECT_EQ(to_string(taken.error()), "protocol: not a STUN or ChannelData frame");

  FrameBuffer big;
  // Filling the buffer exactly to its capacity is allowed, and a single byte more is refused by
  // append itself, before any frame is taken.
  EXPECT_TRUE(big.append(Bytes(FrameBuffer::kCapacity, 0)));
  auto over = big.append(Bytes(1, 0));
  ASSERT_FALSE(over);
  EXPECT_EQ(to_string(over.error()), "protocol: stream frame too large");
}

}  // namespace
}  // namespace ra::turn
