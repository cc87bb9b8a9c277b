#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "rtc/sctp.hpp"

namespace ra::rtc {
namespace {

using std::chrono::days;

const Instant kStart = Instant{} + seconds(1000);

// Drives an association that has no peer and gives when each of its packets (its INITs) left,
// counted from `from`.
std::vector<Duration> sends(Sctp& sctp, Instant from, Duration span) {
  std::vector<Duration> at;
  for (std::optional<Instant> now = from; now && *now <= from + span; now = sctp.deadline()) {
    sctp.handle_timeout(*now);
    while (sctp.poll_packet()) at.push_back(*now - from);
  }
  return at;
}

TEST(Sctp, AnAssociationStartedWeeksAfterTheLastOneResendsItsInitAfterOneSecond) {
  // usrsctp's timers are shared by the process and step from the instant the last association
  // saw, so the new association's INIT timer must start after that step, not before it.
  {
    Sctp earlier;
    ASSERT_TRUE(earlier.connect(kStart, 5000, 5000));
  }
  Instant later = kStart + days(30);
  Sctp sctp;
  ASSERT_TRUE(sctp.connect(later, 5000, 5000));
  auto at = sends(sctp, later, milliseconds(2500));
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0], Duration{});
  EXPECT_GE(at[1], seconds(1));
  EXPECT_LE(at[1], milliseconds(1010));
}

TEST(Sctp, ATimerDueAcrossAGapOfWeeksFires) {
  Sctp sctp;
  ASSERT_TRUE(sctp.connect(kStart, 5000, 5000));
  ASSERT_TRUE(sctp.poll_packet());
  sctp.handle_timeout(kStart + days(30));
  EXPECT_TRUE(sctp.poll_packet());
}

}  // namespace
}  // namespace ra::rtc
