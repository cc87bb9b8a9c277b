#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "turn/error.hpp"

namespace ra::turn {

using Bytes = std::vector<std::uint8_t>;
using Endpoint = boost::asio::ip::udp::endpoint;
using TransactionId = std::array<std::uint8_t, 12>;
using Key = std::array<std::uint8_t, 16>;

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::size_t kHeaderLength = 20;

inline constexpr std::uint16_t kMethodAllocate = 0x003;
inline constexpr std::uint16_t kMethodRefresh = 0x004;
inline constexpr std::uint16_t kMethodSend = 0x006;
inline constexpr std::uint16_t kMethodData = 0x007;
inline constexpr std::uint16_t kMethodCreatePermission = 0x008;
inline constexpr std::uint16_t kMethodChannelBind = 0x009;

inline constexpr std::uint16_t kAttrUsername = 0x0006;
inline constexpr std::uint16_t kAttrMessageIntegrity = 0x0008;
inline constexpr std::uint16_t kAttrErrorCode = 0x0009;
inline constexpr std::uint16_t kAttrChannelNumber = 0x000C;
inline constexpr std::uint16_t kAttrLifetime = 0x000D;
inline constexpr std::uint16_t kAttrXorPeerAddress = 0x0012;
inline constexpr std::uint16_t kAttrData = 0x0013;
inline constexpr std::uint16_t kAttrRealm = 0x0014;
inline constexpr std::uint16_t kAttrNonce = 0x0015;
inline constexpr std::uint16_t kAttrXorRelayedAddress = 0x0016;
inline constexpr std::uint16_t kAttrRequestedTransport = 0x0019;

enum class StunClass : std::uint8_t { Request = 0, Indication = 1, Success = 2, Error = 3 };

struct StunAttribute {
  std::uint16_t type;
  Bytes value;  // unpadded
};

struct StunMessage {
  std::uint16_t method = 0;
  StunClass cls = StunClass::Request;
  TransactionId transaction_id{};
  std::vector<StunAttribute> attributes;
};

// An attribute handed to the encoder before the transaction id is known: raw, or a
// peer address that becomes XOR-PEER-ADDRESS under the message's id.
using RequestAttribute = std::variant<StunAttribute, Endpoint>;

std::uint16_t message_type(std::uint16_t method, StunClass cls);

// With a key, MESSAGE-INTEGRITY is appended over the header carrying the final length.
Bytes encode_message(const StunMessage& message, const std::optional<Key>& key);
Bytes encode_request(std::uint16_t method, StunClass cls, const TransactionId& id,
                     std::span<const RequestAttribute> attributes, const std::optional<Key>& key);

// Protocol errors: "message shorter than a header", "wrong magic cookie",
// "truncated attributes", "attribute overruns message". Bytes past the length are ignored.
TurnResult<StunMessage> parse_message(std::span<const std::uint8_t> bytes);

// Readers take the first attribute of a type; anything missing or malformed is none.
const StunAttribute* find_attribute(const StunMessage& message, std::uint16_t type);
std::optional<std::uint16_t> error_code(const StunMessage& message);
std::optional<std::string> string_attribute(const StunMessage& message, std::uint16_t type);
std::optional<Endpoint> xor_address(const StunMessage& message, std::uint16_t type);
std::optional<std::uint32_t> lifetime(const StunMessage& message);

// The value of an XOR-PEER-ADDRESS or XOR-RELAYED-ADDRESS attribute.
Bytes xor_address_value(const Endpoint& address, const TransactionId& id);

// MD5 of "username:realm:credential", without string preparation.
Key long_term_key(std::string_view username, std::string_view realm, std::string_view credential);

// A fresh id from a process-wide counter mixed with the clock's sub-second part.
TransactionId new_transaction_id();
// The mixing step alone: sub-second nanoseconds and the counter value drawn.
TransactionId transaction_id_from(std::uint64_t nanos, std::uint64_t counter);

}  // namespace ra::turn
