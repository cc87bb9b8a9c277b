#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <utility>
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
  auto at = sends(sctp, later, milliseconds(1500));
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0], Duration{});
  EXPECT_GE(at[1], seconds(1));
  EXPECT_LE(at[1], milliseconds(1010));
}

TEST(Sctp, TheRoundTripOfThePathBeneathTimesTheHandshake) {
  // A lost INIT on a 100 ms path goes again after three round trips, not after a second.
  Instant start = kStart + days(60);
  Sctp sctp;
  ASSERT_TRUE(sctp.connect(start, 5000, 5000, milliseconds(100)));
  auto at = sends(sctp, start, milliseconds(500));
  ASSERT_EQ(at.size(), 2u);
  EXPECT_GE(at[1], milliseconds(300));
  EXPECT_LE(at[1], milliseconds(310));
}

TEST(Sctp, ATimerDueAcrossAGapOfWeeksFires) {
  Sctp sctp;
  ASSERT_TRUE(sctp.connect(kStart, 5000, 5000));
  ASSERT_TRUE(sctp.poll_packet());
  sctp.handle_timeout(kStart + days(30));
  EXPECT_TRUE(sctp.poll_packet());
}

// The TSNs of the DATA chunks in one SCTP packet.
std::vector<std::uint32_t> data_tsns(const Bytes& packet) {
  std::vector<std::uint32_t> tsns;
  for (std::size_t at = 12; at + 8 <= packet.size();) {
    std::size_t length = (packet[at + 2] << 8) | packet[at + 3];
    if (length < 4) break;
    if (packet[at] == 0) tsns.push_back(read_u32(packet.data() + at + 4));
    at += (length + 3) & ~std::size_t{3};
  }
  return tsns;
}

// Two associations joined directly on virtual time, each driven at its own deadline; packets
// take `delay` to cross, either way.
struct Joined {
  Sctp a, b;
  Instant now;
  bool lose_from_b = false;
  int ticks_of_a = 0;
  Duration delay{};
  std::deque<std::pair<Instant, Bytes>> to_a, to_b;
  std::vector<std::uint32_t> tsns_from_a;

  explicit Joined(Instant start) : now(start) {
    EXPECT_TRUE(a.connect(now, 5000, 5000));
    EXPECT_TRUE(b.connect(now, 5000, 5000));
    run_for(seconds(1));
  }

  void shuttle() {
    for (bool more = true; more;) {
      more = false;
      while (auto p = a.poll_packet()) {
        more = true;
        for (auto tsn : data_tsns(*p)) tsns_from_a.push_back(tsn);
        to_b.emplace_back(now + delay, std::move(*p));
      }
      while (auto p = b.poll_packet()) {
        more = true;
        if (!lose_from_b) to_a.emplace_back(now + delay, std::move(*p));
      }
      for (; !to_b.empty() && to_b.front().first <= now; to_b.pop_front()) {
        more = true;
        b.handle_packet(now, to_b.front().second);
      }
      for (; !to_a.empty() && to_a.front().first <= now; to_a.pop_front()) {
        more = true;
        a.handle_packet(now, to_a.front().second);
      }
      while (a.poll_message() || b.poll_message()) {
      }
    }
  }

  Instant next_event(Instant end) const {
    Instant next = std::min(a.deadline().value_or(end), b.deadline().value_or(end));
    if (!to_a.empty()) next = std::min(next, to_a.front().first);
    if (!to_b.empty()) next = std::min(next, to_b.front().first);
    return next;
  }

  void run_for(Duration span) {
    Instant end = now + span;
    while (true) {
      shuttle();
      Instant next = next_event(end);
      if (next >= end) break;
      now = next;
      if (a.deadline() && *a.deadline() <= now) ++ticks_of_a;
      a.handle_timeout(now);
      b.handle_timeout(now);
    }
    now = end;
    shuttle();
  }

  void send(std::size_t size) {
    a.advance(now);
    auto sent = a.send(0, 53, Bytes(size, 1), {});
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, SctpSend::accepted);
  }
};

TEST(Sctp, AnIdleAssociationTicksSlowlyAndADataSendBringsTheFastTickBack) {
  Joined link(kStart + days(100));
  ASSERT_TRUE(link.a.established() && link.b.established());
  link.run_for(seconds(1));
  link.ticks_of_a = 0;
  link.run_for(seconds(10));
  // A heartbeat may fall in the window; a tick every 10 ms would be a thousand.
  EXPECT_LE(link.ticks_of_a, 40);

  link.send(1000);
  ASSERT_TRUE(link.a.deadline());
  EXPECT_LE(*link.a.deadline() - link.now, milliseconds(10));
}

TEST(Sctp, DataInFlightKeepsTheFastTickWhileNothingMoves) {
  Joined link(kStart + days(200));
  link.run_for(seconds(2));
  link.lose_from_b = true;
  link.send(1000);
  link.ticks_of_a = 0;
  // Retransmissions go out at the timeout's pace, hundreds of milliseconds apart (here on
  // virtual time, not at all: usrsctp judges which chunks are due by the wall clock); the
  // timer that sends them must be looked at on time in between.
  link.run_for(seconds(2));
  EXPECT_GE(link.ticks_of_a, 150);
}

TEST(Sctp, DataKeptInFlightLongerThanTheTimeoutOnASlowPathIsSentOnce) {
  // Pictures one after another keep data in flight for seconds on a 100 ms path while every
  // acknowledgement moves on. The retransmission timer must start over with each of them:
  // left to run from the first send, it expires while all is well, resends what is about to
  // be acknowledged and cuts the window to one packet.
  Joined link(kStart + days(300));
  ASSERT_TRUE(link.a.established() && link.b.established());
  link.delay = milliseconds(50);
  link.tsns_from_a.clear();
  for (int i = 0; i < 150; ++i) {
    link.send(16000);
    link.run_for(milliseconds(20));
  }
  link.run_for(seconds(2));
  std::set<std::uint32_t> distinct(link.tsns_from_a.begin(), link.tsns_from_a.end());
  EXPECT_GT(distinct.size(), 2000u);
  EXPECT_EQ(link.tsns_from_a.size(), distinct.size());
}

}  // namespace
}  // namespace ra::rtc
