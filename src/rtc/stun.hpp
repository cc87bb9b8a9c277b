#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rtc/address.hpp"
#include "rtc/bytes.hpp"
#include "rtc/result.hpp"

namespace ra::rtc {

enum class StunClass : std::uint8_t { request = 0, indication = 1, success = 2, error = 3 };

inline constexpr std::uint16_t kStunBinding = 0x001;
inline constexpr std::uint32_t kStunMagicCookie = 0x2112A442;

using TransactionId = std::array<std::uint8_t, 12>;

// The parts of a STUN message the stack and its users read. Unknown attributes are skipped.
struct StunMessage {
  StunClass message_class = StunClass::request;
  std::uint16_t method = 0;
  TransactionId transaction_id{};
  std::optional<Endpoint> xor_mapped_address;
  std::optional<std::string> username;
  std::optional<std::uint32_t> priority;
  bool use_candidate = false;
  std::optional<std::uint64_t> ice_controlled;
  std::optional<std::uint64_t> ice_controlling;
  std::optional<std::uint16_t> error_code;
  bool has_fingerprint = false;
  // Where MESSAGE-INTEGRITY starts in the parsed bytes; verify_integrity checks it.
  std::optional<std::size_t> integrity_at;
};

// Parses a STUN message; a present FINGERPRINT must be last and correct.
Result<StunMessage> parse_stun(ByteView bytes);

// True when the message carries MESSAGE-INTEGRITY made with this short-term key.
bool verify_integrity(ByteView bytes, const StunMessage& message, std::string_view key);

// Builds a message attribute by attribute; finish() appends MESSAGE-INTEGRITY (with a key)
// and FINGERPRINT.
class StunWriter {
 public:
  StunWriter(StunClass message_class, std::uint16_t method, const TransactionId& id);

  void add_username(std::string_view username);
  void add_priority(std::uint32_t priority);
  void add_use_candidate();
  void add_ice_controlled(std::uint64_t tie_breaker);
  void add_ice_controlling(std::uint64_t tie_breaker);
  void add_xor_mapped_address(const Endpoint& endpoint);
  void add_error_code(std::uint16_t code, std::string_view reason);

  Bytes finish(std::optional<std::string_view> integrity_key);

 private:
  void add(std::uint16_t type, ByteView value);

  Bytes out_;
};

// A Binding request without credentials, ending with FINGERPRINT, written into `buffer`.
// Gives the number of bytes written.
Result<std::size_t> stun_binding_request(const TransactionId& id, std::span<std::uint8_t> buffer);

}  // namespace ra::rtc
