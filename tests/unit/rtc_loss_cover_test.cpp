/*
 * Drives LossCover on virtual time and checks when it calls for sending chunks twice. Copies cover
 * the first chunks of a long path, or start once enough chunks are sent again, and go on for
 * thirty seconds after the last sign of loss. A smoothed round trip well above the path's least
 * counts as a queue and keeps them off. Resends reach it through on_sent and lost copies through
 * on_copies, while covering answers for the instant it is given.
 */
#include <gtest/gtest.h>

#include "rtc/loss_cover.hpp"

namespace ra::rtc {
namespace {

const Instant kCoverStart = Instant{} + seconds(1000);

// Sends one new chunk every 1/300 s for `span`, and with every `nth` of them one chunk again
// (none when 0), over a path timed at `smoothed` with `least` its own.
struct LossySender {
  LossCover cover;
  Instant now = kCoverStart;
  int count = 0;

  void send(Duration span, int nth, Duration smoothed, Duration least) {
    const Duration step = std::chrono::microseconds(3333);
    for (Instant end = now + span; now < end; now += step) {
      // The count carries over between calls but stands still while nth is 0. In 3 s about 900
      // chunks go out, so nth = 50 sends 18 of them again.
      bool again = nth > 0 && ++count % nth == 0;
      cover.on_sent(now, 1, again ? 1 : 0, smoothed, least);
    }
  }
};

TEST(LossCover, CopiesGoOnlyThroughLossOfAtLeastOneChunkInTwoHundredWithoutAQueue) {
  struct Case {
    const char* name;
    int nth;
    Duration smoothed, least;
    bool covering;
  };
  // The queue check is no plain ratio: 200 ms against 100 ms stops the copies, while 4 ms against
  // 1 ms, four times the least but only 3 ms more, does not.
  const Case cases[] = {
      {"a clean path", 0, milliseconds(100), milliseconds(100), false},
      {"one chunk in fifty sent again", 50, milliseconds(105), milliseconds(100), true},
      {"one chunk in a hundred", 100, milliseconds(100), milliseconds(100), true},
      {"one chunk in five hundred", 500, milliseconds(100), milliseconds(100), false},
      {"loss with a queue on the path", 20, milliseconds(200), milliseconds(100), false},
      {"a short path a busy receiver slows", 20, milliseconds(4), milliseconds(1), true},
  };
  for (const Case& c : cases) {
    LossySender sender;
    sender.send(seconds(3), c.nth, c.smoothed, c.least);
    EXPECT_EQ(sender.cover.covering(sender.now), c.covering) << c.name;
  }
}

TEST(LossCover, CopiesGoOnWhileChunksAreLostTwiceAndStopThirtySecondsAfterTheLast) {
  LossySender sender;
  const Duration rtt = milliseconds(100);
  sender.send(seconds(2), 30, rtt, rtt);
  ASSERT_TRUE(sender.cover.covering(sender.now));
  // Through copies a chunk is sent again only when both were lost: now and then.
  for (int i = 0; i < 10; ++i) {
    // 20 s carry about 6000 new chunks, so one resend is far below one in two hundred; it still
    // renews the thirty seconds because copies are already going.
    sender.send(seconds(20), 0, rtt, rtt);
    sender.cover.on_sent(sender.now, 1, 1, rtt, rtt);
    EXPECT_TRUE(sender.cover.covering(sender.now)) << i;
  }
  sender.send(milliseconds(29900), 0, rtt, rtt);
  EXPECT_TRUE(sender.cover.covering(sender.now));
  sender.send(milliseconds(200), 0, rtt, rtt);
  EXPECT_FALSE(sender.cover.covering(sender.now));
}

TEST(LossCover, TheFirstChunksOfALongPathGoTwiceBeforeAnyLoss) {
  struct Case {
    const char* name;
    std::optional<Duration> path;
    bool first_covered;
  };
  const Case cases[] = {
      {"a path ICE did not time", std::nullopt, false},
      {"a short path", milliseconds(10), false},
      {"a long path", milliseconds(100), true},
  };
  const Duration rtt = milliseconds(100);
  for (const Case& c : cases) {
    LossCover cover;
    cover.start(c.path);
    Instant now = kCoverStart;
    // No round trip is measured yet, so the answer rests on the path time given to start.
    cover.on_sent(now, 1, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(cover.covering(now), c.first_covered) << c.name;
    // About the first 300 KB, then only as loss calls for it.
    cover.on_sent(now, 200, 0, rtt, rtt);
    EXPECT_EQ(cover.covering(now), c.first_covered) << c.name;
    // The clock has not moved: 201 new chunks are still covered and 301 are not, so the opening
    // ends by amount, not by time.
    cover.on_sent(now, 100, 0, rtt, rtt);
    EXPECT_FALSE(cover.covering(now)) << c.name;
  }
}

TEST(LossCover, AChunkLostTwiceAtTheStartKeepsTheCopiesGoing) {
  LossCover cover;
  const Duration rtt = milliseconds(100);
  cover.start(rtt);
  cover.on_sent(kCoverStart, 100, 0, rtt, rtt);
  cover.on_sent(kCoverStart, 0, 1, rtt, rtt);
  // With 300 new chunks the opening is over, so what still holds at 29 s comes from the resend.
  cover.on_sent(kCoverStart, 200, 0, rtt, rtt);
  EXPECT_TRUE(cover.covering(kCoverStart + seconds(29)));
  EXPECT_FALSE(cover.covering(kCoverStart + seconds(31)));
}

TEST(LossCover, CopiesThatReachThePeerOnceKeepThemGoingPastTheStart) {
  struct Case {
    const char* name;
    std::size_t copies_lost;
    Duration smoothed;
    bool covering;
  };
  const Duration rtt = milliseconds(300);
  // Of 200 copies, 8 lost is 4% and counts; 2 lost is 1%, above one in two hundred, yet too small
  // a number to act on.
  const Case cases[] = {
      {"a clean path", 0, rtt, false},
      {"one copied chunk in twenty-five", 8, rtt, true},
      {"too few to tell", 2, rtt, false},
      {"one in two hundred", 1, rtt, false},
      {"loss with a queue on the path", 8, rtt * 2, false},
  };
  for (const Case& c : cases) {
    LossCover cover;
    cover.start(rtt);
    Instant now = kCoverStart;
    cover.on_sent(now, 200, 0, c.smoothed, rtt);
    now += rtt;
    cover.on_copies(now, 200, c.copies_lost, c.smoothed, rtt);
    cover.on_sent(now, 100, 0, c.smoothed, rtt);
    EXPECT_EQ(cover.covering(now + seconds(29)), c.covering) << c.name;
    EXPECT_FALSE(cover.covering(now + seconds(31))) << c.name;
  }
}

}  // namespace
}  // namespace ra::rtc
