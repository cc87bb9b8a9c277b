// Relay frames come from the TURN server and, through it, from anyone who can reach the
// relayed address. Parsing must hold, and what parses must survive a round trip.
#include <cstdlib>

#include "turn/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ra::turn;
  std::span<const std::uint8_t> bytes(data, size);
  const Endpoint peer(boost::asio::ip::make_address("192.0.2.1"), 9);
  (void)decode_relay_frame(bytes, ChannelPeers{{0x4000, peer}, {0x7FFF, peer}});
  (void)frame_length(bytes);

  auto message = parse_message(bytes);
  if (!message) return 0;
  (void)error_code(*message);
  (void)string_attribute(*message, kAttrNonce);
  (void)xor_address(*message, kAttrXorRelayedAddress);
  (void)lifetime(*message);

  auto again = parse_message(encode_message(*message, std::nullopt));
  if (!again || again->method != message->method || again->cls != message->cls ||
      again->transaction_id != message->transaction_id ||
      again->attributes.size() != message->attributes.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < message->attributes.size(); ++i) {
    if (again->attributes[i].type != message->attributes[i].type ||
        again->attributes[i].value != message->attributes[i].value) {
      std::abort();
    }
  }
  return 0;
}
