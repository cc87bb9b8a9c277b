#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtc/stun.hpp"
#include "webrtc_fixture.hpp"

// The peer's rules of time and of its main socket, on a clock the tests move by hand.

namespace ra::webrtc {
namespace {

using fixture::Browser;
using fixture::ManualClock;
using fixture::RunningPeer;
using fixture::settle;
using testing::HasSubstr;
namespace asio = net::asio;
using namespace std::chrono_literals;

const char* const kDidNotOpen =
    "the peer connection did not open a `veskos-remote` channel within 15 s";

using Noise = std::function<std::vector<rtc::Bytes>(const rtc::StunMessage&)>;

// A STUN server on loopback. It answers Binding requests only once told to.
struct StunServer {
  explicit StunServer(asio::io_context& io)
      : socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  IceServer server() const {
    return {{"stun:127.0.0.1:" + std::to_string(socket.local_endpoint().port())}, {}, {}};
  }

  // Each request gets what `noise` gives first, then a success mapping it to `mapped`.
  void answer(rtc::Endpoint mapped, Noise noise = {}) {
    asio::co_spawn(
        socket.get_executor(),
        [this, mapped, noise]() -> net::awaitable<void> {
          std::array<std::uint8_t, 1500> buffer;
          udp::endpoint from;
          while (true) {
            auto [ec, n] =
                co_await socket.async_receive_from(asio::buffer(buffer), from, net::use_tuple);
            if (ec) co_return;
            auto request = rtc::parse_stun({buffer.data(), n});
            if (!request) continue;
            std::vector<rtc::Bytes> replies = noise ? noise(*request) : std::vector<rtc::Bytes>{};
            replies.push_back(success(request->transaction_id, mapped));
            for (const auto& r : replies) socket.send_to(asio::buffer(r), from);
          }
        },
        asio::detached);
  }

  static rtc::Bytes success(const rtc::TransactionId& id, rtc::Endpoint mapped) {
    rtc::StunWriter writer(rtc::StunClass::success, rtc::kStunBinding, id);
    writer.add_xor_mapped_address(mapped);
    return writer.finish(std::nullopt);
  }

  udp::socket socket;
};

rtc::Endpoint endpoint(const char* ip, std::uint16_t port) {
  return {*rtc::Address::parse(ip), port};
}

// A peer set up from the offer of a browser that never answers, on a manual clock.
struct Harness {
  Harness() : browser(io) {}

  ~Harness() {
    if (peer) {
      peer->link.commands->close();
      settle(io);
      peer->link.events->close();
    }
    browser.stop();
    settle(io);
  }

  ::testing::AssertionResult start(std::vector<IceServer> servers = {}) {
    auto setup = fixture::setup(io, browser.offer(), std::move(servers));
    if (!setup) return ::testing::AssertionFailure() << setup.error();
    answer_sdp = setup->answer_sdp;
    state = setup->peer;
    // Starts where the stack's own time is, as the steady clock would.
    clock = std::make_shared<ManualClock>(io);
    state->clock = clock;
    started = clock->now();
    peer.emplace(io, state);
    settle(io);
    return ::testing::AssertionSuccess();
  }

  // A command that changes nothing, so that a pass begins.
  void poke() {
    peer->send({PeerCommand::Signal{"null"}});
    settle(io);
  }

  // Moves the clock to this long after the peer started.
  void advance_to(Clock::duration since_start) {
    clock->advance(started + since_start - clock->now());
    settle(io);
  }

  // The main loop began `loop_start` after the peer: it ends exactly 15 s later, on its own.
  void expect_open_deadline_at(Clock::duration loop_start) {
    advance_to(loop_start + 15s - 1ms);
    poke();
    EXPECT_FALSE(peer->ended());
    advance_to(loop_start + 15s);
    ASSERT_TRUE(peer->ended());
    ASSERT_FALSE(*peer->result);
    EXPECT_EQ(peer->result->error(), kDidNotOpen);
  }

  asio::io_context io;
  std::shared_ptr<ManualClock> clock;
  Browser browser;
  std::string answer_sdp;
  std::shared_ptr<Peer> state;
  Instant started;
  std::optional<RunningPeer> peer;
};

TEST(PeerLoop, EndsWhenNoChannelOpensWithinFifteenSeconds) {
  Harness h;
  ASSERT_TRUE(h.start());
  h.expect_open_deadline_at(0s);
}

// Once ICE has nothing left to try, the stack may idle for a minute: the open limit must
// still end the peer on time, without waiting for a command or a datagram to begin a pass.
TEST(PeerLoop, EndsAtTheOpenLimitWhileTheStackIdles) {
  Harness h;
  ASSERT_TRUE(h.start());
  // In steps, so that the stack works through its checks and then has nothing due.
  for (auto t = 1s; t < 15s; t += 1s) h.advance_to(t);
  EXPECT_FALSE(h.peer->ended());
  h.advance_to(15s);
  ASSERT_TRUE(h.peer->ended());
  ASSERT_FALSE(*h.peer->result);
  EXPECT_EQ(h.peer->result->error(), kDidNotOpen);
}

TEST(PeerLoop, SilentStunServerEndsItsPhaseAfterTwoSeconds) {
  Harness h;
  StunServer stun(h.io);
  ASSERT_TRUE(h.start({stun.server()}));

  // Name resolution runs beside the io_context, so wait for the request itself.
  ASSERT_TRUE(fixture::run_until(h.io, [&] { return stun.socket.available() > 0; }));
  std::array<std::uint8_t, 1500> buffer;
  udp::endpoint from;
  std::size_t n = stun.socket.receive_from(asio::buffer(buffer), from);
  auto request = rtc::parse_stun({buffer.data(), n});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->message_class, rtc::StunClass::request);
  EXPECT_EQ(request->method, rtc::kStunBinding);
  EXPECT_TRUE(request->has_fingerprint);
  EXPECT_EQ(to_rtc(from), h.state->local);

  // The 15 s count from the end of the phase.
  h.advance_to(2s - 1ms);
  h.advance_to(2s);
  h.expect_open_deadline_at(2s);
  EXPECT_TRUE(h.peer->events.empty());
}

// A STUN server that never answers must not keep the viewer waiting: its checks are answered
// and ours go out while the phase waits for the answer, so the connection comes up inside it.
TEST(PeerLoop, TheViewerIsHeardWhileTheStunServerIsSilent) {
  Harness h;
  StunServer stun(h.io);
  ASSERT_TRUE(h.start({stun.server()}));
  ASSERT_TRUE(fixture::run_until(h.io, [&] { return stun.socket.available() > 0; }));
  ASSERT_TRUE(h.browser.accept(h.answer_sdp));
  // The peer's clock stands still, well inside the phase.
  ASSERT_TRUE(fixture::run_until(h.io, [&] { return h.browser.connected(); })) << h.browser.error;
  EXPECT_EQ(h.clock->now(), h.started);
  EXPECT_FALSE(h.peer->ended());
  EXPECT_TRUE(h.peer->events.empty());
}

TEST(PeerLoop, StunAnswerGivesACandidateAndEndsThePhase) {
  Harness h;
  StunServer stun(h.io);
  // Before the answer: junk, and a success for another transaction. Both are dropped here,
  // where the main loop would end on the junk.
  stun.answer(endpoint("203.0.113.7", 40001), [](const rtc::StunMessage& request) {
    rtc::TransactionId other = request.transaction_id;
    other[0] ^= 0xFF;
    return std::vector<rtc::Bytes>{{0xFF, 0xFF, 0xFF},
                                   StunServer::success(other, endpoint("203.0.113.8", 1))};
  });
  ASSERT_TRUE(h.start({stun.server()}));
  ASSERT_TRUE(fixture::run_until(h.io, [&] { return !h.peer->events.empty(); }));
  settle(h.io);

  auto candidates = h.peer->events_of<PeerEvent::Candidate>();
  ASSERT_EQ(h.peer->events.size(), 1u);
  ASSERT_EQ(candidates.size(), 1u);
  auto local = h.state->local;
  EXPECT_EQ(candidates[0].info.candidate.rfind("candidate:", 0), 0u);
  EXPECT_THAT(candidates[0].info.candidate,
              HasSubstr(" 203.0.113.7 40001 typ srflx raddr 127.0.0.1 rport " +
                        std::to_string(local.port)));
  auto answer = rtc::parse_session_description(h.answer_sdp);
  ASSERT_TRUE(answer);
  EXPECT_EQ(candidates[0].info.username_fragment, answer->ice_ufrag);

  // The phase ended with the answer, not 2 s later.
  h.expect_open_deadline_at(0s);
}

TEST(PeerLoop, AnEventNobodyReadsEndsThePeer) {
  Harness h;
  StunServer stun(h.io);
  stun.answer(endpoint("203.0.113.7", 40001));
  auto setup = fixture::setup(h.io, h.browser.offer(), {stun.server()});
  ASSERT_TRUE(setup) << setup.error();
  RunningPeer peer(h.io, setup->peer);
  peer.link.events->close();
  ASSERT_TRUE(fixture::run_until(h.io, [&] { return peer.ended(); }));
  ASSERT_FALSE(*peer.result);
  EXPECT_EQ(peer.result->error(), "the room task stopped listening");
}

TEST(PeerLoop, DroppedCommandChannelIsANormalEnd) {
  Harness h;
  ASSERT_TRUE(h.start());
  h.peer->link.commands->close();
  settle(h.io);
  ASSERT_TRUE(h.peer->ended());
  EXPECT_TRUE(*h.peer->result) << h.peer->result->error();
}

TEST(PeerLoop, UnclassifiableDatagramEndsThePeer) {
  Harness h;
  ASSERT_TRUE(h.start());
  udp::socket junk(h.io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint8_t bytes[] = {0xFF, 0x00, 0x01};
  junk.send_to(asio::buffer(bytes), to_udp(h.state->local));
  settle(h.io);
  ASSERT_TRUE(h.peer->ended());
  ASSERT_FALSE(*h.peer->result);
  EXPECT_EQ(h.peer->result->error(),
            "UDP packet from 127.0.0.1:" + std::to_string(junk.local_endpoint().port()) +
                ": unknown datagram type (first byte 255)");
}

TEST(PeerLoop, UnusableRemoteCandidatesAreLoggedAndSkipped) {
  Harness h;
  ASSERT_TRUE(h.start());
  testing::internal::CaptureStderr();
  h.peer->send({PeerCommand::Signal{
      R"({"candidate":"candidate:1 1 udp 2122260223 0b5c-4d.local 50000 typ host"})"}});
  h.peer->send({PeerCommand::Signal{R"({"candidate":"candidate:1 1 udp"})"}});
  settle(h.io);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("remote-agent: ignoring mDNS ICE candidate\n"));
  EXPECT_THAT(log,
              HasSubstr("remote-agent: ignoring remote candidate: malformed candidate line\n"));
  EXPECT_FALSE(h.peer->ended());
}

TEST(PeerLoop, NamesTheRelayUrlsItCouldNotUse) {
  Harness h;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(h.start({{{"turn:127.0.0.1:9", "stun:127.0.0.1:9?x"}, {}, {}},
                       {{"turns:127.0.0.1:9", "turn:127.0.0.1:9"}, "user", {}}}));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("remote-agent: no TURN relay allocated; gathering host/STUN only "
                             "(relay URLs skipped: turn:127.0.0.1:9, turns:127.0.0.1:9)\n"));
}

}  // namespace
}  // namespace ra::webrtc
