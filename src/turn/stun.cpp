/*
 * Builds and reads STUN messages for the TURN client. encode_request resolves peer addresses under
 * the transaction id and passes the result to encode_message, which writes header, attributes and,
 * with a key, the integrity code. parse_message undoes that layout into a StunMessage, and the
 * small readers then look up attributes in it. XORed IPv6 addresses depend on the transaction id,
 * so they must be written and read with the id of the same message. The one piece of shared state
 * is the atomic counter behind new transaction ids.
 */
#include "turn/stun.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <bit>
#include <chrono>

#include "turn/big_endian.hpp"
#include "util/md5.hpp"
#include "util/text.hpp"

namespace ra::turn {
namespace {

std::size_t padded(std::size_t n) {
  return (n + 3) & ~std::size_t(3);
}

void put_attribute(Bytes& out, std::uint16_t type, std::span<const std::uint8_t> value) {
  put16(out, type);
  put16(out, std::uint16_t(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  // Pads the whole buffer, which equals padding the value because both buffers passed in start at
  // a multiple of 4; the length field written above stays unpadded.
  out.resize(padded(out.size()), 0);
}

// The 16 bytes an IPv6 address is XORed with: the cookie, then the transaction id.
std::array<std::uint8_t, 16> xor_mask(const TransactionId& id) {
  std::array<std::uint8_t, 16> mask{0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), mask.begin() + 4);
  return mask;
}

// Each xor-shift and odd multiplication is reversible modulo 2^64, so different inputs never give
// the same output.
std::uint64_t mix(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ULL;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return z;
}

std::atomic<std::uint64_t> transaction_counter{1};

}  // namespace

std::uint16_t message_type(std::uint16_t method, StunClass cls) {
  unsigned c = unsigned(cls);
  // The two class bits sit at bits 4 and 8, with the method bits spread around them: method 0x003
  // with class Error (3) gives 0x003 | 0x010 | 0x100 = 0x113.
  return std::uint16_t((method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                       ((c & 1) << 4) | ((c & 2) << 7));
}

Bytes encode_message(const StunMessage& message, const std::optional<Key>& key) {
  Bytes attributes;
  for (const auto& a : message.attributes) put_attribute(attributes, a.type, a.value);
  // 24 is the integrity attribute: 4 bytes of type and length plus a 20-byte SHA-1 code.
  std::size_t length = attributes.size() + (key ? 24 : 0);

  Bytes out;
  out.reserve(kHeaderLength + length);
  put16(out, message_type(message.method, message.cls));
  put16(out, std::uint16_t(length));
  put32(out, kMagicCookie);
  out.insert(out.end(), message.transaction_id.begin(), message.transaction_id.end());
  out.insert(out.end(), attributes.begin(), attributes.end());
  if (key) {
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_length = 0;
    // Runs before the attribute is appended, so the code covers only the bytes ahead of it.
    HMAC(EVP_sha1(), key->data(), int(key->size()), out.data(), out.size(), mac, &mac_length);
    put_attribute(out, kAttrMessageIntegrity, {mac, mac_length});
  }
  return out;
}

Bytes encode_request(std::uint16_t method, StunClass cls, const TransactionId& id,
                     std::span<const RequestAttribute> attributes, const std::optional<Key>& key) {
  StunMessage message{method, cls, id, {}};
  for (const auto& a : attributes) {
    if (const auto* raw = std::get_if<StunAttribute>(&a)) {
      message.attributes.push_back(*raw);
    } else {
      message.attributes.push_back(
          {kAttrXorPeerAddress, xor_address_value(std::get<Endpoint>(a), id)});
    }
  }
  return encode_message(message, key);
}

TurnResult<StunMessage> parse_message(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderLength) return TurnError::protocol("message shorter than a header");
  if (get32(bytes.data() + 4) != kMagicCookie) return TurnError::protocol("wrong magic cookie");
  std::size_t end = kHeaderLength + get16(bytes.data() + 2);
  if (bytes.size() < end) return TurnError::protocol("truncated attributes");

  StunMessage message;
  std::uint16_t type = get16(bytes.data());
  // Reverses message_type: 0x113 gives method 0x003 and class 1 | 2 = 3, Error.
  message.method = std::uint16_t((type & 0x000F) | ((type >> 1) & 0x0070) | ((type >> 2) & 0x0F80));
  message.cls = StunClass(((type >> 4) & 1) | ((type >> 7) & 2));
  std::copy_n(bytes.data() + 8, message.transaction_id.size(), message.transaction_id.begin());

  std::size_t at = kHeaderLength;
  while (at + 4 <= end) {
    std::uint16_t attr_type = get16(bytes.data() + at);
    std::size_t value_length = get16(bytes.data() + at + 2);
    std::size_t value_end = at + 4 + value_length;
    // Checked before the copy, since value_length comes from the sender.
    if (value_end > end) return TurnError::protocol("attribute overruns message");
    message.attributes.push_back(
        {attr_type, Bytes(bytes.begin() + long(at + 4), bytes.begin() + long(value_end))});
    // Skipping the padding can move at past end when the last value is unpadded; the loop then
    // stops without reading there.
    at += 4 + padded(value_length);
  }
  return message;
}

const StunAttribute* find_attribute(const StunMessage& message, std::uint16_t type) {
  for (const auto& a : message.attributes) {
    if (a.type == type) return &a;
  }
  return nullptr;
}

std::optional<std::uint16_t> error_code(const StunMessage& message) {
  const auto* a = find_attribute(message, kAttrErrorCode);
  if (!a || a->value.size() < 4) return std::nullopt;
  // The hundreds digit is in the low 3 bits of byte 2: 4 and 38 give 438.
  return std::uint16_t((a->value[2] & 7) * 100 + a->value[3]);
}

std::optional<std::string> string_attribute(const StunMessage& message, std::uint16_t type) {
  const auto* a = find_attribute(message, type);
  if (!a) return std::nullopt;
  std::string text(a->value.begin(), a->value.end());
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

std::optional<Endpoint> xor_address(const StunMessage& message, std::uint16_t type) {
  const auto* a = find_attribute(message, type);
  // 8 bytes hold a reserved byte, the family, the port and an IPv4 address; IPv6 needs 20 and is
  // checked below.
  if (!a || a->value.size() < 8) return std::nullopt;
  const auto& v = a->value;
  // 0x2112 is the upper half of the magic cookie.
  auto port = std::uint16_t(get16(v.data() + 2) ^ 0x2112);
  if (v[1] == 0x01) {
    auto ip = get32(v.data() + 4) ^ kMagicCookie;
    return Endpoint(boost::asio::ip::address_v4(ip), port);
  }
  if (v[1] == 0x02 && v.size() >= 20) {
    auto mask = xor_mask(message.transaction_id);
    boost::asio::ip::address_v6::bytes_type ip;
    for (std::size_t i = 0; i < ip.size(); ++i) ip[i] = v[4 + i] ^ mask[i];
    return Endpoint(boost::asio::ip::address_v6(ip), port);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> lifetime(const StunMessage& message) {
  const auto* a = find_attribute(message, kAttrLifetime);
  if (!a || a->value.size() < 4) return std::nullopt;
  return get32(a->value.data());
}

Bytes xor_address_value(const Endpoint& address, const TransactionId& id) {
  Bytes out{0};
  auto ip = address.address();
  out.push_back(ip.is_v4() ? 0x01 : 0x02);
  put16(out, std::uint16_t(address.port() ^ 0x2112));
  if (ip.is_v4()) {
    put32(out, ip.to_v4().to_uint() ^ kMagicCookie);
  } else {
    auto mask = xor_mask(id);
    auto bytes = ip.to_v6().to_bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) out.push_back(bytes[i] ^ mask[i]);
  }
  return out;
}

Key long_term_key(std::string_view username, std::string_view realm, std::string_view credential) {
  std::string joined;
  joined.append(username).append(":").append(realm).append(":").append(credential);
  return md5({reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()});
}

TransactionId transaction_id_from(std::uint64_t nanos, std::uint64_t counter) {
  constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ULL;
  // The first 8 id bytes come from z1 and the last 4 from the top half of z2, which depends on z1
  // too.
  std::uint64_t z1 = mix((nanos ^ counter) + kGolden);
  std::uint64_t z2 = mix((std::rotl(counter, 17) ^ z1) + kGolden);
  TransactionId id;
  for (int i = 0; i < 8; ++i) id[i] = std::uint8_t(z1 >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) id[8 + i] = std::uint8_t(z2 >> (56 - 8 * i));
  return id;
}

TransactionId new_transaction_id() {
  // The atomic step gives each call its own number, even when threads read the same clock time.
  std::uint64_t counter = transaction_counter.fetch_add(1);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  // A clock set before the epoch counts as 0 nanoseconds, and the counter alone then varies the
  // id.
  if (since_epoch.count() >= 0) {
    nanos = std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1000000000);
  }
  return transaction_id_from(nanos, counter);
}

}  // namespace ra::turn
