/*
 * Translates between STUN datagrams and StunMessage, and checks or creates the two seals at the
 * end of a message. Parsing checks framing and the CRC but not the HMAC: it only notes where
 * MESSAGE-INTEGRITY starts, and verify_integrity later needs that position together with the same
 * bytes and the key. In the other direction StunWriter grows one buffer, header first, then
 * attributes, and finish seals it. Both seals cover the header's length field, so that field must
 * hold the right value at the moment each one is computed.
 */
#include "rtc/stun.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>

#include "rtc/crc32.hpp"

namespace ra::rtc {
namespace {

constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint16_t kUsername = 0x0006;
constexpr std::uint16_t kMessageIntegrity = 0x0008;
constexpr std::uint16_t kErrorCode = 0x0009;
constexpr std::uint16_t kPriority = 0x0024;
constexpr std::uint16_t kUseCandidate = 0x0025;
constexpr std::uint16_t kFingerprint = 0x8028;
constexpr std::uint16_t kIceControlled = 0x8029;
constexpr std::uint16_t kIceControlling = 0x802A;
constexpr std::uint32_t kFingerprintXor = 0x5354554E;
constexpr std::size_t kHeader = 20;

// The class bits sit between the method bits, at positions 4 and 8, so the method is split into
// three pieces around them. Method 1 with class success (2) gives 0x0001 | 0x0100 = 0x0101; with
// class error (3) it gives 0x0111.
std::uint16_t message_type(StunClass c, std::uint16_t method) {
  auto cls = static_cast<std::uint16_t>(c);
  return static_cast<std::uint16_t>((method & 0x000F) | ((method & 0x0070) << 1) |
                                    ((method & 0x0F80) << 2) | ((cls & 1) << 4) | ((cls & 2) << 7));
}

std::array<std::uint8_t, 20> hmac_sha1(std::string_view key, ByteView data) {
  std::array<std::uint8_t, 20> out{};
  unsigned len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
       &len);
  return out;
}

// `header` points to the start of the whole message: IPv4 is unmasked with the four cookie bytes
// at offset 4, IPv6 with those and the twelve transaction id bytes after them. A family whose
// value has the wrong size yields nullopt, which the parser turns into a failure.
std::optional<Endpoint> read_xor_address(ByteView v, const std::uint8_t* header) {
  if (v.size() < 4) return std::nullopt;
  std::uint8_t family = v[1];
  auto port = static_cast<std::uint16_t>(read_u16(&v[2]) ^ (kStunMagicCookie >> 16));
  if (family == 1 && v.size() == 8) {
    std::array<std::uint8_t, 4> ip{};
    for (int i = 0; i < 4; ++i) ip[i] = v[4 + i] ^ header[4 + i];
    return Endpoint{Address::v4(ip), port};
  }
  if (family == 2 && v.size() == 20) {
    std::array<std::uint8_t, 16> ip{};
    for (int i = 0; i < 16; ++i) ip[i] = v[4 + i] ^ header[4 + i];
    return Endpoint{Address::v6(ip), port};
  }
  return std::nullopt;
}

}  // namespace

Result<StunMessage> parse_stun(ByteView bytes) {
  if (bytes.size() < kHeader) return fail("STUN message shorter than its header");
  std::uint16_t type = read_u16(&bytes[0]);
  std::uint16_t length = read_u16(&bytes[2]);
  if (type & 0xC000) return fail("not a STUN message");
  if (read_u32(&bytes[4]) != kStunMagicCookie) return fail("STUN magic cookie missing");
  // The length field leaves out the 20-byte header and must match the datagram exactly, so a
  // 28-byte message says 8. Trailing bytes are refused too.
  if (length % 4 != 0 || kHeader + length != bytes.size()) return fail("STUN length mismatch");

  StunMessage m;
  m.method =
      static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  m.message_class = static_cast<StunClass>(((type >> 4) & 1) | ((type >> 7) & 2));
  std::copy(bytes.begin() + 8, bytes.begin() + 20, m.transaction_id.begin());

  std::size_t pos = kHeader;
  while (pos < bytes.size()) {
    if (m.has_fingerprint) return fail("STUN attribute after FINGERPRINT");
    if (bytes.size() - pos < 4) return fail("truncated STUN attribute");
    std::uint16_t at = read_u16(&bytes[pos]);
    std::uint16_t len = read_u16(&bytes[pos + 2]);
    // The length field excludes padding, but the next attribute starts on a four-byte boundary: a
    // 5-byte value occupies 8.
    std::size_t padded = (len + 3u) & ~3u;
    if (bytes.size() - pos - 4 < padded) return fail("truncated STUN attribute");
    ByteView v = bytes.subspan(pos + 4, len);
    bool after_integrity = m.integrity_at.has_value();
    switch (at) {
      case kFingerprint: {
        if (len != 4) return fail("bad STUN FINGERPRINT");
        // The CRC covers everything before this attribute, including a header length that already
        // counts it.
        std::uint32_t expected = crc32(bytes.first(pos)) ^ kFingerprintXor;
        if (read_u32(v.data()) != expected) return fail("STUN FINGERPRINT mismatch");
        m.has_fingerprint = true;
        break;
      }
      case kMessageIntegrity:
        if (len != 20) return fail("bad STUN MESSAGE-INTEGRITY");
        // The first MESSAGE-INTEGRITY wins; a repeated one is only checked for size.
        if (!after_integrity) m.integrity_at = pos;
        break;
      default:
        // Attributes after MESSAGE-INTEGRITY are not covered by it and are ignored.
        if (after_integrity) break;
        switch (at) {
          case kXorMappedAddress:
            m.xor_mapped_address = read_xor_address(v, bytes.data());
            if (!m.xor_mapped_address) return fail("bad STUN XOR-MAPPED-ADDRESS");
            break;
          case kUsername:
            m.username = std::string(v.begin(), v.end());
            break;
          case kPriority:
            if (len != 4) return fail("bad STUN PRIORITY");
            m.priority = read_u32(v.data());
            break;
          case kUseCandidate:
            m.use_candidate = true;
            break;
          case kIceControlled:
          case kIceControlling:
            if (len != 8) return fail("bad STUN ICE role attribute");
            (at == kIceControlled ? m.ice_controlled : m.ice_controlling) = read_u64(v.data());
            break;
          case kErrorCode:
            if (len < 4) return fail("bad STUN ERROR-CODE");
            // The hundreds digit and the remainder travel in separate bytes: 4 and 87 make 487.
            m.error_code = static_cast<std::uint16_t>((v[2] & 0x7) * 100 + v[3]);
            break;
          default:
            break;
        }
    }
    pos += 4 + padded;
  }
  return m;
}

bool verify_integrity(ByteView bytes, const StunMessage& message, std::string_view key) {
  if (!message.integrity_at) return false;
  std::size_t at = *message.integrity_at;
  Bytes covered(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  // The sender computed the HMAC with a length ending right after MESSAGE-INTEGRITY (4 + 20
  // bytes), before FINGERPRINT was added. That length is restored in a copy: an attribute at
  // offset 44 gives 44 + 24 - 20 = 48.
  write_u16(&covered[2], static_cast<std::uint16_t>(at + 24 - kHeader));
  auto mac = hmac_sha1(key, covered);
  // The comparison takes the same time wherever the first difference lies, so timing does not
  // reveal how much of the MAC matched.
  return CRYPTO_memcmp(mac.data(), &bytes[at + 4], mac.size()) == 0;
}

StunWriter::StunWriter(StunClass message_class, std::uint16_t method, const TransactionId& id) {
  put_u16(out_, message_type(message_class, method));
  put_u16(out_, 0);
  put_u32(out_, kStunMagicCookie);
  out_.insert(out_.end(), id.begin(), id.end());
}

// Records the unpadded size, then zero-fills to a multiple of four. The header length is refreshed
// on every call and does count the padding.
void StunWriter::add(std::uint16_t type, ByteView value) {
  put_u16(out_, type);
  put_u16(out_, static_cast<std::uint16_t>(value.size()));
  out_.insert(out_.end(), value.begin(), value.end());
  out_.resize((out_.size() + 3) & ~std::size_t{3}, 0);
  write_u16(&out_[2], static_cast<std::uint16_t>(out_.size() - kHeader));
}

void StunWriter::add_username(std::string_view username) {
  add(kUsername, ByteView(reinterpret_cast<const std::uint8_t*>(username.data()), username.size()));
}

void StunWriter::add_priority(std::uint32_t priority) {
  Bytes v;
  put_u32(v, priority);
  add(kPriority, v);
}

void StunWriter::add_use_candidate() {
  // Presence alone is the flag, so only the four-byte attribute header is written.
  add(kUseCandidate, {});
}

void StunWriter::add_ice_controlled(std::uint64_t tie_breaker) {
  Bytes v;
  put_u64(v, tie_breaker);
  add(kIceControlled, v);
}

void StunWriter::add_ice_controlling(std::uint64_t tie_breaker) {
  Bytes v;
  put_u64(v, tie_breaker);
  add(kIceControlling, v);
}

void StunWriter::add_xor_mapped_address(const Endpoint& endpoint) {
  Bytes v{0, static_cast<std::uint8_t>(endpoint.address.is_v4() ? 1 : 2)};
  put_u16(v, static_cast<std::uint16_t>(endpoint.port ^ (kStunMagicCookie >> 16)));
  for (std::size_t i = 0; i < endpoint.address.size(); ++i) {
    // The mask is read from the cookie and transaction id that the constructor put into `out_`, in
    // the same layout read_xor_address expects.
    v.push_back(endpoint.address.data()[i] ^ out_[4 + i]);
  }
  add(kXorMappedAddress, v);
}

void StunWriter::add_error_code(std::uint16_t code, std::string_view reason) {
  Bytes v{0, 0, static_cast<std::uint8_t>(code / 100), static_cast<std::uint8_t>(code % 100)};
  v.insert(v.end(), reason.begin(), reason.end());
  add(kErrorCode, v);
}

// Call this last and once, since it moves the buffer out. MESSAGE-INTEGRITY has to precede
// FINGERPRINT, after which parse_stun accepts nothing.
Bytes StunWriter::finish(std::optional<std::string_view> integrity_key) {
  if (integrity_key) {
    // The HMAC must see the length as it will be once its own 24 bytes are appended; the same
    // holds below for the 8 bytes of FINGERPRINT.
    write_u16(&out_[2], static_cast<std::uint16_t>(out_.size() + 24 - kHeader));
    auto mac = hmac_sha1(*integrity_key, out_);
    add(kMessageIntegrity, mac);
  }
  write_u16(&out_[2], static_cast<std::uint16_t>(out_.size() + 8 - kHeader));
  std::uint32_t fp = crc32(out_) ^ kFingerprintXor;
  Bytes v;
  put_u32(v, fp);
  add(kFingerprint, v);
  return std::move(out_);
}

// The message is 28 bytes, a 20-byte header plus FINGERPRINT; a smaller buffer fails and is left
// untouched.
Result<std::size_t> stun_binding_request(const TransactionId& id, std::span<std::uint8_t> buffer) {
  Bytes message = StunWriter(StunClass::request, kStunBinding, id).finish(std::nullopt);
  if (message.size() > buffer.size()) return fail("buffer too small for the STUN request");
  std::memcpy(buffer.data(), message.data(), message.size());
  return message.size();
}

}  // namespace ra::rtc
