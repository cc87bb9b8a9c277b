#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "webrtc_fixture.hpp"

// The peer against a second stack playing the viewer's browser, over loopback sockets.

namespace ra::webrtc {
namespace {

using fixture::Browser;
using fixture::bytes_of;
using fixture::run_until;
using fixture::RunningPeer;
using testing::HasSubstr;
namespace asio = net::asio;
using namespace std::chrono_literals;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = std::uint8_t(i * 131 + seed + (i >> 9));
  return out;
}

// A peer set up from the browser's offer and running; the browser has the answer.
struct Session {
  Session() : browser(io) {
    auto setup = fixture::setup(io, browser.offer());
    if (!setup) {
      ADD_FAILURE() << setup.error();
      return;
    }
    EXPECT_TRUE(browser.accept(setup->answer_sdp));
    state = setup->peer;
    peer.emplace(io, state);
  }

  ~Session() {
    browser.stop();
    if (peer) peer->link.commands->close();
    run_until(
        io, [&] { return !peer || peer->ended(); }, 5s);
    if (peer) peer->link.events->close();
    fixture::settle(io);
  }

  // The browser connects and opens the session channel; the peer reports it open.
  std::optional<std::uint16_t> open() {
    if (!run_until(io, [&] { return browser.connected(); })) return std::nullopt;
    auto id = browser.open_channel("veskos-remote");
    if (!id) return std::nullopt;
    if (!run_until(io, [&] { return !peer->events_of<PeerEvent::ChannelOpen>().empty(); })) {
      return std::nullopt;
    }
    return id;
  }

  asio::io_context io;
  Browser browser;
  std::shared_ptr<Peer> state;
  std::optional<RunningPeer> peer;
};

TEST(PeerChannel, MessagesCrossBothWaysInChunks) {
  testing::internal::CaptureStderr();
  Session s;
  ASSERT_TRUE(s.peer);
  // Sent before the channel exists: the chunks wait for it.
  const std::string hello = R"({"type":"hello"})";
  const auto picture = pattern(100000, 3);
  s.peer->send({PeerCommand::SendJson{hello}});
  s.peer->send({PeerCommand::SendPicture{picture}});
  auto id = s.open();
  ASSERT_TRUE(id) << s.browser.error;

  ASSERT_TRUE(run_until(s.io, [&] { return s.browser.messages.size() == 2; }));
  EXPECT_EQ(s.browser.messages[0], (ReassembledMessage{ChunkKind::Json, 0, bytes_of(hello)}));
  EXPECT_EQ(s.browser.messages[1], (ReassembledMessage{ChunkKind::Picture, 1, picture}));

  const std::string clip = R"({"type":"clipboard","text":")" + std::string(40000, 'x') + R"("})";
  // None of these reach the session: a text message, a broken chunk, a picture.
  ASSERT_TRUE(s.browser.write(s.io, *id, false, bytes_of(R"({"type":"as text"})")));
  ASSERT_TRUE(s.browser.write(s.io, *id, true, bytes_of("not a chunk at all")));
  ASSERT_TRUE(s.browser.write_message(s.io, *id, ChunkKind::Picture, bytes_of("jpeg"), 0));
  ASSERT_TRUE(s.browser.write_message(s.io, *id, ChunkKind::Json, bytes_of(clip), 1));
  bool arrived = run_until(s.io, [&] { return !s.peer->events_of<PeerEvent::Message>().empty(); });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(arrived);

  ASSERT_EQ(s.peer->events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PeerEvent::ChannelOpen>(s.peer->events[0].value));
  EXPECT_EQ(std::get<PeerEvent::Message>(s.peer->events[1].value).bytes, clip);
  EXPECT_THAT(log,
              HasSubstr("remote-agent: dropped data-channel chunk: chunk magic is not VRC1\n"));
  EXPECT_THAT(log, HasSubstr("remote-agent: WebRTC connected\n"));

  // The viewer closing the channel is news for the session; the peer goes on.
  s.browser.close_channel(*id);
  ASSERT_TRUE(run_until(s.io, [&] { return s.peer->events.size() == 3; }));
  EXPECT_EQ(std::get<PeerEvent::Ended>(s.peer->events[2].value).text,
            "viewer closed the data channel");
  EXPECT_FALSE(s.peer->ended());
}

TEST(PeerChannel, OnlyAnOrderedVeskosRemoteChannelCarriesTheSession) {
  Session s;
  ASSERT_TRUE(s.peer);
  ASSERT_TRUE(run_until(s.io, [&] { return s.browser.connected(); })) << s.browser.error;
  auto unordered = s.browser.open_channel("veskos-remote", false);
  auto other = s.browser.open_channel("chat");
  ASSERT_TRUE(unordered && other);
  ASSERT_TRUE(s.browser.write_message(s.io, *unordered, ChunkKind::Json, bytes_of("\"u\""), 0));
  ASSERT_TRUE(s.browser.write_message(s.io, *other, ChunkKind::Json, bytes_of("\"o\""), 0));
  auto session = s.browser.open_channel("veskos-remote");
  ASSERT_TRUE(session);
  ASSERT_TRUE(s.browser.write_message(s.io, *session, ChunkKind::Json, bytes_of("\"s\""), 0));
  ASSERT_TRUE(run_until(s.io, [&] { return !s.peer->events_of<PeerEvent::Message>().empty(); }));

  ASSERT_EQ(s.peer->events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PeerEvent::ChannelOpen>(s.peer->events[0].value));
  EXPECT_EQ(std::get<PeerEvent::Message>(s.peer->events[1].value).bytes, "\"s\"");

  std::vector<std::uint16_t> channels;
  s.browser.on_message = [&](const ReassembledMessage&, std::uint16_t id) {
    channels.push_back(id);
  };
  s.peer->send({PeerCommand::SendJson{R"({"type":"ack"})"}});
  ASSERT_TRUE(run_until(s.io, [&] { return !channels.empty(); }));
  EXPECT_EQ(channels[0], *session);
}

// The session's final stop is queued behind a picture of hundreds of chunks. Pictures are
// dropped at Close and the stop still reaches the viewer, which then closes the channel.
TEST(PeerChannel, CloseDeliversTheStopQueuedBehindALargePicture) {
  Session s;
  ASSERT_TRUE(s.peer);
  auto id = s.open();
  ASSERT_TRUE(id) << s.browser.error;
  const std::string stop = R"({"type":"stop"})";
  s.browser.on_message = [&](const ReassembledMessage& m, std::uint16_t channel) {
    if (m.kind == ChunkKind::Json && m.bytes == bytes_of(stop)) s.browser.close_channel(channel);
  };

  s.peer->send({PeerCommand::SendPicture{pattern(4 << 20, 9)}});
  s.peer->send({PeerCommand::SendJson{stop}});
  s.peer->send({PeerCommand::Close{}});
  ASSERT_TRUE(run_until(s.io, [&] { return s.peer->ended(); }));
  ASSERT_TRUE(*s.peer->result) << s.peer->result->error();

  ASSERT_FALSE(s.browser.messages.empty());
  EXPECT_EQ(s.browser.messages.back(), (ReassembledMessage{ChunkKind::Json, 1, bytes_of(stop)}));
  for (const ReassembledMessage& m : s.browser.messages) EXPECT_NE(m.kind, ChunkKind::Picture);
  // Closing tells the session nothing more.
  EXPECT_EQ(s.peer->events.size(), 1u);
}

// A viewer that never closes the channel holds the end of the peer only so long.
TEST(PeerChannel, CloseLingersAtMostOneAndAHalfSeconds) {
  Session s;
  ASSERT_TRUE(s.peer);
  ASSERT_TRUE(s.open()) << s.browser.error;
  s.peer->send({PeerCommand::SendJson{R"({"type":"stop"})"}});
  ASSERT_TRUE(run_until(s.io, [&] { return !s.browser.messages.empty(); }));

  // From here on the peer's time moves by hand.
  auto clock = std::make_shared<fixture::ManualClock>(s.io);
  s.state->clock = clock;
  s.peer->send({PeerCommand::Close{}});
  fixture::settle(s.io);
  clock->advance(1500ms - 1ms);
  fixture::settle(s.io);
  EXPECT_FALSE(s.peer->ended());
  clock->advance(1ms);
  fixture::settle(s.io);
  ASSERT_TRUE(s.peer->ended());
  EXPECT_TRUE(*s.peer->result);
}

TEST(PeerChannel, CloseBeforeTheChannelOpensEndsAtOnce) {
  Session s;
  ASSERT_TRUE(s.peer);
  s.peer->send({PeerCommand::SendJson{R"({"type":"stop"})"}});
  s.peer->send({PeerCommand::Close{}});
  ASSERT_TRUE(run_until(s.io, [&] { return s.peer->ended(); }));
  EXPECT_TRUE(*s.peer->result);
  EXPECT_TRUE(s.browser.messages.empty());
}

}  // namespace
}  // namespace ra::webrtc
