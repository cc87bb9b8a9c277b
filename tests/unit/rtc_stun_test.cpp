/*
 * Checks the STUN reader and writer in two ways: against fixed reference messages, and by parsing
 * what the writer has just produced. Parsing and the integrity check are separate steps:
 * parse_stun takes no password, and verify_integrity then needs the same raw bytes, the parsed
 * message and the password. The damaged copies are all made from the reference request, so each
 * starts from a message known to parse. The last test covers the compact request that is built
 * straight into a caller's buffer.
 */
#include <gtest/gtest.h>

#include "rtc/stun.hpp"

namespace ra::rtc {
namespace {

// RFC 5769 section 2.1: a request with PRIORITY, ICE-CONTROLLED, USERNAME, integrity and
// fingerprint.
const Bytes kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 section 2.2: the IPv4 success response.
const Bytes kSampleResponse = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// The key for the integrity check of both reference messages, so the request and the response must
// verify with the same string.
const std::string kPassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(Stun, ReadsTheReferenceRequest) {
  auto m = parse_stun(kSampleRequest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->message_class, StunClass::request);
  EXPECT_EQ(m->method, kStunBinding);
  // The value is nine bytes long and is followed by three 0x20 padding bytes up to the next
  // four-byte boundary. The padding must not end up in the name.
  EXPECT_EQ(m->username, "evtj:h6vY");
  EXPECT_EQ(m->priority, 0x6e0001ffu);
  EXPECT_EQ(m->ice_controlled, 0x932ff9b151263b36u);
  EXPECT_FALSE(m->ice_controlling);
  EXPECT_TRUE(m->has_fingerprint);
  EXPECT_TRUE(verify_integrity(kSampleRequest, *m, kPassword));
  // Parsing has already succeeded here, so a wrong password shows up only in this call.
  EXPECT_FALSE(verify_integrity(kSampleRequest, *m, "wrong-password-wrong-pw"));
}

TEST(Stun, ReadsTheReferenceResponse) {
  auto m = parse_stun(kSampleResponse);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->message_class, StunClass::success);
  ASSERT_TRUE(m->xor_mapped_address);
  // Port and address are stored XORed with the magic cookie 0x2112a442: 0xa147 ^ 0x2112 = 0x8055 =
  // 32853, and 0xe112a643 ^ 0x2112a442 = 0xc0000201 = 192.0.2.1.
  EXPECT_EQ(m->xor_mapped_address->to_string(), "192.0.2.1:32853");
  EXPECT_TRUE(verify_integrity(kSampleResponse, *m, kPassword));
}

TEST(Stun, WrittenChecksReadBack) {
  TransactionId id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  StunWriter w(StunClass::request, kStunBinding, id);
  w.add_username("abcd:efgh");
  w.add_priority(1853824767);
  w.add_ice_controlling(0x0102030405060708);
  w.add_use_candidate();
  // The password passed here must be the one given to verify_integrity below, since it keys the
  // integrity attribute.
  Bytes bytes = w.finish(std::string_view("0123456789012345678901"));

  auto m = parse_stun(bytes);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->transaction_id, id);
  EXPECT_EQ(m->username, "abcd:efgh");
  EXPECT_EQ(m->priority, 1853824767u);
  EXPECT_EQ(m->ice_controlling, 0x0102030405060708u);
  EXPECT_TRUE(m->use_candidate);
  EXPECT_TRUE(verify_integrity(bytes, *m, "0123456789012345678901"));
}

TEST(Stun, ErrorResponsesCarryCodeAndBothAddressFamilies) {
  TransactionId id{};
  // Both families are needed because the masks differ: IPv4 is XORed with the cookie alone, IPv6
  // with the cookie followed by the transaction id.
  for (const char* ip : {"10.1.2.3", "2001:db8::1"}) {
    StunWriter w(StunClass::error, kStunBinding, id);
    Endpoint e{*Address::parse(ip), 40000};
    w.add_xor_mapped_address(e);
    w.add_error_code(487, "Role Conflict");
    // The finished bytes are a temporary that is gone after this statement, so nothing read from m
    // below may point into them.
    auto m = parse_stun(w.finish(std::nullopt));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->message_class, StunClass::error);
    EXPECT_EQ(m->error_code, 487);
    EXPECT_EQ(m->xor_mapped_address, e);
  }
}

TEST(Stun, RefusesDamagedMessages) {
  struct Case {
    const char* name;
    std::size_t offset;  // byte to change, or the new size when `truncate`
    bool truncate;
  };
  const Case cases[] = {
      {"payload byte flipped", 30, false}, {"cookie flipped", 5, false},
      {"top bits set", 0, false},          {"shorter than header", 12, true},
      {"truncated attribute", 50, true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one kind of damage from hiding another.
    Bytes b = kSampleRequest;
    if (c.truncate) {
      b.resize(c.offset);
    } else {
      // Flips the two highest bits. At offset 0 this turns 0x00 into 0xC0, although a STUN message
      // must start with two zero bits; at offset 30 it alters SOFTWARE text, which leaves the
      // structure intact and is caught by the fingerprint.
      b[c.offset] ^= 0xC0;
    }
    EXPECT_FALSE(parse_stun(b)) << c.name;
  }
  Bytes trailing = kSampleRequest;
  trailing.insert(trailing.end(), {0x80, 0x22, 0x00, 0x00});
  // Raises the length from 0x58 to 0x5c to cover the four added bytes, so that a length mismatch
  // cannot be the reason for the refusal.
  trailing[3] += 4;
  EXPECT_FALSE(parse_stun(trailing)) << "attribute after FINGERPRINT";
}

TEST(Stun, BindingRequestEndsWithFingerprint) {
  TransactionId id{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  std::uint8_t buffer[128];
  auto n = stun_binding_request(id, buffer);
  ASSERT_TRUE(n) << n.error();
  // 20 bytes of header, 4 of attribute header and 4 of CRC. The attribute therefore starts at
  // offset 20 with the type 0x8028.
  EXPECT_EQ(*n, 28u);
  EXPECT_EQ(buffer[20], 0x80);
  EXPECT_EQ(buffer[21], 0x28);
  auto m = parse_stun(ByteView(buffer, *n));
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->has_fingerprint);
  EXPECT_EQ(m->transaction_id, id);

  // Room for the header but not for the 8 bytes of FINGERPRINT, so the call must fail rather than
  // write past the end.
  std::uint8_t small[20];
  EXPECT_FALSE(stun_binding_request(id, small));
}

}  // namespace
}  // namespace ra::rtc
