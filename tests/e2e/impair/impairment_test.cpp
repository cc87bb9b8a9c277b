/*
 * Tests the settings parser, the frame classifier and the link on made-up time, without sockets or
 * sleeping. Most link tests build a list of timed offers, run it through a loop that jumps from
 * event to event, and compare the ids and exact times that come out. Each frame carries its id in
 * its own bytes, so order, loss and copies can be read from the output alone. Seeds are fixed,
 * which makes the random decisions repeatable.
 */
#include "impairment.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace impair {
namespace {

using std::chrono::milliseconds;

// Well past Time{}, where a new link's last due time and token bucket start, so neither can hold
// back the first frame.
const Time t0 = Time{} + std::chrono::hours(1);

// An Ethernet frame of `size` bytes with the given type and IP protocol, numbered by `id` in
// its last four bytes.
Frame frame(std::uint32_t id, std::size_t size = 100, unsigned type = 0x0800,
            std::uint8_t protocol = 17) {
  // The 42-byte minimum is room for the Ethernet, IPv4 and UDP headers (14 + 20 + 8). It also
  // keeps the id, at offset 38 or later, clear of the type at 12 and the protocol at 23.
  Frame f(std::max<std::size_t>(size, 42));
  f[12] = static_cast<std::uint8_t>(type >> 8);
  f[13] = static_cast<std::uint8_t>(type);
  f[23] = protocol;
  // Lowest byte first; id_of must read the bytes back in the same order.
  for (int i = 0; i < 4; ++i) f[f.size() - 4 + i] = static_cast<std::uint8_t>(id >> (8 * i));
  return f;
}

std::uint32_t id_of(const Frame& f) {
  std::uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= std::uint32_t{f[f.size() - 4 + i]} << (8 * i);
  return id;
}

// The kind is passed to the link as given and not worked out from the bytes, so a test that builds
// a TCP or ARP frame must name its kind as well.
struct Offer {
  Time at;
  Frame frame;
  Kind kind = Kind::udp;
};

struct Out {
  std::uint32_t id;
  Time at;
  bool operator==(const Out&) const = default;
};

// `count` UDP frames numbered from 0, `gap` apart from t0.
std::vector<Offer> every(Duration gap, int count, std::size_t size = 100) {
  std::vector<Offer> offers;
  for (int i = 0; i < count; ++i) offers.push_back({t0 + gap * i, frame(i, size)});
  return offers;
}

// Runs the link on exact made-up time: each offer at its moment, each frame taken when due.
std::vector<Out> drive(Link& link, const std::vector<Offer>& offers) {
  std::vector<Out> out;
  std::size_t next = 0;
  for (;;) {
    std::optional<Time> due = link.next_due();
    // Offers must be sorted by time. When an offer and a due frame fall on the same moment, the
    // due frame is taken first, because the comparison is strict.
    if (next < offers.size() && (!due || offers[next].at < *due)) {
      link.offer(offers[next].at, offers[next].frame, offers[next].kind);
      ++next;
    } else if (due) {
      // Taking at exactly the due time lets the loop record that time as the moment of leaving.
      // The loop ends once the offers are used up and the link reports nothing more due.
      for (const Frame& f : link.take_due(*due)) out.push_back({id_of(f), *due});
    } else {
      return out;
    }
  }
}

std::vector<std::uint32_t> ids(const std::vector<Out>& out) {
  std::vector<std::uint32_t> result;
  for (const Out& o : out) result.push_back(o.id);
  return result;
}

// Only the first direction is returned, so a word starting with "ba." would have no effect on the
// result.
Settings with(std::string_view words) {
  Settings ab;
  Settings ba;
  EXPECT_EQ(apply_words(words, ab, ba), std::nullopt);
  return ab;
}

TEST(ImpairSettings, WordsSetBothDirectionsOrOne) {
  Settings ab;
  Settings ba;
  ASSERT_EQ(apply_words("loss=0.05 delay=50 ba.rate=1000 ab.jitter=2.5", ab, ba), std::nullopt);
  EXPECT_EQ(ab.loss, 0.05);
  EXPECT_EQ(ba.loss, 0.05);
  EXPECT_EQ(ab.delay, milliseconds(50));
  EXPECT_EQ(ba.delay, milliseconds(50));
  EXPECT_EQ(ab.rate, 0);
  EXPECT_EQ(ba.rate, 1000);
  // 2.5 ms is 2500 microseconds: fractions of a millisecond survive the conversion.
  EXPECT_EQ(ab.jitter, std::chrono::microseconds(2500));
  EXPECT_EQ(ba.jitter, Duration::zero());
}

TEST(ImpairSettings, TcpIsLeftAloneUnlessAskedFor) {
  Settings ab;
  Settings ba;
  EXPECT_FALSE(ab.tcp);
  ASSERT_EQ(apply_words("tcp=1", ab, ba), std::nullopt);
  EXPECT_TRUE(ab.tcp);
  EXPECT_TRUE(ba.tcp);
  // A prefixed word changes one direction and leaves the value the earlier bare word gave the
  // other.
  ASSERT_EQ(apply_words("ba.tcp=0", ab, ba), std::nullopt);
  EXPECT_TRUE(ab.tcp);
  EXPECT_FALSE(ba.tcp);
}

TEST(ImpairSettings, RefusedWordsChangeNothing) {
  // Some lines begin with a valid word, such as "loss=0.1 rate=", to show that it is not kept when
  // a later one is refused. The delay of 4000000 ms is over the limit of 3600000.
  for (std::string_view words : {"loss=1.5", "loss=-0.1", "loss", "speed=3", "delay=soon",
                                 "delay=4000000", "ab.loss=0.1 cd.loss=0.1",
                                 "loss=0.1 rate=", "duplicate=nan", "loss=0.1 tcp=0.5", "tcp=2"}) {
    Settings ab;
    Settings ba;
    // Differs from both the default and the values in the words, so a reset would show up as well
    // as a partial change.
    ab.loss = 0.25;
    EXPECT_NE(apply_words(words, ab, ba), std::nullopt) << words;
    EXPECT_EQ(ab.loss, 0.25) << words;
    EXPECT_EQ(ba.loss, 0) << words;
  }
}

// The IPv6 and ARP cases put 17 or 6 at the protocol offset on purpose: that byte counts only when
// the type is IPv4. The short IPv4 header has 15 bytes, enough for the type but not for the
// protocol, and the runt of 10 bytes does not even reach the type.
TEST(ImpairClassify, Ipv4UdpAndTcpAreToldFromTheRest) {
  struct Case {
    const char* name;
    Frame frame;
    Kind kind;
  } cases[] = {
      {"IPv4 UDP", frame(0), Kind::udp},
      {"IPv4 TCP", frame(0, 100, 0x0800, 6), Kind::tcp},
      {"IPv4 ICMP", frame(0, 100, 0x0800, 1), Kind::ip},
      {"IPv6 UDP", frame(0, 100, 0x86dd, 17), Kind::ip},
      {"IPv6 TCP", frame(0, 100, 0x86dd, 6), Kind::ip},
      {"IPv4 header cut short", Frame{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0x45}, Kind::ip},
      {"ARP", frame(0, 60, 0x0806, 17), Kind::other},
      {"runt", Frame(10), Kind::other},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.frame), c.kind) << c.name;
}

TEST(ImpairLink, UntouchedSettingsPassEverythingAtOnceInOrder) {
  Link link(1, Settings{});
  auto out = drive(link, every(milliseconds(1), 100));
  ASSERT_EQ(out.size(), 100u);
  for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], (Out{i, t0 + milliseconds(i)}));
}

// With 20000 frames, a loss of 0.05 should drop about 1000 and 0.5 about 10000. The ranges are
// more than six standard deviations wide on each side, so they do not depend on the exact random
// sequence. The ends are exact, as a draw is never below 0 and always below 1.
TEST(ImpairLink, LossDropsItsShareOfFrames) {
  struct Case {
    double loss;
    std::uint64_t least, most;
  } cases[] = {{0, 0, 0}, {0.05, 800, 1200}, {0.5, 9500, 10500}, {1, 20000, 20000}};
  for (const Case& c : cases) {
    Settings settings;
    settings.loss = c.loss;
    Link link(7, settings);
    auto out = drive(link, every(milliseconds(1), 20000));
    EXPECT_GE(link.counters().lost, c.least) << c.loss;
    EXPECT_LE(link.counters().lost, c.most) << c.loss;
    // Each frame either comes out or is counted as lost, so none may vanish unseen.
    EXPECT_EQ(out.size() + link.counters().lost, 20000u) << c.loss;
  }
}

TEST(ImpairLink, TheSeedAloneDecides) {
  Settings settings = with("loss=0.3 jitter=5 reorder=0.2 duplicate=0.1");
  auto run = [&](std::uint64_t seed) {
    Link link(seed, settings);
    return drive(link, every(milliseconds(2), 1000));
  };
  // Equal seeds must match in times as well as ids; for different seeds a difference in ids is
  // enough.
  EXPECT_EQ(run(11), run(11));
  EXPECT_NE(ids(run(11)), ids(run(12)));
}

TEST(ImpairLink, ChangingOneSettingKeepsTheOthersDecisions) {
  Link lossy(3, with("loss=0.2"));
  Link both(3, with("loss=0.2 duplicate=0.5"));
  auto survivors = ids(drive(lossy, every(milliseconds(1), 2000)));
  auto with_copies = ids(drive(both, every(milliseconds(1), 2000)));
  // Copies come out next to their original because nothing is reordered here, so dropping adjacent
  // repeats leaves one id per surviving frame. The lists match only if turning on duplicates did
  // not shift the loss draws.
  with_copies.erase(std::unique(with_copies.begin(), with_copies.end()), with_copies.end());
  EXPECT_EQ(survivors, with_copies);
}

TEST(ImpairLink, DelayHoldsEachFrameBack) {
  Link link(1, with("delay=50"));
  auto out = drive(link, every(milliseconds(10), 3));
  EXPECT_EQ(out, (std::vector<Out>{{0, t0 + milliseconds(50)},
                                   {1, t0 + milliseconds(60)},
                                   {2, t0 + milliseconds(70)}}));
}

TEST(ImpairLink, JitterSpreadsTheDelayEitherWay) {
  // Frames far enough apart that none can catch up with the one before.
  Link link(5, with("delay=50 jitter=20"));
  auto offers = every(milliseconds(100), 500);
  auto out = drive(link, offers);
  ASSERT_EQ(out.size(), offers.size());
  Duration least = Duration::max();
  Duration most = Duration::min();
  for (std::size_t i = 0; i < out.size(); ++i) {
    Duration delay = out[i].at - offers[out[i].id].at;
    least = std::min(least, delay);
    most = std::max(most, delay);
  }
  // About one frame in twenty falls within 2 ms of either end of the 40 ms range, some 25 of the
  // 500, so both ends should be reached.
  EXPECT_GE(least, milliseconds(30));
  EXPECT_LT(least, milliseconds(32));
  EXPECT_LE(most, milliseconds(70));
  EXPECT_GT(most, milliseconds(68));
}

TEST(ImpairLink, JitterNeverReorders) {
  // At 1 ms apart, a jitter of 20 ms either way would often swap frames if the link did not keep
  // each due time at or after the last one.
  Link link(5, with("delay=50 jitter=20"));
  auto out = drive(link, every(milliseconds(1), 2000));
  ASSERT_EQ(out.size(), 2000u);
  for (std::uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].id, i);
}

TEST(ImpairLink, OtherIpIgnoresTheImpairment) {
  Link link(1, with("loss=1 delay=50"));
  std::vector<Offer> offers{{t0, frame(1, 100, 0x0800, 6), Kind::ip},
                            {t0, frame(2, 60, 0x0806), Kind::other}};
  EXPECT_EQ(drive(link, offers), (std::vector<Out>{{1, t0}, {2, t0}}));
}

TEST(ImpairLink, TcpIsImpairedOnlyWhenTheSettingSaysSo) {
  // Every TCP frame lost, or passed at once, by the one setting; UDP takes the impairment alike.
  std::vector<Offer> offers;
  // Ten TCP frames and one UDP frame, so the loss counter tells the cases apart: 1 when TCP is
  // left alone, 11 when it is impaired.
  for (std::uint32_t i = 0; i < 10; ++i) {
    offers.push_back({t0 + milliseconds(i), frame(i, 1514, 0x0800, 6), Kind::tcp});
  }
  offers.push_back({t0 + milliseconds(20), frame(99), Kind::udp});

  Link untouched(1, with("loss=1 delay=50"));
  auto passed = drive(untouched, offers);
  EXPECT_EQ(ids(passed), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(passed.front().at, t0);
  EXPECT_EQ(untouched.counters().lost, 1u);

  Link lossy(1, with("loss=1 delay=50 tcp=1"));
  EXPECT_TRUE(drive(lossy, offers).empty());
  EXPECT_EQ(lossy.counters().lost, 11u);

  Link slow(1, with("delay=50 tcp=1"));
  auto delayed = drive(slow, offers);
  ASSERT_EQ(delayed.size(), 11u);
  for (const Out& o : delayed) {
    EXPECT_EQ(o.at,
              (o.id == 99 ? t0 + milliseconds(20) : t0 + milliseconds(o.id)) + milliseconds(50));
  }
}

TEST(ImpairLink, DuplicatesFollowTheirOriginal) {
  Link link(1, with("duplicate=1"));
  auto out = drive(link, every(milliseconds(1), 3));
  // The duplicated counter goes up once per frame, while sent counts both copies, hence 3 and 6.
  EXPECT_EQ(ids(out), (std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(link.counters().duplicated, 3u);
  EXPECT_EQ(link.counters().sent, 6u);
}

TEST(ImpairLink, AHeldFrameGoesRightBehindTheNextOne) {
  // Frame 0 is held; frame 1 arrives at 1 ms, is due at 11 ms and takes frame 0 along behind it.
  // Although every draw asks for a hold, frame 1 is not held because one already was, so the
  // pattern repeats with 2 and 3.
  Link link(1, with("reorder=1 delay=10"));
  auto out = drive(link, every(milliseconds(1), 4));
  EXPECT_EQ(out, (std::vector<Out>{{1, t0 + milliseconds(11)},
                                   {0, t0 + milliseconds(11)},
                                   {3, t0 + milliseconds(13)},
                                   {2, t0 + milliseconds(13)}}));
}

TEST(ImpairLink, AHeldFrameThatNothingOvertakesStillLeaves) {
  Link link(1, with("reorder=1 delay=10"));
  auto out = drive(link, every(milliseconds(1), 1));
  // Due at 10 ms and held for another 50, the lone frame leaves at 60 ms.
  EXPECT_EQ(out, (std::vector<Out>{{0, t0 + milliseconds(10) + Link::hold_limit}}));
}

TEST(ImpairLink, TheRateCapPacesFramesAndDropsWhatTheQueueCannotHold) {
  // 10 kB/s: a 1000-byte frame every 100 ms once the 1000-byte burst is spent; the queue
  // holds five frames, so of twenty sent at once six go through.
  Link link(1, with("rate=10000 burst=1000 queue=5000"));
  auto offers = every(Duration::zero(), 20, 1000);
  // By 2000 ms the bucket has been filling since 500 ms, but it is capped at the 1000-byte burst,
  // just enough for this frame to leave at once.
  offers.push_back({t0 + milliseconds(2000), frame(99, 1000)});
  auto out = drive(link, offers);
  EXPECT_EQ(out, (std::vector<Out>{{0, t0},
                                   {1, t0 + milliseconds(100)},
                                   {2, t0 + milliseconds(200)},
                                   {3, t0 + milliseconds(300)},
                                   {4, t0 + milliseconds(400)},
                                   {5, t0 + milliseconds(500)},
                                   {99, t0 + milliseconds(2000)}}));
  // Frame 0 uses the burst, frames 1 to 5 fill the 5000-byte queue, and the other 14 find no room.
  EXPECT_EQ(link.counters().overflow, 14u);
}

TEST(ImpairLink, ASteadyStreamAboveTheRateBacksUpThenOverflows) {
  // 2000 bytes every 100 ms into a 10 kB/s cap: the queue grows by 1000 bytes a frame.
  Link link(1, with("rate=10000 burst=2000 queue=4000"));
  auto out = drive(link, every(milliseconds(100), 20, 2000));
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0], (Out{0, t0}));
  // Frame 1 arrives at 100 ms to find 1000 tokens refilled and waits another 100 ms for the
  // missing 1000. Frame 2 then starts from an empty bucket and needs the full 200 ms.
  EXPECT_EQ(out[1], (Out{1, t0 + milliseconds(200)}));
  EXPECT_EQ(out[2], (Out{2, t0 + milliseconds(400)}));
  // Frame 5 is the first to be dropped: at 500 ms frames 3 and 4 still wait with 4000 bytes. After
  // that every other frame is dropped.
  EXPECT_GT(link.counters().overflow, 5u);
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_GE(out[i].at - out[i - 1].at, milliseconds(200));
  }
}

TEST(ImpairLink, ACutDropsIpButNotArpUntilItEnds) {
  Link link(1, with("delay=50"));
  link.offer(t0, frame(1), Kind::udp);  // due during the cut: lost on the way
  link.cut(t0 + milliseconds(10), t0 + milliseconds(1000));
  // Frames 2 and 3 are dropped on arrival, while ARP passes. The end of a cut is exclusive, so
  // both frames at 1000 ms get through; frame 6 comes out before frame 5 because its kind skips
  // the 50 ms delay.
  std::vector<Offer> offers{{t0 + milliseconds(20), frame(2), Kind::udp},
                            {t0 + milliseconds(30), frame(3, 100, 0x0800, 6), Kind::ip},
                            {t0 + milliseconds(40), frame(4, 60, 0x0806), Kind::other},
                            {t0 + milliseconds(1000), frame(5), Kind::udp},
                            {t0 + milliseconds(1000), frame(6, 100, 0x0800, 6), Kind::ip}};
  auto out = drive(link, offers);
  EXPECT_EQ(out, (std::vector<Out>{{4, t0 + milliseconds(40)},
                                   {6, t0 + milliseconds(1000)},
                                   {5, t0 + milliseconds(1050)}}));
  // Frame 1, dropped when it came due at 50 ms, plus frames 2 and 3.
  EXPECT_EQ(link.counters().cut, 3u);
}

TEST(ImpairLink, ACutWithNoEndLastsUntilRestored) {
  Link link(1, Settings{});
  link.cut(t0, Time::max());
  // Dropped frames never enter the queue, so the link has nothing due between the offers and the
  // loop ends after the last one.
  auto out = drive(link, every(std::chrono::hours(1), 5));
  EXPECT_TRUE(out.empty());
  link.restore();
  link.offer(t0 + std::chrono::hours(5), frame(7), Kind::udp);
  auto out_after = link.take_due(t0 + std::chrono::hours(5));
  ASSERT_EQ(out_after.size(), 1u);
  EXPECT_EQ(id_of(out_after[0]), 7u);
}

}  // namespace
}  // namespace impair
