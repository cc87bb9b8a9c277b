/*
 * Drives the pacer through hand-picked instants and checks its decisions on offered pictures:
 * send, announce a new size and send, or skip with a reason. Small builders make the pictures and
 * the expected decisions. Tests of other rules acknowledge sends as they go, because
 * unacknowledged pictures fill a window of two and in time lower the rate, and either would hide
 * the rule under test.
 */
#include <gtest/gtest.h>

#include "stream/pacer.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;
using Action = PacerDecision::Action;
using Skip = PacerDecision::SkipReason;

// The pacer sees time only as offsets from this fixed instant, so no test sleeps or depends on
// machine speed.
const Instant t0{};

OfferedPicture picture(std::uint64_t fingerprint, Instant captured = t0, std::uint32_t width = 1920,
                       std::uint32_t height = 1080) {
  return OfferedPicture{captured, 5.0, fingerprint, width, height, 1000};
}

PacerDecision skipped(Skip reason) {
  // The action keeps its default, so these comparisons rely on a default PacerDecision being a
  // skip.
  PacerDecision d;
  d.reason = reason;
  return d;
}

PacerDecision sent(std::uint32_t sequence) {
  PacerDecision d;
  d.action = Action::Send;
  d.sequence = sequence;
  return d;
}

PacerDecision announced(std::uint32_t sequence, std::uint32_t width, std::uint32_t height) {
  PacerDecision d;
  d.action = Action::AnnounceGeometryAndSend;
  d.sequence = sequence;
  d.width = width;
  d.height = height;
  return d;
}

TEST(Pacer, RateAndQualityFromTheWelcome) {
  // Zero selects a default, 15 pictures a second or quality 75, and large requests are capped: 500
  // becomes 60 and quality 100 becomes 95.
  EXPECT_EQ(picture_rate(0), 15u);
  EXPECT_EQ(picture_rate(500), 60u);
  EXPECT_EQ(picture_rate(60), 60u);
  EXPECT_EQ(picture_rate(1), 1u);
  EXPECT_EQ(jpeg_quality(0), 75u);
  EXPECT_EQ(jpeg_quality(100), 95u);
  EXPECT_EQ(jpeg_quality(40), 40u);
  EXPECT_EQ(Pacer(0, t0).target_rate(), 15u);
}

TEST(Pacer, GeometryIsAnnouncedFirstAndOnEveryChange) {
  Pacer pacer(10, t0);
  EXPECT_EQ(pacer.offer(picture(1), t0), announced(1, 1920, 1080));
  pacer.acknowledge(1, t0);
  EXPECT_EQ(pacer.offer(picture(2), t0 + 100ms), sent(2));
  pacer.acknowledge(2, t0 + 100ms);
  // Same fingerprint, new size: announced and sent.
  EXPECT_EQ(pacer.offer(picture(2, t0, 1280, 720), t0 + 200ms), announced(3, 1280, 720));
}

TEST(Pacer, UnchangedScreenUsesNoSequenceNumber) {
  Pacer pacer(10, t0);
  EXPECT_TRUE(pacer.offer(picture(7), t0).sends());
  pacer.acknowledge(1, t0);
  // 200 ms is past the 100 ms interval of rate 10 and the window is empty, so the fingerprint
  // alone causes this skip.
  EXPECT_EQ(pacer.offer(picture(7), t0 + 200ms), skipped(Skip::Unchanged));
  EXPECT_EQ(pacer.offer(picture(8), t0 + 300ms), sent(2));
}

TEST(Pacer, WindowOfTwoAndCumulativeAcks) {
  Pacer pacer(60, t0);
  EXPECT_EQ(pacer.offer(picture(1), t0).sequence, 1u);
  EXPECT_EQ(pacer.offer(picture(2), t0 + 100ms), sent(2));
  // Pictures 1 and 2 are both unacknowledged here. The skip must not record fingerprint 3 as sent,
  // or the retry at 300 ms would come back as Unchanged.
  EXPECT_EQ(pacer.offer(picture(3), t0 + 200ms), skipped(Skip::WindowFull));
  pacer.acknowledge(2, t0 + 250ms);
  EXPECT_EQ(pacer.in_flight(), 0u);
  EXPECT_EQ(pacer.offer(picture(3), t0 + 300ms), sent(3));
  // An ack for a number never sent only empties the queue up to it.
  pacer.acknowledge(1, t0 + 300ms);
  EXPECT_EQ(pacer.in_flight(), 1u);
  pacer.acknowledge(1000, t0 + 300ms);
  EXPECT_EQ(pacer.in_flight(), 0u);
}

TEST(Pacer, TooSoonFollowsTheCurrentRate) {
  Pacer pacer(10, t0);
  EXPECT_TRUE(pacer.offer(picture(1), t0).sends());
  pacer.acknowledge(1, t0);
  // Rate 10 means 1000 / 10 = 100 ms between sends, and exactly 100 ms is enough.
  EXPECT_EQ(pacer.offer(picture(2), t0 + 99ms), skipped(Skip::TooSoon));
  EXPECT_EQ(pacer.offer(picture(2), t0 + 100ms), sent(2));
}

TEST(Pacer, RateHalvesWithoutAcksAndOneAckRestoresIt) {
  Pacer pacer(15, t0);
  struct Step {
    std::chrono::milliseconds at;
    std::uint32_t rate;
  };
  // The rate halves in whole numbers, 15 to 7 to 3 to 1, at 2, 4 and 6 seconds, and stops at 1.
  // Offering the same picture each time shows that it falls even when there is nothing new to
  // send.
  const Step steps[] = {{1s, 15}, {2s, 7}, {3s, 7}, {4s, 3}, {6s, 1}, {8s, 1}, {20s, 1}};
  for (const auto& step : steps) {
    pacer.offer(picture(1), t0 + step.at);
    EXPECT_EQ(pacer.current_rate(), step.rate) << step.at.count();
  }
  // No picture carries number 0, yet its ack still proves the other side is answering and brings
  // back the full rate at once.
  pacer.acknowledge(0, t0 + 21s);
  EXPECT_EQ(pacer.current_rate(), 15u);
}

TEST(Pacer, PauseSkipsAndResumeForgetsInFlight) {
  Pacer pacer(15, t0);
  EXPECT_TRUE(pacer.offer(picture(1), t0).sends());
  EXPECT_TRUE(pacer.offer(picture(2), t0 + 100ms).sends());
  pacer.pause();
  // The window is full as well at this point, so Paused takes precedence over WindowFull.
  EXPECT_EQ(pacer.offer(picture(3), t0 + 200ms), skipped(Skip::Paused));
  pacer.resume(t0 + 210ms);
  // Neither the full window nor the last send time hold the next picture back.
  EXPECT_EQ(pacer.offer(picture(3), t0 + 210ms), sent(3));
}

TEST(Pacer, SequenceSkipsZeroWhenItWraps) {
  EXPECT_EQ(next_picture_sequence(1), 2u);
  EXPECT_EQ(next_picture_sequence(0xFFFFFFFE), 0xFFFFFFFFu);
  // The largest 32-bit value is followed by 1, which keeps 0 from naming a picture.
  EXPECT_EQ(next_picture_sequence(0xFFFFFFFF), 1u);
}

TEST(Pacer, SnapshotAveragesAndRestartsTheWindow) {
  Pacer pacer(15, t0);
  OfferedPicture first{t0, 4.0, 1, 100, 100, 1000};
  OfferedPicture second{t0 + 100ms, 8.0, 2, 100, 100, 3000};
  OfferedPicture third{t0 + 250ms, 8.0, 3, 100, 100, 3000};
  EXPECT_TRUE(pacer.offer(first, t0 + 10ms).sends());
  pacer.acknowledge(1, t0 + 20ms);
  EXPECT_TRUE(pacer.offer(second, t0 + 110ms).sends());
  pacer.acknowledge(2, t0 + 120ms);
  // Skipped pictures still count their capture interval.
  EXPECT_EQ(pacer.offer(third, t0 + 130ms), skipped(Skip::TooSoon));

  // Two sends and 4000 bytes in 2 s give 1 picture and 16 kbit per second. Captures at 0, 100 and
  // 250 ms lie 100 and 150 ms apart, mean 125. The encode mean (4 + 8) / 2 = 6 leaves the skipped
  // picture out.
  const StreamStats stats = pacer.snapshot(1, t0 + 2s);
  EXPECT_DOUBLE_EQ(stats.fps, 1.0);
  EXPECT_DOUBLE_EQ(stats.kbps, 4000.0 * 8 / 2 / 1000);
  EXPECT_DOUBLE_EQ(stats.capture_ms, 125.0);
  EXPECT_DOUBLE_EQ(stats.encode_ms, 6.0);
  EXPECT_EQ(stats.queue, 1u);
  EXPECT_EQ(stats.seq, 2u);

  // No time has passed since the last snapshot and there are no samples, so rates and means must
  // be 0 and not the result of a division by zero. The last sequence number survives the restart.
  EXPECT_EQ(pacer.snapshot(0, t0 + 2s), (StreamStats{0, 0, 0, 0, 0, 2}));
}

}  // namespace
}  // namespace ra
