#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "capture/frame_gate.hpp"
#include "capture/poll_pace.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(FrameGate, HoldsBackFramesThatComeTooSoonAndLetsTheNewestThroughOnTime) {
  FrameGate gate(100ms);
  EXPECT_TRUE(gate.arrive(t0));
  EXPECT_EQ(gate.due(), std::nullopt);
  EXPECT_FALSE(gate.arrive(t0 + 10ms));
  EXPECT_FALSE(gate.arrive(t0 + 60ms));
  EXPECT_EQ(gate.due(), t0 + 100ms);
  EXPECT_FALSE(gate.release(t0 + 99ms));
  // The burst's last frame is read once its time has come, and only once.
  EXPECT_TRUE(gate.release(t0 + 100ms));
  EXPECT_EQ(gate.due(), std::nullopt);
  EXPECT_FALSE(gate.release(t0 + 300ms));
  // The interval counts from the frame let through last.
  EXPECT_FALSE(gate.arrive(t0 + 150ms));
  EXPECT_EQ(gate.due(), t0 + 200ms);
  EXPECT_TRUE(gate.arrive(t0 + 200ms));
  EXPECT_EQ(gate.due(), std::nullopt);
}

TEST(FrameGate, AFrameAfterAQuietSpellPassesAtOnce) {
  FrameGate gate(66ms);
  EXPECT_TRUE(gate.arrive(t0));
  EXPECT_TRUE(gate.arrive(t0 + 5s));
  EXPECT_TRUE(gate.arrive(t0 + 5s + 66ms));
}

TEST(FrameGate, AZeroIntervalLetsEveryFrameThrough) {
  FrameGate gate(0ns);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(gate.arrive(t0));
  EXPECT_EQ(gate.due(), std::nullopt);
}

// Drives a pace through grabs that take no time; returns the intervals it chose.
std::vector<std::chrono::nanoseconds> still_intervals(PollPace& pace, Clock::time_point& at,
                                                      int grabs) {
  std::vector<std::chrono::nanoseconds> out;
  for (int i = 0; i < grabs; ++i) {
    const Clock::time_point next = pace.grabbed(at, false);
    out.push_back(next - at);
    at = next;
  }
  return out;
}

TEST(PollPace, SlowsDownToTheSlowIntervalWhileTheScreenIsStill) {
  PollPace pace(std::chrono::nanoseconds(1s) / 15);
  Clock::time_point at = t0;
  EXPECT_EQ(pace.grabbed(at, true), at + pace.interval());
  const auto full = pace.interval();
  const auto chosen = still_intervals(pace, at, 40);
  // The full rate holds for a second after the change, then halves grab by grab.
  int at_full = 0;
  while (chosen[at_full] == full) ++at_full;
  EXPECT_GE(at_full * full, poll_hold - full);
  EXPECT_LE(at_full * full, poll_hold + full);
  EXPECT_EQ(chosen[at_full], full * 2);
  EXPECT_EQ(chosen[at_full + 1], full * 4);
  EXPECT_EQ(chosen.back(), slow_poll_interval);
  for (auto interval : chosen) EXPECT_LE(interval, slow_poll_interval);
}

TEST(PollPace, TheFirstChangeBringsBackTheFullRate) {
  const auto full = std::chrono::nanoseconds(1s) / 30;
  PollPace pace(full);
  Clock::time_point at = t0;
  still_intervals(pace, at, 60);
  ASSERT_EQ(pace.interval(), slow_poll_interval);
  EXPECT_EQ(pace.grabbed(at, true), at + full);
  // ...and keeps it for a while, as the next change is likely near.
  EXPECT_EQ(still_intervals(pace, at, 5), std::vector<std::chrono::nanoseconds>(5, full));
}

TEST(PollPace, InputBringsTheNextGrabForwardAndTheFullRateBack) {
  const auto full = std::chrono::nanoseconds(1s) / 15;
  PollPace pace(full);
  Clock::time_point at = t0;
  still_intervals(pace, at, 60);
  const Clock::time_point planned = at + slow_poll_interval;
  const Clock::time_point input_at = at + 10ms;
  EXPECT_EQ(pace.input(input_at, planned), input_at + full);
  EXPECT_EQ(pace.interval(), full);
  EXPECT_EQ(pace.grabbed(input_at + full, false), input_at + 2 * full);
  // A grab planned sooner than one full interval stays where it was.
  EXPECT_EQ(pace.input(input_at + 2 * full, input_at + 2 * full + 1ms), input_at + 2 * full + 1ms);
}

TEST(PollPace, AFullRateSlowerThanTheSlowIntervalIsKept) {
  PollPace pace(1s);
  Clock::time_point at = t0;
  EXPECT_EQ(still_intervals(pace, at, 10), std::vector<std::chrono::nanoseconds>(10, 1s));
}

}  // namespace
}  // namespace ra
