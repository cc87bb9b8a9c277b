/*
 * Exercises the bookkeeping around a TurnAllocation with hand-built messages and a fixed time, so
 * no socket or real clock is involved. Each test starts from a default allocation, passes it to
 * apply_lifetime, note_late_answer or take_channel, and reads the changed fields back. The
 * lifetime tests feed a decoded message, while the late answer test encodes its messages first,
 * because note_late_answer takes wire bytes.
 */
#include <gtest/gtest.h>

#include "turn/allocation.hpp"

namespace ra::turn {
namespace {

using std::chrono::seconds;

const Instant kNow = Instant() + std::chrono::hours(1);

// With nullopt the message has no LIFETIME attribute at all, which is a different case from a
// value of zero. A given value is written most significant byte first, so 600 becomes 0, 0, 2, 88.
StunMessage success_with_lifetime(std::optional<std::uint32_t> value) {
  StunMessage m{kMethodRefresh, StunClass::Success, {}, {}};
  if (value) {
    std::uint32_t v = *value;
    m.attributes.push_back(
        {kAttrLifetime,
         {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}});
  }
  return m;
}

// A server value of 10 is raised to 30 and refreshed after 24 seconds. 600 would give 480 at
// eighty percent, so the cap of 240 applies.
TEST(Lifetime, RaisedToThirtyAndRefreshedAtEightyPercentCappedAt240) {
  struct Case {
    std::optional<std::uint32_t> value;
    seconds lifetime;
    double refresh_after;
  };
  const Case cases[] = {
      {10, seconds(30), 24.0},    {0, seconds(30), 24.0},       {100, seconds(100), 80.0},
      {600, seconds(600), 240.0}, {3600, seconds(3600), 240.0},
  };
  for (const auto& c : cases) {
    TurnAllocation a;
    apply_lifetime(a, success_with_lifetime(c.value), kNow);
    EXPECT_EQ(a.lifetime, c.lifetime) << *c.value;
    double after = std::chrono::duration<double>(a.refresh_at - kNow).count();
    EXPECT_NEAR(after, c.refresh_after, 1e-5) << *c.value;
  }
}

TEST(Lifetime, AbsentOrShortValueChangesNothing) {
  TurnAllocation a;
  a.refresh_at = kNow + seconds(7);
  apply_lifetime(a, success_with_lifetime(std::nullopt), kNow);
  StunMessage short_value = success_with_lifetime(std::nullopt);
  // Three bytes cannot hold the 32-bit lifetime, so the attribute must count as absent.
  short_value.attributes.push_back({kAttrLifetime, {0, 0, 1}});
  apply_lifetime(a, short_value, kNow);
  EXPECT_EQ(a.lifetime, seconds(600));
  EXPECT_EQ(a.refresh_at, kNow + seconds(7));
}

TEST(LateAnswer, KeepsNonceAndAppliesLifetimeOfSuccesses) {
  TurnAllocation a;
  a.nonce = "old";
  StunMessage success = success_with_lifetime(100);
  success.attributes.push_back({kAttrNonce, {'n', '1'}});
  note_late_answer(a, encode_message(success, std::nullopt), kNow);
  EXPECT_EQ(a.nonce, "n1");
  EXPECT_EQ(a.lifetime, seconds(100));

  StunMessage error{kMethodRefresh, StunClass::Error, {}, {{kAttrNonce, {'n', '2'}}}};
  // Index 0 is the LIFETIME attribute, because success_with_lifetime adds it before the nonce is
  // appended.
  error.attributes.push_back(success.attributes[0]);
  note_late_answer(a, encode_message(error, std::nullopt), kNow);
  EXPECT_EQ(a.nonce, "n2");
  EXPECT_EQ(a.lifetime, seconds(100));

  // An indication is no answer to a request, so its nonce must not replace n2.
  StunMessage indication{kMethodData, StunClass::Indication, {}, {{kAttrNonce, {'n', '3'}}}};
  note_late_answer(a, encode_message(indication, std::nullopt), kNow);
  EXPECT_EQ(a.nonce, "n2");
}

TEST(Channels, NumbersWrapAndSkipBoundOnes) {
  TurnAllocation a;
  EXPECT_EQ(take_channel(a), 0x4000);
  EXPECT_EQ(take_channel(a), 0x4001);
  a.next_channel = 0x7FFF;
  EXPECT_EQ(take_channel(a), 0x7FFF);
  EXPECT_EQ(take_channel(a), 0x4000);
  // The counter now stands at 0x4001, so binding that number forces a skip to 0x4002.
  a.channel_peers[0x4001] = Endpoint();
  EXPECT_EQ(take_channel(a), 0x4002);
}

TEST(Channels, NoneFreeWhenAllAreBound) {
  TurnAllocation a;
  for (std::uint32_t c = 0x4000; c <= 0x7FFF; ++c) a.channel_peers[std::uint16_t(c)] = Endpoint();
  EXPECT_EQ(take_channel(a), std::nullopt);
  // A single free number must be found wherever next_channel stands.
  a.channel_peers.erase(0x5000);
  EXPECT_EQ(take_channel(a), 0x5000);
}

}  // namespace
}  // namespace ra::turn
