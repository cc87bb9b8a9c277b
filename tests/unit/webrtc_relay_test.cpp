/*
 * Runs peer setup and then the running peer against scripted TURN servers that share one
 * io_context with the browser. Setup goes through the server list until a relay allocates, and the
 * peer then turns remote candidates into permission and channel requests on that relay. Each
 * server records what reached it, and the test reads those records between calls to run_until. The
 * order counts: setup, signals, then closing the command channel before the event channel.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "turn/stun.hpp"
#include "webrtc_fixture.hpp"

// The peer's TURN relay, against small scripted TURN servers on loopback.

namespace ra::webrtc {
namespace {

using fixture::Browser;
using fixture::run_until;
using fixture::RunningPeer;
using testing::HasSubstr;
namespace asio = net::asio;
using namespace std::chrono_literals;

// Allocates when told to (the first, unauthenticated Allocate succeeds) and accepts every
// other request; keeps every frame it receives.
struct TurnServer {
  // The serve loop is spawned here but advances only while the io_context runs. It holds `this`,
  // so the server must stay at its address for as long as the context may run.
  TurnServer(asio::io_context& io, bool allocates)
      : socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
        relayed(asio::ip::address_v4::loopback(), 50000),
        allocates(allocates) {
    asio::co_spawn(
        io, [this] { return serve(); }, asio::detached);
  }

  std::string url() const {
    return "turn:127.0.0.1:" + std::to_string(socket.local_endpoint().port());
  }

  net::awaitable<void> serve() {
    std::array<std::uint8_t, 4096> buffer;
    udp::endpoint from;
    while (true) {
      auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, net::use_tuple);
      if (ec) co_return;
      // Kept before parsing, so that frames which are not STUN requests, such as channel data, can
      // be looked up later too.
      frames.emplace_back(buffer.begin(), buffer.begin() + long(n));
      auto message = turn::parse_message(frames.back());
      if (!message || message->cls != turn::StunClass::Request) continue;
      requests.push_back(*message);
      std::vector<turn::StunAttribute> attributes;
      turn::StunClass cls = turn::StunClass::Success;
      if (message->method == turn::kMethodAllocate && !allocates) {
        cls = turn::StunClass::Error;
        // Two reserved bytes, then the class and the number: 4 * 100 + 3 = 403, the code the test
        // expects in the log.
        attributes.push_back({turn::kAttrErrorCode, {0, 0, 4, 3}});
      } else if (message->method == turn::kMethodAllocate) {
        // The XOR form can depend on the transaction id, so the value is built anew for each
        // request.
        attributes.push_back({turn::kAttrXorRelayedAddress,
                              turn::xor_address_value(relayed, message->transaction_id)});
      }
      auto reply = turn::encode_message(
          {message->method, cls, message->transaction_id, std::move(attributes)}, std::nullopt);
      socket.send_to(asio::buffer(reply), from);
    }
  }

  std::vector<std::uint16_t> methods() const {
    std::vector<std::uint16_t> out;
    for (const auto& r : requests) out.push_back(r.method);
    return out;
  }

  udp::socket socket;
  // Only announced in the Allocate reply; no socket here is bound to it. The fixed port 50000 lets
  // the test find the relay candidate in the answer.
  udp::endpoint relayed;
  bool allocates;
  std::vector<turn::Bytes> frames;
  std::vector<turn::StunMessage> requests;
};

TEST(PeerRelay, FirstWorkingRelayIsUsedAndOnlyItsFamilyGetsPermissions) {
  asio::io_context io;
  Browser browser(io);
  TurnServer anonymous(io, true), refusing(io, false), accepting(io, true);
  // The refusing server stands before the accepting one, so setup has to get past a rejection to
  // find its relay.
  std::vector<IceServer> servers = {
      {{anonymous.url()}, std::nullopt, "secret"},
      {{refusing.url()}, "user", "secret"},
      {{accepting.url(), refusing.url() + "?transport=udp"}, "user", "secret"},
  };
  testing::internal::CaptureStderr();
  auto setup = fixture::setup(io, browser.offer(), servers);
  // Taken back before the first ASSERT, which would otherwise leave the test with stderr still
  // captured.
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(setup) << setup.error();

  EXPECT_THAT(log, HasSubstr("remote-agent: TURN allocation over udp failed (server rejected the "
                             "request (403)); trying the next relay\n"));
  EXPECT_THAT(log, HasSubstr("remote-agent: TURN relay available over udp\n"));
  // Without a credential a server is never asked; a repeated server is asked once.
  EXPECT_TRUE(anonymous.requests.empty());
  EXPECT_EQ(refusing.methods(), std::vector<std::uint16_t>{turn::kMethodAllocate});
  ASSERT_TRUE(setup->peer->allocation);
  EXPECT_EQ(setup->peer->allocation->relayed_address, accepting.relayed);
  EXPECT_THAT(setup->answer_sdp, HasSubstr(" 127.0.0.1 50000 typ relay"));

  RunningPeer peer(io, setup->peer);
  // The IPv6 candidate goes first. The relayed address is IPv4, so this one must cause no request;
  // if it did, the exact list of methods below would no longer match.
  peer.send({PeerCommand::Signal{
      R"({"candidate":"candidate:1 1 udp 2122260223 ::1 40000 typ host","sdpMid":"0"})"}});
  peer.send({PeerCommand::Signal{
      R"({"candidate":"candidate:2 1 udp 2122260223 127.0.0.1 40001 typ host","sdpMid":"0"})"}});
  ASSERT_TRUE(run_until(io, [&] { return accepting.requests.size() >= 3; }));

  const udp::endpoint v4_peer(asio::ip::make_address("127.0.0.1"), 40001);
  ASSERT_EQ(accepting.methods(),
            (std::vector<std::uint16_t>{turn::kMethodAllocate, turn::kMethodCreatePermission,
                                        turn::kMethodChannelBind}));
  // Request 0 is the Allocate, which names no peer; the permission and the channel binding must
  // both name the IPv4 candidate.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(turn::xor_address(accepting.requests[i], turn::kAttrXorPeerAddress), v4_peer);
  }

  // The stack's checks from the relayed candidate leave through the relay, on the channel.
  auto& channels = setup->peer->allocation->channels;
  // The server records the ChannelBind before the peer has read the reply, so the map may still be
  // empty at this point.
  ASSERT_TRUE(run_until(io, [&] { return channels.contains(v4_peer); }));
  std::uint16_t channel = channels.at(v4_peer);
  auto on_channel = [&] {
    for (const auto& f : accepting.frames) {
      // Channel data starts with a 16-bit channel number, high byte first, and a 16-bit length,
      // hence at least 4 bytes. Bytes 0x40 0x01 give channel 0x4001. A STUN message starts with
      // two zero bits and cannot be mistaken for one.
      if (f.size() >= 4 && (f[0] << 8 | f[1]) == channel) return true;
    }
    return false;
  };
  EXPECT_TRUE(run_until(io, on_channel));
  EXPECT_FALSE(peer.ended());

  // Closing the commands ends the peer normally. The events stay open until it has ended, because
  // an event that cannot be delivered would turn the result into an error.
  peer.link.commands->close();
  ASSERT_TRUE(run_until(io, [&] { return peer.ended(); }));
  EXPECT_TRUE(*peer.result);
  peer.link.events->close();
  browser.stop();
  fixture::settle(io);
}

}  // namespace
}  // namespace ra::webrtc
