#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "rtc/sctp.hpp"

namespace ra::rtc {
namespace {

using std::chrono::days;
using std::chrono::microseconds;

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
  // TSNs whose first packet from `a` is lost on the way.
  std::set<std::uint32_t> lose_once;
  std::vector<Instant> messages_at_b;
  // Bytes still to write, in messages of 16 KiB whenever `a` has room for them.
  std::size_t to_write = 0;
  std::size_t most_in_transit = 0;

  // `path` is the round trip `a` is told ICE measured, if any.
  explicit Joined(Instant start, std::optional<Duration> path = std::nullopt) : now(start) {
    EXPECT_TRUE(a.connect(now, 5000, 5000, path));
    EXPECT_TRUE(b.connect(now, 5000, 5000));
    run_for(seconds(1));
  }

  void shuttle() {
    for (bool more = true; more;) {
      more = false;
      while (auto p = a.poll_packet()) {
        more = true;
        bool lost = false;
        for (auto tsn : data_tsns(*p)) {
          tsns_from_a.push_back(tsn);
          lost = lose_once.erase(tsn) > 0 || lost;
        }
        if (!lost) to_b.emplace_back(now + delay, std::move(*p));
      }
      while (auto p = b.poll_packet()) {
        more = true;
        if (!lose_from_b) to_a.emplace_back(now + delay, std::move(*p));
      }
      most_in_transit = std::max(most_in_transit, to_b.size());
      while (to_write > 0 && a.established() && a.room_to_send()) {
        std::size_t n = std::min<std::size_t>(to_write, 16384);
        a.advance(now);
        auto sent = a.send(0, 53, Bytes(n, 1), {});
        ASSERT_TRUE(sent);
        if (*sent == SctpSend::refused) break;
        to_write -= n;
        more = true;
      }
      for (; !to_b.empty() && to_b.front().first <= now; to_b.pop_front()) {
        more = true;
        b.handle_packet(now, to_b.front().second);
      }
      for (; !to_a.empty() && to_a.front().first <= now; to_a.pop_front()) {
        more = true;
        a.handle_packet(now, to_a.front().second);
      }
      while (a.poll_message()) {
      }
      while (b.poll_message()) messages_at_b.push_back(now);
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

TEST(Sctp, LossAtTheTailOfAMessageIsRecoveredWithinFewRoundTrips) {
  // Nothing follows the lost packets to report them missing; without a probe they would wait
  // for the retransmission timeout, at least 200 ms. Packets of a 10-packet message, counted
  // from its end, that are lost once:
  struct Case {
    const char* name;
    std::vector<std::uint32_t> lost_from_end;
  };
  for (const Case& c : std::vector<Case>{{"the last", {0}},
                                         {"the second to last", {1}},
                                         {"the last three", {0, 1, 2}},
                                         {"the last six", {0, 1, 2, 3, 4, 5}}}) {
    SCOPED_TRACE(c.name);
    static int run = 0;
    Joined link(kStart + days(400 + 10 * ++run));
    ASSERT_TRUE(link.a.established() && link.b.established());
    link.delay = milliseconds(5);
    // One message first, so the association has timed a round trip.
    link.send(1000);
    link.run_for(milliseconds(100));
    ASSERT_FALSE(link.tsns_from_a.empty());
    std::uint32_t first = link.tsns_from_a.back() + 1;
    std::uint32_t count = 10;
    for (auto back : c.lost_from_end) link.lose_once.insert(first + count - 1 - back);
    link.messages_at_b.clear();
    Instant sent = link.now;
    link.send(count * 1100);
    link.run_for(milliseconds(150));
    EXPECT_TRUE(link.lose_once.empty());
    ASSERT_EQ(link.messages_at_b.size(), 1u);
    EXPECT_LT(link.messages_at_b[0] - sent, milliseconds(150));
  }
}

TEST(Sctp, AShortPathKeepsFewPacketsInFlightAndALongOneMany) {
  // On a short path the window would grow far past what a receiver's socket buffer holds;
  // on a long one the data in flight is what carries the rate.
  struct Case {
    Duration delay;
    std::size_t fewest, most;
  };
  int run = 0;
  for (const Case& c : {Case{microseconds(500), 10, 60}, Case{milliseconds(50), 200, 100000}}) {
    SCOPED_TRACE(c.delay.count());
    Joined link(kStart + days(700 + 10 * ++run));
    ASSERT_TRUE(link.a.established() && link.b.established());
    link.delay = c.delay;
    link.send(1000);
    link.run_for(milliseconds(200));
    link.messages_at_b.clear();
    link.most_in_transit = 0;
    link.to_write = 4 << 20;
    link.run_for(seconds(5));
    EXPECT_EQ(link.to_write, 0u);
    EXPECT_EQ(link.messages_at_b.size(), (4u << 20) / 16384);
    EXPECT_GE(link.most_in_transit, c.fewest);
    EXPECT_LE(link.most_in_transit, c.most);
  }
}

TEST(Sctp, APathThatBecomesLongerHasItsWindowBackWithinSeconds) {
  // A relay that takes over, or a new route: the short path's window would hold the long one
  // to a fraction of its rate.
  Joined link(kStart + days(800));
  link.delay = microseconds(500);
  link.to_write = std::size_t{64} << 20;
  link.run_for(seconds(1));
  link.delay = milliseconds(50);
  link.run_for(seconds(11));
  link.most_in_transit = 0;
  link.run_for(seconds(2));
  EXPECT_GE(link.most_in_transit, 200u);
}

TEST(Sctp, ThroughRandomLossNewDataGoesTwiceAndAllOfItArrives) {
  // One chunk in twenty-five lost once: usrsctp alone would halve its window at each.
  Joined link(kStart + days(900));
  ASSERT_TRUE(link.a.established() && link.b.established());
  link.delay = milliseconds(20);
  link.send(1000);
  link.run_for(milliseconds(200));
  std::uint32_t first = link.tsns_from_a.back() + 1;
  for (std::uint32_t i = 0; i < 400; i += 25) link.lose_once.insert(first + i);
  link.tsns_from_a.clear();
  link.messages_at_b.clear();
  link.to_write = 2 << 20;
  link.run_for(seconds(10));
  EXPECT_EQ(link.to_write, 0u);
  EXPECT_EQ(link.messages_at_b.size(), (2u << 20) / 16384);
  // Past the losses, data goes twice.
  std::map<std::uint32_t, int> sent;
  for (auto tsn : link.tsns_from_a) ++sent[tsn];
  int late = 0, twice = 0;
  for (auto [tsn, times] : sent) {
    if (tsn < first + 600) continue;
    ++late;
    twice += times >= 2;
  }
  EXPECT_GT(late, 500);
  EXPECT_EQ(twice, late);
}

TEST(Sctp, TheFirstDataOfALongPathGoesTwiceAndLaterDataOnlyWhileCopiesAreLost) {
  struct Case {
    const char* name;
    Duration delay;
    int day;
    // Every so many of the first chunks, one copy is lost; none when 0.
    int copy_lost_every;
    bool first_twice, late_twice;
  };
  const Case cases[] = {
      {"a clean long path", milliseconds(50), 1300, 0, true, false},
      {"a short path", milliseconds(5), 1400, 0, false, false},
      {"a long path that loses copies", milliseconds(50), 1500, 20, true, true},
  };
  for (const Case& c : cases) {
    Joined link(kStart + days(c.day), c.delay * 2);
    ASSERT_TRUE(link.a.established() && link.b.established()) << c.name;
    link.delay = c.delay;
    link.tsns_from_a.clear();
    link.to_write = 1 << 20;
    link.run_for(milliseconds(1));
    ASSERT_FALSE(link.tsns_from_a.empty()) << c.name;
    // The first of the two copies is the one lost: usrsctp sees no loss.
    for (int i = c.copy_lost_every; c.copy_lost_every > 0 && i < 200; i += c.copy_lost_every) {
      link.lose_once.insert(link.tsns_from_a.front() + static_cast<std::uint32_t>(i));
    }
    link.run_for(seconds(5));
    EXPECT_EQ(link.messages_at_b.size(), (1u << 20) / 16384) << c.name;
    std::map<std::uint32_t, int> sent;
    for (auto tsn : link.tsns_from_a) ++sent[tsn];
    ASSERT_GT(sent.size(), 800u) << c.name;
    int first_twice = 0, late = 0, late_twice = 0, index = 0;
    for (auto [tsn, times] : sent) {
      if (index++ < 200) {
        first_twice += times == 2;
      } else if (index > 300) {
        ++late;
        late_twice += times > 1;
      }
    }
    EXPECT_EQ(first_twice, c.first_twice ? 200 : 0) << c.name;
    EXPECT_EQ(late_twice, c.late_twice ? late : 0) << c.name;
  }
}

TEST(Sctp, AcknowledgedDataIsNotProbed) {
  // Data acknowledged within a round trip is never sent twice, however long the pauses between
  // messages, including on a slow path.
  Joined link(kStart + days(500));
  link.delay = milliseconds(50);
  link.tsns_from_a.clear();
  for (int i = 0; i < 20; ++i) {
    link.send(5000);
    link.run_for(milliseconds(i % 2 ? 30 : 700));
  }
  link.run_for(seconds(1));
  std::set<std::uint32_t> distinct(link.tsns_from_a.begin(), link.tsns_from_a.end());
  EXPECT_EQ(link.tsns_from_a.size(), distinct.size());
  EXPECT_EQ(link.messages_at_b.size(), 20u);
}

}  // namespace
}  // namespace ra::rtc
