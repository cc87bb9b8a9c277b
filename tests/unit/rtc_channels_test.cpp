/*
 * Drives two DataChannels objects against each other in memory, to check how channels are opened,
 * refused, written to and closed. Link moves SCTP packets between them and collects each side's
 * events, while its own clock replaces real time. A test queues an action, calls run so that
 * packets and timers take effect, then inspects the events or the channel table.
 */
#include <gtest/gtest.h>

#include "rtc/data_channels.hpp"
#include "rtc_common.hpp"

namespace ra::rtc {
namespace {

// Two SCTP associations joined directly (no DTLS) on virtual time.
struct Link {
  DataChannels client{true};
  DataChannels server{false};
  Instant now = Instant{} + seconds(5000);
  std::vector<Event> client_events, server_events;

  Link() {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(client.sctp().connect(now, 5000, 5000));
    EXPECT_TRUE(server.sctp().connect(now, 5000, 5000));
    run(seconds(2));
  }

  void shuttle() {
    // Repeats until a pass finds no packet on either side, since handling one packet can queue an
    // answer to it.
    for (bool more = true; more;) {
      more = false;
      while (auto p = client.sctp().poll_packet()) {
        more = true;
        server.sctp().handle_packet(now, *p);
      }
      while (auto p = server.sctp().poll_packet()) {
        more = true;
        client.sctp().handle_packet(now, *p);
      }
      // Comes after the packets are handed over and before the events are polled, so that what has
      // just arrived can show up as events in the same pass.
      client.process();
      server.process();
      while (auto e = client.poll_event()) client_events.push_back(std::move(*e));
      while (auto e = server.poll_event()) server_events.push_back(std::move(*e));
    }
  }

  void run(Duration d) {
    Instant end = now + d;
    // Time moves in 10 ms steps, so 200 ms gives the timers of both sides 20 chances to fire.
    while (now < end) {
      shuttle();
      now += milliseconds(10);
      client.sctp().handle_timeout(now);
      server.sctp().handle_timeout(now);
    }
    // Delivers what the last handle_timeout calls queued.
    shuttle();
  }

  // A raw DCEP OPEN from the server side.
  void raw_open(std::uint16_t stream, std::uint8_t type, const std::string& label) {
    // Bypasses DataChannels::open so that a test can pick the stream id and channel type itself.
    DcepOpen open;
    open.channel_type = type;
    open.label = label;
    ASSERT_TRUE(server.sctp().send(stream, kPpidDcep, write_dcep_open(open), {}));
  }
};

TEST(Channels, ReportsTheConfigurationThePeerOpenedWith) {
  Link link;
  ASSERT_TRUE(link.client.sctp().established());
  link.raw_open(1, 0x80, "unordered");
  link.raw_open(3, 0x01, "lossy");
  link.raw_open(5, 0x00, "veskos-remote");
  link.run(milliseconds(200));
  auto opened = of_type<ChannelOpen>(link.client_events);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[2].label, "veskos-remote");
  // Columns are id, reliable, ordered. Type 0x80 has the unordered bit set, 0x01 limits
  // retransmission, and 0x00 does neither.
  const std::tuple<std::uint16_t, bool, bool> expected[] = {
      {1, true, false}, {3, false, true}, {5, true, true}};
  for (const auto& [id, reliable, ordered] : expected) {
    auto c = link.client.channel(id);
    ASSERT_TRUE(c) << id;
    EXPECT_EQ(c->reliable, reliable) << id;
    EXPECT_EQ(c->ordered, ordered) << id;
  }
}

TEST(Channels, RefusesOpensOnStreamsInUseOrOfTheWrongParity) {
  Link link;
  link.raw_open(1, 0x00, "first");
  link.run(milliseconds(200));
  ASSERT_TRUE(link.client.channel(1));

  link.raw_open(1, 0x00, "again");
  link.raw_open(2, 0x00, "even");
  link.run(milliseconds(500));
  // The channel whose stream was reused is closed, and no channel opens on an even id.
  EXPECT_FALSE(link.client.channel(1));
  EXPECT_FALSE(link.client.channel(2));
  // The one open event belongs to "first"; the two refused OPENs add none.
  EXPECT_EQ(of_type<ChannelOpen>(link.client_events).size(), 1u);
  auto closed = of_type<ChannelClose>(link.client_events);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].id, 1);
}

TEST(Channels, CarriesEveryMessageKindAndFreesTheIdAfterClosing) {
  Link link;
  auto id = link.server.open("veskos-remote", true);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id % 2, 1);
  link.run(milliseconds(200));
  ASSERT_EQ(of_type<ChannelOpen>(link.server_events).size(), 1u);

  // Empty messages are covered in both kinds because SCTP cannot carry a message without data, so
  // emptiness and kind must be conveyed some other way.
  ASSERT_EQ(*link.server.write(*id, true, Bytes{}), WriteOutcome::accepted);
  ASSERT_EQ(*link.server.write(*id, false, Bytes{}), WriteOutcome::accepted);
  ASSERT_EQ(*link.server.write(*id, false, Bytes{'x'}), WriteOutcome::accepted);
  link.run(milliseconds(200));
  auto data = of_type<ChannelData>(link.client_events);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_TRUE(data[0].binary && data[0].bytes.empty());
  EXPECT_TRUE(!data[1].binary && data[1].bytes.empty());
  EXPECT_EQ(data[2].bytes, Bytes{'x'});

  // The client closes; both sides hear of it and the id becomes free for a new channel.
  ASSERT_TRUE(link.client.close(*id));
  // Writing is refused as soon as close returns, before any packet has reached the server.
  EXPECT_FALSE(link.client.write(*id, true, Bytes{1}));
  link.run(milliseconds(500));
  EXPECT_EQ(of_type<ChannelClose>(link.server_events).size(), 1u);
  EXPECT_EQ(of_type<ChannelClose>(link.client_events).size(), 1u);
  auto again = link.server.open("next", true);
  ASSERT_TRUE(again);
  // The same id comes back only if the first close released it on the opening side.
  EXPECT_EQ(*again, *id);
}

}  // namespace
}  // namespace ra::rtc
