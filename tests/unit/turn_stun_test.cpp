/*
 * Fixed byte strings, hand-built messages and encode-then-parse round trips pin down the STUN wire
 * format used for TURN. Most tests build a message, pass it through the encoder and then check raw
 * offsets or hand the bytes to the parser. The attribute readers are fed hand-made values,
 * including cut-off ones, and are expected to return an empty result instead of failing. The
 * integrity and key tests compare against an HMAC computed here with OpenSSL and against known
 * digests. One transaction id is shared by nearly all messages, because address masking depends on
 * it.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <set>

#include "turn/stun.hpp"
#include "util/hex.hpp"
#include "turn_common.hpp"

namespace ra::turn {
namespace {

// Blanks and newlines are dropped first, so a sample can be grouped freely: "21 12" gives 0x21,
// 0x12. Testing i + 1 against the size keeps empty input away from unsigned wrap-around and leaves
// out a last unpaired digit. std::stoi throws when a pair does not start with a hex digit.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ' && c != '\n') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(std::uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The same twelve bytes follow the cookie 2112a442 in the sample below, so changing them breaks
// that comparison.
const TransactionId kId = {0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29, 0xda, 0x41, 0x2e};

// The long-term authentication sample of RFC 5769 (the password given after SASLprep,
// since the key is computed without string preparation).
TEST(StunEncode, MatchesTheRfc5769LongTermSample) {
  // Six three-byte UTF-8 characters make 18 bytes, which is the 0x12 in the attribute header; two
  // zero bytes then pad the value to 20.
  std::string username = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
  StunMessage message{0x001,
                      StunClass::Request,
                      kId,
                      {{kAttrUsername, text(username)},
                       {kAttrNonce, text("f//499k954d6OL34oL9FSTvy64sA")},
                       {kAttrRealm, text("example.org")}}};
  // The header length 0x60 is 96: 24 bytes for the username, 32 for the nonce, 16 for the realm
  // and 24 for the integrity attribute, which the encoder appends because a key is passed.
  Bytes expected = from_hex(
      "00010060 2112a442 78ad3433 c6ad72c0 29da412e"
      "00060012 e3839ee3 8388e383 aae38383 e382afe3 82b90000"
      "0015001c 662f2f34 39396b39 35346436 4f4c3334 6f4c3946 53547679 36347341"
      "0014000b 6578616d 706c652e 6f726700"
      "00080014 f6702465 6dd64a3e 02b8e071 2e85c9a2 8ca89666");
  auto key = long_term_key(username, "example.org", "TheMatrIX");
  EXPECT_EQ(hex_dump(encode_message(message, key)), hex_dump(expected));
}

TEST(StunEncode, MessageTypePacksMethodAndClass) {
  // The class takes bits 4 and 8, and the method bits are spread around them. Error is 0x110, so
  // method 3 becomes 0x0113. Method 0x0FFF alone spreads to 0x3EEF, and the Error bits fill the
  // two gaps to give 0x3FFF.
  EXPECT_EQ(message_type(kMethodAllocate, StunClass::Request), 0x0003);
  EXPECT_EQ(message_type(kMethodAllocate, StunClass::Success), 0x0103);
  EXPECT_EQ(message_type(kMethodAllocate, StunClass::Error), 0x0113);
  EXPECT_EQ(message_type(kMethodSend, StunClass::Indication), 0x0016);
  EXPECT_EQ(message_type(kMethodData, StunClass::Indication), 0x0017);
  EXPECT_EQ(message_type(0x0FFF, StunClass::Error), 0x3FFF);
  // These methods set bits below, between and above the two class bits, so a wrong shift in either
  // direction shows up in the round trip.
  for (std::uint16_t method : {0x001, 0x009, 0x0FFF, 0x0ABC}) {
    for (auto cls :
         {StunClass::Request, StunClass::Indication, StunClass::Success, StunClass::Error}) {
      auto parsed = parse_message(encode_message({method, cls, kId, {}}, std::nullopt));
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->method, method);
      EXPECT_EQ(parsed->cls, cls);
    }
  }
}

TEST(StunEncode, AttributesArePaddedAndRoundTrip) {
  StunMessage message{kMethodRefresh,
                      StunClass::Request,
                      kId,
                      {{kAttrNonce, text("a")}, {kAttrRealm, {}}, {0x8022, text("abcde")}}};
  Bytes wire = encode_message(message, std::nullopt);
  // Each attribute has a four-byte header and a value padded to a multiple of four: 4+1+3, 4+0 and
  // 4+5+3.
  EXPECT_EQ(wire.size(), 20u + 8 + 4 + 12);
  // The length field counts padding but not the 20-byte header, hence 8 + 4 + 12 = 24.
  EXPECT_EQ(wire[3], 24);
  // Offset 24 is the first value byte: 20 for the message header plus 4 for the attribute header.
  // The padding after it must be zero.
  EXPECT_EQ(wire[24], 'a');
  EXPECT_EQ(wire[25], 0);
  auto parsed = parse_message(wire);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->attributes.size(), 3u);
  // Attribute headers carry the unpadded lengths 1, 0 and 5, so the padding must not come back as
  // part of the values.
  EXPECT_EQ(parsed->attributes[0].value, text("a"));
  EXPECT_TRUE(parsed->attributes[1].value.empty());
  EXPECT_EQ(parsed->attributes[2].value, text("abcde"));
  EXPECT_EQ(parsed->transaction_id, kId);
}

TEST(StunParse, ErrorsAndEdges) {
  Bytes header = encode_message({kMethodAllocate, StunClass::Success, kId, {}}, std::nullopt);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;  // nullptr: parses
    std::size_t attributes;
  };
  // The declared length is written without regard to the tail's real size, so a case can claim
  // more or fewer bytes than it holds.
  auto with = [&](std::uint16_t length, Bytes tail) {
    Bytes b = header;
    b[2] = std::uint8_t(length >> 8);
    b[3] = std::uint8_t(length);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  Bytes wrong_cookie = header;
  wrong_cookie[4] = 0x22;
  // Two limits are tested, the bytes present and the declared length. Length 8 with a four-byte
  // tail is truncated, while length 4 covers just an attribute header whose one-byte value then
  // overruns. With length 10 the first attribute uses 8, and the 2 left cannot hold another
  // header, so parsing stops without an error.
  const Case cases[] = {
      {"19 bytes", Bytes(header.begin(), header.end() - 1), "message shorter than a header", 0},
      {"bare header", header, nullptr, 0},
      {"wrong cookie", wrong_cookie, "wrong magic cookie", 0},
      {"length past the end", with(8, {0, 0x15, 0, 1}), "truncated attributes", 0},
      {"value past the length", with(4, {0, 0x15, 0, 1, 'x', 0, 0, 0}),
       "attribute overruns message", 0},
      {"padding skipped", with(8, {0, 0x15, 0, 1, 'x', 0, 0, 0}), nullptr, 1},
      {"extra bytes ignored", with(8, {0, 0x15, 0, 1, 'x', 0, 0, 0, 9, 9, 9, 9, 9}), nullptr, 1},
      {"trailing short attribute header ignored", with(10, {0, 0x15, 0, 1, 'x', 0, 0, 0, 1, 2}),
       nullptr, 1},
      {"length under 4 reads no attribute", with(3, {0, 0x15, 0}), nullptr, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_message(c.bytes);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(to_string(parsed.error()), std::string("protocol: ") + c.error) << c.name;
    } else {
      ASSERT_TRUE(parsed) << c.name;
      EXPECT_EQ(parsed->attributes.size(), c.attributes) << c.name;
    }
  }
}

TEST(StunRead, ErrorCodes) {
  struct Case {
    Bytes value;
    std::optional<std::uint16_t> code;
  };
  // The code is the class digit times 100 plus the last byte: 4 and 38 give 438. In 0xF5 the low
  // three bits are 5, giving 500, and the two leading 0xFF bytes have no effect. Three bytes are
  // too few for a code.
  const Case cases[] = {
      {{0, 0, 4, 1}, 401},          {{0, 0, 4, 38}, 438}, {{0, 0, 3, 0, 'T', 'r', 'y'}, 300},
      {{0xFF, 0xFF, 0xF5, 0}, 500},  // only the low three bits of the class digit count
      {{0, 0, 4}, std::nullopt},
  };
  for (const auto& c : cases) {
    StunMessage m{kMethodAllocate, StunClass::Error, kId, {{kAttrErrorCode, c.value}}};
    EXPECT_EQ(error_code(m), c.code);
  }
  EXPECT_EQ(error_code(StunMessage{}), std::nullopt);
}

TEST(StunRead, FirstAttributeWinsAndStringsMustBeUtf8) {
  // The nonce is invalid UTF-8, since 0xC3 needs a continuation byte and 0x28 is not one. The
  // lifetime bytes 0x0E10 are 3600.
  StunMessage m{kMethodAllocate,
                StunClass::Error,
                kId,
                {{kAttrRealm, text("first")},
                 {kAttrRealm, text("second")},
                 {kAttrNonce, {0xC3, 0x28}},
                 {kAttrLifetime, {0, 0, 0x0E, 0x10}}}};
  EXPECT_EQ(string_attribute(m, kAttrRealm), "first");
  EXPECT_EQ(string_attribute(m, kAttrNonce), std::nullopt);
  EXPECT_EQ(string_attribute(m, kAttrUsername), std::nullopt);
  EXPECT_EQ(lifetime(m), 3600u);
  // Index 3 is the lifetime; with three bytes left it must read as absent, not as a smaller
  // number.
  m.attributes[3].value.pop_back();
  EXPECT_EQ(lifetime(m), std::nullopt);
}

TEST(StunAddress, XorRoundTripsForBothFamilies) {
  Endpoint v4(boost::asio::ip::make_address("192.0.2.10"), 3478);
  Endpoint v6(boost::asio::ip::make_address("2001:db8::1:2"), 40000);
  // Port 3478 is 0x0D96, and XOR with the cookie's first half 0x2112 gives 2C 84. The address C0
  // 00 02 0A XOR 21 12 A4 42 gives E1 12 A6 48.
  EXPECT_EQ(hex_dump(xor_address_value(v4, kId)), "00 01 2C 84 E1 12 A6 48");

  // The endpoint goes in unmasked; encode_request turns it into the peer address attribute using
  // the transaction id it is given.
  std::vector<RequestAttribute> attributes{v6, StunAttribute{kAttrData, text("hi")}};
  Bytes wire = encode_request(kMethodSend, StunClass::Indication, kId, attributes, std::nullopt);
  auto parsed = parse_message(wire);
  ASSERT_TRUE(parsed);
  const auto* peer = find_attribute(*parsed, kAttrXorPeerAddress);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(peer->value.size(), 20u);
  // The address is masked by the cookie and then the transaction id.
  auto plain = v6.address().to_v6().to_bytes();
  // Address bytes start at offset 4 of the value. The cookie masks the first four, so offset 8 is
  // address byte 4 under id byte 0, and offset 19 is address byte 15 under id byte 11.
  EXPECT_EQ(peer->value[4], plain[0] ^ 0x21);
  EXPECT_EQ(peer->value[8], plain[4] ^ kId[0]);
  EXPECT_EQ(peer->value[19], plain[15] ^ kId[11]);
  EXPECT_EQ(xor_address(*parsed, kAttrXorPeerAddress), v6);

  StunMessage other_id = *parsed;
  // One flipped id bit must change the decoded IPv6 address, which shows that the reader unmasks
  // with the message's own id.
  other_id.transaction_id[11] ^= 1;
  EXPECT_NE(xor_address(other_id, kAttrXorPeerAddress), v6);
}

TEST(StunAddress, ShortOrUnknownFamiliesReadAsNone) {
  Bytes v4 = xor_address_value(Endpoint(boost::asio::ip::make_address("10.0.0.1"), 1), kId);
  Bytes v6 = xor_address_value(Endpoint(boost::asio::ip::make_address("::1"), 1), kId);
  struct Case {
    Bytes value;
    bool readable;
  };
  // A readable value needs 8 bytes for IPv4 and 20 for IPv6, so one byte less is refused. The last
  // case is long enough for IPv4 and fails on its family number 3 alone.
  const Case cases[] = {
      {v4, true},
      {Bytes(v4.begin(), v4.end() - 1), false},
      {v6, true},
      {Bytes(v6.begin(), v6.end() - 1), false},
      {Bytes{0, 3, 0, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    StunMessage m{kMethodData, StunClass::Indication, kId, {{kAttrXorPeerAddress, c.value}}};
    EXPECT_EQ(xor_address(m, kAttrXorPeerAddress).has_value(), c.readable);
  }
}

TEST(StunIntegrity, LengthCountsItAndHmacCoversTheFinalHeader) {
  Key key = long_term_key("user", "realm", "pass");
  StunMessage m{kMethodRefresh, StunClass::Request, kId, {{kAttrUsername, text("user")}}};
  Bytes wire = encode_message(m, key);
  ASSERT_EQ(wire.size(), 20u + 8 + 24);
  EXPECT_EQ(wire[3], 8 + 24);
  Bytes last(wire.end() - 24, wire.end() - 20);
  EXPECT_EQ(hex_dump(last), "00 08 00 14");
  std::uint8_t mac[20];
  unsigned mac_length = 0;
  // The HMAC covers everything before the 24-byte integrity attribute, yet the header length
  // inside that range already counts it: 8 + 24 = 32. Filling in the length after hashing would
  // give a different digest.
  HMAC(EVP_sha1(), key.data(), int(key.size()), wire.data(), wire.size() - 24, mac, &mac_length);
  EXPECT_EQ(hex_dump(mac), hex_dump(Bytes(wire.end() - 20, wire.end())));
}

TEST(StunKey, LongTermKeyIsMd5OfTheJoinedTexts) {
  EXPECT_EQ(hex_lower(long_term_key("user", "realm", "pass")), "8493fbc53ba582fb4c044c456bdc40eb");
  // The joining colons stay even when all parts are empty, so this is the MD5 of "::" and not of
  // empty input.
  EXPECT_EQ(hex_lower(long_term_key("", "", "")), "4501c091b0366d76ea3218b6cfdd8097");
}

TEST(StunTransactionId, MixesClockAndCounter) {
  // Reference values of the SplitMix64 mixing for fixed inputs.
  EXPECT_EQ(hex_lower(transaction_id_from(0, 1)), "910a2dec89025cc16d128848");
  // Changing either input alone must change the id.
  EXPECT_NE(transaction_id_from(0, 1), transaction_id_from(0, 2));
  EXPECT_NE(transaction_id_from(1, 1), transaction_id_from(0, 1));
  std::set<TransactionId> seen;
  // The set keeps one copy of each id, so a single repeat would leave fewer than 1000.
  for (int i = 0; i < 1000; ++i) seen.insert(new_transaction_id());
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace ra::turn
