/*
 * Runs the client coroutines and a scripted server on one io_context, then checks the client's
 * result together with what the server recorded. The UDP tests go through the fixture's run, which
 * starts the relay, awaits the client and closes the relay's socket so that the context runs out
 * of work. A Script turns each parsed request into the datagrams to send back, and tests index
 * into the relay's records by arrival order. The stream tests use a TCP server that writes fixed
 * bytes instead. Because one thread runs both sides, the records and captured flags need no
 * locking.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <functional>

#include "turn/allocation.hpp"
#include "turn_common.hpp"

// The client against small scripted servers on loopback, for what a real TURN server
// will not do on demand: stale nonces, silence, floods of frames during a transaction.

namespace ra::turn {
namespace {

namespace asio = net::asio;
using udp = asio::ip::udp;
using tcp = asio::ip::tcp;
using testing::ElementsAre;
using testing::HasSubstr;

const std::string kUser = "user";
const std::string kPass = "pass";
const Endpoint kRelayed(asio::ip::make_address("127.0.0.1"), 50000);
const Endpoint kPeer(asio::ip::make_address("127.0.0.1"), 40000);

// ERROR-CODE keeps the hundreds in the third byte and the remainder in the fourth, so 438 is sent
// as 0, 0, 4, 38.
StunAttribute error_attribute(std::uint16_t code) {
  return {kAttrErrorCode, {0, 0, std::uint8_t(code / 100), std::uint8_t(code % 100)}};
}

StunAttribute lifetime_attribute(std::uint32_t s) {
  return {kAttrLifetime,
          {std::uint8_t(s >> 24), std::uint8_t(s >> 16), std::uint8_t(s >> 8), std::uint8_t(s)}};
}

// The request's transaction id is copied into the answer, since that is how a STUN client pairs
// the two. Passing nullopt leaves the answer without MESSAGE-INTEGRITY.
Bytes reply(const StunMessage& request, StunClass cls, std::vector<StunAttribute> attributes) {
  return encode_message({request.method, cls, request.transaction_id, std::move(attributes)},
                        std::nullopt);
}

// The relayed address is encoded against the id of the request being answered, so this reply has
// to be built afresh for each request. The lifetime of 600 seconds is what the refresh time checks
// below start from.
Bytes allocated(const StunMessage& request) {
  return reply(request, StunClass::Success,
               {{kAttrXorRelayedAddress, xor_address_value(kRelayed, request.transaction_id)},
                lifetime_attribute(600)});
}

// Tests for presence alone. Whether the value is right is checked by integrity_holds.
bool is_signed(const StunMessage& m) {
  return find_attribute(m, kAttrMessageIntegrity);
}

// Keeps wire order, so an ElementsAre check on the result fixes the order of the attributes as
// well as their presence.
std::vector<std::uint16_t> types(const StunMessage& m) {
  std::vector<std::uint16_t> out;
  for (const auto& a : m.attributes) out.push_back(a.type);
  return out;
}

// The integrity value a server holding the same key would compute.
bool integrity_holds(const Bytes& wire, const Key& key) {
  // 44 bytes is the 20-byte STUN header plus a MESSAGE-INTEGRITY attribute of 4 header bytes and
  // 20 of HMAC-SHA1. Anything shorter would make the subtraction of 24 below reach into the header
  // or wrap around.
  if (wire.size() < 44) return false;
  std::uint8_t mac[20];
  unsigned mac_length = 0;
  // The hash covers everything before the integrity attribute. The header's length field must
  // already count that attribute, so the received bytes can be hashed unchanged, provided
  // MESSAGE-INTEGRITY is the last attribute in the message.
  HMAC(EVP_sha1(), key.data(), int(key.size()), wire.data(), wire.size() - 24, mac, &mac_length);
  return Bytes(mac, mac + 20) == Bytes(wire.end() - 20, wire.end());
}

using Script = std::function<std::vector<Bytes>(const StunMessage& request)>;

// Allocate answered with a 401 challenge, then success; every other request succeeds.
std::vector<Bytes> challenge_then_accept(const StunMessage& request) {
  // An unsigned Allocate is the client's first try, made before it knows a realm or nonce. The
  // signed one that follows falls through to the success below, whatever its nonce or integrity
  // value.
  if (request.method == kMethodAllocate && !is_signed(request)) {
    return {reply(request, StunClass::Error,
                  {error_attribute(401), {kAttrRealm, text("realm")}, {kAttrNonce, text("n1")}})};
  }
  if (request.method == kMethodAllocate) return {allocated(request)};
  return {reply(request, StunClass::Success, {})};
}

// A UDP server that records what arrives and answers from the script. It stays alive after the
// client has finished, so tests can inspect both records.
struct ScriptedRelay {
  // Port 0 lets the system pick a free port, which url() and the fixture read back from the
  // socket.
  ScriptedRelay(asio::io_context& io, Script script)
      : socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)), script(std::move(script)) {}

  // Loops until a receive fails. Closing the socket from the client side of the fixture causes
  // that failure and is the normal way for this coroutine to end.
  net::awaitable<void> serve() {
    std::array<std::uint8_t, 4096> buffer;
    udp::endpoint from;
    while (true) {
      auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, net::use_tuple);
      if (ec) co_return;
      // Recorded before parsing, so ChannelData frames appear in received but not in requests.
      // Once one has arrived, the same index no longer refers to the same datagram in both
      // vectors.
      received.emplace_back(buffer.begin(), buffer.begin() + long(n));
      auto request = parse_message(received.back());
      if (!request) continue;
      requests.push_back(*request);
      // The loop keeps the returned vector alive until it ends, so each answer's bytes stay valid
      // while its send is suspended. Answers leave in the order in which the script listed them.
      for (const auto& answer : script(*request)) {
        co_await socket.async_send_to(asio::buffer(answer), from, net::use_tuple);
      }
    }
  }

  TurnUrl url() const { return {"127.0.0.1", socket.local_endpoint().port(), RelayTransport::Udp}; }

  udp::socket socket;
  Script script;
  std::vector<Bytes> received;
  std::vector<StunMessage> requests;
};

class TurnClient : public testing::Test {
 protected:
  // Runs the client against a relay answering by script, until the client finishes.
  template <class T>
  T run(Script script, std::function<net::awaitable<T>(ScriptedRelay&)> client) {
    relay_ = std::make_unique<ScriptedRelay>(io_, std::move(script));
    std::optional<T> out;
    asio::co_spawn(io_, relay_->serve(), asio::detached);
    asio::co_spawn(
        io_,
        [&]() -> net::awaitable<void> {
          out.emplace(co_await client(*relay_));
          // Aborts the relay's pending receive and so ends serve. Without this, the context would
          // still have work and io_.run() would not return.
          relay_->socket.close();
        },
        asio::detached);
    io_.run();
    // The client coroutine fills out before it closes the socket, so a value is present once the
    // context has run dry.
    return std::move(*out);
  }

  // The address is handed over beside the URL, so no name lookup is needed. The TLS settings can
  // stay at their defaults because the relay speaks plain UDP.
  static net::awaitable<TurnResult<RelayConnection>> connect(ScriptedRelay& relay) {
    co_return co_await connect_relay(relay.url(), relay.socket.local_endpoint(),
                                     asio::ip::address_v4::loopback(), TlsSettings{});
  }

  static net::awaitable<TurnResult<TurnAllocation>> connect_and_allocate(ScriptedRelay& relay) {
    auto connection = co_await connect(relay);
    // A failed connection is passed on as the allocation's error, so callers have one result to
    // check.
    if (!connection) co_return connection.error();
    co_return co_await allocate(std::move(*connection), kUser, kPass);
  }

  TurnResult<TurnAllocation> allocate_with(Script script) {
    return run<TurnResult<TurnAllocation>>(std::move(script), connect_and_allocate);
  }

  ScriptedRelay& relay() { return *relay_; }

  asio::io_context io_;
  // Declared after io_ so that it is destroyed first. The relay's socket must not outlive the
  // context it is registered with.
  std::unique_ptr<ScriptedRelay> relay_;
};

TEST_F(TurnClient, AllocateAnswersTheChallenge) {
  Instant before = Clock::now();
  auto allocation = allocate_with(challenge_then_accept);
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  EXPECT_EQ(allocation->relayed_address, kRelayed);
  EXPECT_EQ(allocation->realm, "realm");
  EXPECT_EQ(allocation->nonce, "n1");
  EXPECT_EQ(allocation->lifetime, std::chrono::seconds(600));
  // Eighty percent of 600 seconds is 480, which the cap reduces to 240. The client read the clock
  // at some moment between the two readings taken here, so the refresh time is bracketed rather
  // than compared exactly.
  EXPECT_GE(allocation->refresh_at, before + std::chrono::seconds(240));
  EXPECT_LE(allocation->refresh_at, Clock::now() + std::chrono::seconds(240));

  ASSERT_EQ(relay().requests.size(), 2u);
  EXPECT_THAT(types(relay().requests[0]), ElementsAre(kAttrRequestedTransport));
  // After the challenge the credentials come first and MESSAGE-INTEGRITY last, which
  // integrity_holds relies on.
  EXPECT_THAT(types(relay().requests[1]),
              ElementsAre(kAttrUsername, kAttrRealm, kAttrNonce, kAttrRequestedTransport,
                          kAttrMessageIntegrity));
  EXPECT_EQ(string_attribute(relay().requests[1], kAttrNonce), "n1");
  // Index 1 is valid for both vectors here, because everything the client sent was a STUN message
  // that parsed.
  EXPECT_TRUE(integrity_holds(relay().received[1], long_term_key(kUser, "realm", kPass)));
  // The signed attempt is a new transaction, not a retransmission of the first.
  EXPECT_NE(relay().requests[0].transaction_id, relay().requests[1].transaction_id);
}

// Each case gives the same kind of answer to whatever the client sends and compares the full error
// text. The texts separate malformed answers, marked as protocol errors, from refusals by the
// server, which show the code or 0 when there is none.
TEST_F(TurnClient, AllocateFailureTexts) {
  struct Case {
    const char* name;
    // Takes the request because an encoded relay address depends on the transaction id of the
    // message it answers.
    std::function<std::vector<StunAttribute>(const StunMessage&)> answer;
    StunClass cls;
    const char* error;
  };
  const Case cases[] = {
      {"challenge without realm",
       [](auto&) {
         return std::vector<StunAttribute>{error_attribute(401), {kAttrNonce, text("n")}};
       },
       StunClass::Error, "protocol: challenge without a realm"},
      {"challenge without nonce",
       [](auto&) {
         return std::vector<StunAttribute>{error_attribute(401), {kAttrRealm, text("r")}};
       },
       StunClass::Error, "protocol: challenge without a nonce"},
      {"refused", [](auto&) { return std::vector<StunAttribute>{error_attribute(486)}; },
       StunClass::Error, "server rejected the request (486)"},
      {"refused without a code", [](auto&) { return std::vector<StunAttribute>{}; },
       StunClass::Error, "server rejected the request (0)"},
      {"no relay address", [](auto&) { return std::vector<StunAttribute>{}; }, StunClass::Success,
       "protocol: allocation without a relay address"},
      {"unspecified relay address",
       [](const StunMessage& r) {
         // The port is set but the address is all zeros, so the attribute decodes properly and
         // must still be refused as unusable.
         Endpoint any(asio::ip::address_v6::any(), 5);
         return std::vector<StunAttribute>{
             {kAttrXorRelayedAddress, xor_address_value(any, r.transaction_id)}};
       },
       StunClass::Success, "protocol: allocation has an unspecified address"},
  };
  for (const auto& c : cases) {
    // An io_context stays stopped after running out of work. Without the restart, the next run
    // would return at once, leaving its result empty when it is dereferenced.
    io_.restart();
    auto allocation = allocate_with(
        [&](const StunMessage& r) { return std::vector<Bytes>{reply(r, c.cls, c.answer(r))}; });
    ASSERT_FALSE(allocation) << c.name;
    EXPECT_EQ(to_string(allocation.error()), c.error) << c.name;
  }
}

// The exchange is an unsigned Allocate, a signed one with n1 and a signed one with stale1. The
// second 438 is final, so stale2 is never used and a server that rejects each nonce cannot keep
// the client looping.
TEST_F(TurnClient, StaleNonceIsRetriedExactlyOnce) {
  int stale = 0;
  auto allocation = allocate_with([&](const StunMessage& r) {
    if (!is_signed(r)) return challenge_then_accept(r);
    ++stale;
    // A distinct nonce for each rejection shows which answer the following request took its nonce
    // from.
    std::string nonce = "stale" + std::to_string(stale);
    return std::vector<Bytes>{
        reply(r, StunClass::Error, {error_attribute(438), {kAttrNonce, text(nonce)}})};
  });
  ASSERT_FALSE(allocation);
  EXPECT_EQ(to_string(allocation.error()), "server rejected the request (438)");
  ASSERT_EQ(relay().requests.size(), 3u);
  EXPECT_EQ(string_attribute(relay().requests[1], kAttrNonce), "n1");
  EXPECT_EQ(string_attribute(relay().requests[2], kAttrNonce), "stale1");
  EXPECT_NE(relay().requests[1].transaction_id, relay().requests[2].transaction_id);
}

TEST_F(TurnClient, StaleNonceThenSuccess) {
  bool stale_sent = false;
  auto allocation = allocate_with([&](const StunMessage& r) {
    if (is_signed(r) && !stale_sent) {
      stale_sent = true;
      return std::vector<Bytes>{
          reply(r, StunClass::Error, {error_attribute(438), {kAttrNonce, text("n2")}})};
    }
    // Serves both the unsigned first request and the signed one after the rejection, because the
    // flag lets a single 438 through.
    return challenge_then_accept(r);
  });
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  EXPECT_EQ(allocation->nonce, "n2");
  EXPECT_EQ(relay().requests.size(), 3u);
}

// Here the server accepts the unsigned Allocate, so the client never receives a challenge. Its
// later requests must still carry the full set of credential attributes and a valid integrity
// value.
TEST_F(TurnClient, UnauthenticatedAllocationStillSignsLaterRequests) {
  auto allocation = run<TurnResult<TurnAllocation>>(
      [](const StunMessage& r) {
        if (r.method == kMethodAllocate) return std::vector<Bytes>{allocated(r)};
        return std::vector<Bytes>{reply(r, StunClass::Success, {})};
      },
      [](ScriptedRelay& relay) -> net::awaitable<TurnResult<TurnAllocation>> {
        auto allocation = co_await connect_and_allocate(relay);
        // Sends CreatePermission and then ChannelBind, which with the single Allocate makes the
        // three requests counted below.
        if (allocation) co_await ensure_peer(*allocation, kPeer);
        co_return allocation;
      });
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  ASSERT_EQ(relay().requests.size(), 3u);
  const auto& permission = relay().requests[1];
  EXPECT_EQ(permission.method, kMethodCreatePermission);
  EXPECT_THAT(types(permission), ElementsAre(kAttrUsername, kAttrRealm, kAttrNonce,
                                             kAttrXorPeerAddress, kAttrMessageIntegrity));
  EXPECT_EQ(string_attribute(permission, kAttrRealm), "");
  EXPECT_EQ(string_attribute(permission, kAttrNonce), "");
  EXPECT_TRUE(integrity_holds(relay().received[1], long_term_key(kUser, "", kPass)));
}

// The client gives up after two sends. The lower bound of 3.9 seconds is about twice the one for
// the single send over TCP, and the wide upper bound leaves room for a slow machine.
TEST_F(TurnClient, UnansweredRequestIsSentTwiceOverUdp) {
  Instant start = Clock::now();
  auto allocation = allocate_with([](const StunMessage&) { return std::vector<Bytes>{}; });
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_FALSE(allocation);
  EXPECT_EQ(to_string(allocation.error()), "server did not answer");
  ASSERT_EQ(relay().received.size(), 2u);
  // Equal bytes include the transaction id, so the second datagram is a retransmission and an
  // answer to either copy would match.
  EXPECT_EQ(relay().received[0], relay().received[1]);
  EXPECT_GE(elapsed, 3.9);
  EXPECT_LT(elapsed, 10.0);
}

// The relay sends 300 data frames ahead of its success answer. The client has to set them aside
// while it waits, keep no more than 256, and still recognise the answer that comes after the
// overflow.
TEST_F(TurnClient, FramesDuringATransactionFillTheBacklogUpTo256) {
  auto allocation = run<TurnResult<TurnAllocation>>(
      [](const StunMessage& r) {
        std::vector<Bytes> out;
        for (int i = 0; i < 300; ++i) {
          // The index is stored low byte first. Two bytes are needed because it runs to 299, and
          // they later show which frames survived.
          const std::uint8_t payload[] = {std::uint8_t(i), std::uint8_t(i >> 8)};
          out.push_back(channel_data_frame(0x4000, payload));
        }
        out.push_back(allocated(r));
        return out;
      },
      [](ScriptedRelay& relay) -> net::awaitable<TurnResult<TurnAllocation>> {
        auto connection = co_await connect(relay);
        if (!connection) co_return connection.error();
        // Room for every frame in the kernel, so only the client's own limit drops any.
        connection->udp->set_option(udp::socket::receive_buffer_size(1 << 21));
        co_return co_await allocate(std::move(*connection), kUser, kPass);
      });
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  auto backlog = take_backlog(*allocation);
  ASSERT_EQ(backlog.size(), 256u);
  // The allocation has bound no channel, so the test supplies the mapping that decoding needs to
  // find the peer.
  ChannelPeers channels{{0x4000, kPeer}};
  for (std::size_t i = 0; i < backlog.size(); ++i) {
    auto datagram = decode_relay_frame(backlog[i], channels);
    ASSERT_TRUE(datagram);
    // Entry i must hold frame i, which proves that the oldest 256 frames are kept in order and the
    // last 44 dropped.
    EXPECT_EQ(datagram->payload, (Bytes{std::uint8_t(i), std::uint8_t(i >> 8)}));
  }
  // Taking the backlog also empties it, so a frame is not delivered twice.
  EXPECT_TRUE(take_backlog(*allocation).empty());
}

// Covers three kinds of peer: one the server accepts, one it refuses, and an IPv6 one on an IPv4
// allocation. The last leaves no trace in the requests, the log or the permission list.
TEST_F(TurnClient, PeersGetPermissionChannelAndTheRightFraming) {
  const Endpoint refused(asio::ip::make_address("127.0.0.1"), 9);
  const Endpoint v6_peer(asio::ip::make_address("::1"), 40000);
  testing::internal::CaptureStderr();
  auto allocation = run<TurnResult<TurnAllocation>>(
      [&](const StunMessage& r) {
        // Only the permission for this one peer is refused, told apart by decoding the address in
        // the request. Other requests get the usual answers.
        if (r.method == kMethodCreatePermission && xor_address(r, kAttrXorPeerAddress) == refused) {
          return std::vector<Bytes>{reply(r, StunClass::Error, {error_attribute(403)})};
        }
        return challenge_then_accept(r);
      },
      [&](ScriptedRelay& relay) -> net::awaitable<TurnResult<TurnAllocation>> {
        auto allocation = co_await connect_and_allocate(relay);
        if (!allocation) co_return allocation;
        co_await ensure_peer(*allocation, kPeer);
        co_await ensure_peer(*allocation, kPeer);  // already installed: no requests
        co_await ensure_peer(*allocation, refused);
        co_await ensure_peer(*allocation, v6_peer);
        const std::uint8_t hello[] = {'h', 'i', '!'};
        auto by_channel = co_await send_to_peer(*allocation, kPeer, Bytes(hello, hello + 3));
        // No channel exists for the refused peer, so its data has to travel in a Send indication
        // instead of a ChannelData frame.
        auto by_send = co_await send_to_peer(*allocation, refused, Bytes(hello, hello + 3));
        // An EXPECT is used because a failing ASSERT executes a plain return, which a coroutine
        // does not allow.
        EXPECT_TRUE(by_channel && by_send);
        // Let both datagrams reach the relay before it closes.
        while (relay.received.size() < 7) {
          // Posting puts this coroutine at the back of the queue and lets serve run on the same
          // thread. A loop without a suspension would starve the relay for good.
          co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        co_return allocation;
      });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  EXPECT_THAT(allocation->permissions, ElementsAre(kPeer));
  EXPECT_EQ(allocation->channels.at(kPeer), 0x4000);
  EXPECT_EQ(allocation->channel_peers.at(0x4000), kPeer);
  EXPECT_EQ(allocation->next_channel, 0x4001);
  EXPECT_EQ(log,
            "remote-agent: TURN permission for 127.0.0.1:9 unavailable: server rejected the "
            "request (403)\n");

  // Allocate twice, CreatePermission, ChannelBind, the refused CreatePermission.
  ASSERT_EQ(relay().requests.size(), 6u);  // the Send indication parses too
  EXPECT_EQ(relay().requests[3].method, kMethodChannelBind);
  // The channel number takes the first two bytes of the value and the other two are zero.
  EXPECT_EQ(find_attribute(relay().requests[3], kAttrChannelNumber)->value,
            (Bytes{0x40, 0x00, 0, 0}));
  // The length field says 3, the size of the text, while a zero byte pads the frame to a multiple
  // of four.
  EXPECT_EQ(relay().received[5], (Bytes{0x40, 0x00, 0x00, 0x03, 'h', 'i', '!', 0}));
  // This is the seventh datagram but the sixth request, because the ChannelData frame before it
  // did not parse as STUN.
  const auto& send = relay().requests[5];
  EXPECT_EQ(send.method, kMethodSend);
  EXPECT_EQ(send.cls, StunClass::Indication);
  EXPECT_THAT(types(send), ElementsAre(kAttrXorPeerAddress, kAttrData));
  EXPECT_EQ(xor_address(send, kAttrXorPeerAddress), refused);
}

TEST_F(TurnClient, RefreshReinstallsAndDropsWhatTheServerRefuses) {
  const Endpoint gone(asio::ip::make_address("127.0.0.1"), 41000);
  // Shared by the script and the client coroutine. It stays false while both peers are installed,
  // so the refusals begin with the refresh.
  bool refuse = false;
  testing::internal::CaptureStderr();
  auto allocation = run<TurnResult<TurnAllocation>>(
      [&](const StunMessage& r) {
        if (refuse && r.method == kMethodChannelBind &&
            xor_address(r, kAttrXorPeerAddress) == gone) {
          return std::vector<Bytes>{reply(r, StunClass::Error, {error_attribute(403)})};
        }
        if (refuse && r.method == kMethodRefresh) {
          return std::vector<Bytes>{reply(r, StunClass::Success, {lifetime_attribute(100)})};
        }
        return challenge_then_accept(r);
      },
      [&](ScriptedRelay& relay) -> net::awaitable<TurnResult<TurnAllocation>> {
        (void)relay;
        auto allocation = co_await connect_and_allocate(relay);
        if (!allocation) co_return allocation;
        co_await ensure_peer(*allocation, kPeer);
        co_await ensure_peer(*allocation, gone);
        refuse = true;
        co_await refresh(*allocation);
        co_return allocation;
      });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  // Losing a channel during a refresh is not reported, unlike the refused permission in the
  // previous test.
  EXPECT_EQ(log, "");
  EXPECT_EQ(allocation->lifetime, std::chrono::seconds(100));
  // The server renewed both permissions and refused one channel. The peer named gone therefore
  // stays permitted but leaves both channel maps, which have to be changed together.
  EXPECT_EQ(allocation->permissions.size(), 2u);
  EXPECT_EQ(allocation->channels.size(), 1u);
  EXPECT_EQ(allocation->channel_peers.size(), 1u);
  EXPECT_TRUE(allocation->channels.contains(kPeer));

  // Allocate x2, 2 x (CreatePermission, ChannelBind), Refresh, 2 CreatePermission, 2 ChannelBind.
  ASSERT_EQ(relay().requests.size(), 11u);
  // Indexes 0 to 5 are the two Allocates and the permission and channel pair for each peer, so the
  // refresh comes next, ahead of the reinstallation.
  const auto& refresh_request = relay().requests[6];
  EXPECT_EQ(refresh_request.method, kMethodRefresh);
  EXPECT_EQ(lifetime(refresh_request), 600u);
}

TEST_F(TurnClient, FailedRefreshIsLoggedAndRetriedLater) {
  Instant before;
  testing::internal::CaptureStderr();
  auto allocation = run<TurnResult<TurnAllocation>>(
      [&](const StunMessage& r) {
        if (r.method == kMethodRefresh) {
          return std::vector<Bytes>{reply(r, StunClass::Error, {error_attribute(508)})};
        }
        return challenge_then_accept(r);
      },
      [&](ScriptedRelay& relay) -> net::awaitable<TurnResult<TurnAllocation>> {
        auto allocation = co_await connect_and_allocate(relay);
        if (!allocation) co_return allocation;
        // Read just before the refresh, so time spent on the allocation does not loosen the lower
        // bound.
        before = Clock::now();
        co_await refresh(*allocation);
        co_return allocation;
      });
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  EXPECT_EQ(log, "remote-agent: TURN refresh failed: server rejected the request (508)\n");
  // A failure leaves the allocation in place and moves the next attempt to kRefreshRetry from now.
  EXPECT_GE(allocation->refresh_at, before + kRefreshRetry);
  EXPECT_LE(allocation->refresh_at, Clock::now() + kRefreshRetry);
}

// apply_lifetime leaves refresh_at alone when LIFETIME is missing, so refresh has to set the next
// time itself. It works from the lifetime already stored, where 100 seconds gives 80.
TEST_F(TurnClient, RefreshWithoutLifetimeStillSchedulesTheNextOne) {
  Instant before;
  auto allocation = run<TurnResult<TurnAllocation>>(
      [&](const StunMessage& r) {
        if (r.method == kMethodRefresh) return std::vector<Bytes>{reply(r, StunClass::Success, {})};
        return challenge_then_accept(r);
      },
      [&](ScriptedRelay& relay) -> net::awaitable<TurnResult<TurnAllocation>> {
        auto allocation = co_await connect_and_allocate(relay);
        if (!allocation) co_return allocation;
        allocation->lifetime = std::chrono::seconds(100);
        before = Clock::now();
        // Discards the time set by the allocation, so the checks below can pass only if refresh
        // schedules a new one.
        allocation->refresh_at = before;
        co_await refresh(*allocation);
        co_return allocation;
      });
  ASSERT_TRUE(allocation) << to_string(allocation.error());
  EXPECT_EQ(allocation->lifetime, std::chrono::seconds(100));
  EXPECT_GE(allocation->refresh_at, before + std::chrono::seconds(80));
  EXPECT_LE(allocation->refresh_at, Clock::now() + std::chrono::seconds(80));
}

// A TCP relay that plays a fixed byte script to the first client, then waits.
struct StreamRelay {
  explicit StreamRelay(asio::io_context& io)
      : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  // The writes are taken by value so that they live in the coroutine's frame across its
  // suspensions.
  net::awaitable<void> serve(std::vector<Bytes> writes, bool close_after) {
    auto [ec, socket] = co_await acceptor.async_accept(net::use_tuple);
    if (ec) co_return;
    for (const auto& w : writes)
      co_await asio::async_write(socket, asio::buffer(w), net::use_tuple);
    // Returning destroys the accepted socket, which the client sees as the end of the stream.
    // Without close_after, the connection stays open and the read loop collects what the client
    // sends until it disconnects.
    if (close_after) co_return;
    std::array<std::uint8_t, 4096> buffer;
    while (true) {
      auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(buffer), net::use_tuple);
      if (read_ec) co_return;
      received.insert(received.end(), buffer.begin(), buffer.begin() + long(n));
    }
  }

  TurnUrl url() const {
    return {"127.0.0.1", acceptor.local_endpoint().port(), RelayTransport::Tcp};
  }
  // The acceptor yields a TCP endpoint, so the address and port are repacked into the type
  // connect_relay takes.
  Endpoint endpoint() const {
    return {acceptor.local_endpoint().address(), acceptor.local_endpoint().port()};
  }

  tcp::acceptor acceptor;
  Bytes received;
};

// Reads frames from a scripted stream until one fails or the deadline passes.
std::vector<std::string> read_stream(std::vector<Bytes> writes, bool close_after,
                                     std::chrono::seconds wait) {
  asio::io_context io;
  StreamRelay relay(io);
  std::vector<std::string> seen;
  asio::co_spawn(io, relay.serve(std::move(writes), close_after), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto connection = co_await connect_relay(relay.url(), relay.endpoint(),
                                                 asio::ip::address_v4::loopback(), {});
        if (!connection) {
          seen.push_back(to_string(connection.error()));
          co_return;
        }
        // One deadline covers the whole sequence of reads and is not renewed for each frame.
        Instant deadline = Clock::now() + wait;
        while (true) {
          // There are three outcomes: an error, an empty value when the deadline passes, or a
          // frame. The first two end the loop and are recorded as its last entry.
          auto frame = co_await read_frame(*connection, deadline);
          if (!frame) {
            seen.push_back(to_string(frame.error()));
            break;
          }
          if (!*frame) {
            seen.push_back("deadline");
            break;
          }
          seen.push_back(std::to_string(frame->value().size()) + " bytes");
        }
        relay.acceptor.close();
      },
      asio::detached);
  io.run();
  return seen;
}

TEST(TurnStream, FramesAcrossReadsAndStreamErrors) {
  Bytes stun = encode_message({kMethodAllocate, StunClass::Success, {}, {}}, std::nullopt);
  const std::uint8_t five[] = {1, 2, 3, 4, 5};
  Bytes channel = channel_data_frame(0x4000, five);
  // The first write stops after two bytes, before the length field, so the reader has to wait for
  // more. The bare STUN header makes 20 bytes, and the five data bytes with header and padding
  // make 12.
  EXPECT_THAT(read_stream({Bytes(stun.begin(), stun.begin() + 2),
                           Bytes(stun.begin() + 2, stun.end()), channel},
                          true, std::chrono::seconds(10)),
              ElementsAre("20 bytes", "12 bytes", "I/O: the relay closed the connection"));
  // The connection stays open here, so the error must come from the bytes themselves and not from
  // a closed stream.
  EXPECT_THAT(read_stream({Bytes{0xC0, 0, 0, 0}}, false, std::chrono::seconds(10)),
              ElementsAre("protocol: not a STUN or ChannelData frame"));
  // The payload of 10000 is already a multiple of four, so only the 4-byte header is added.
  Bytes large = channel_data_frame(0x4000, Bytes(10000, 7));
  EXPECT_THAT(read_stream({large}, true, std::chrono::seconds(10)),
              ElementsAre("10004 bytes", "I/O: the relay closed the connection"));
}

// TCP retransmits by itself, so the client must not repeat the request. It waits for about one
// interval and then reports the same error as over UDP.
TEST(TurnStream, UnansweredRequestIsSentOnceOverTcp) {
  asio::io_context io;
  StreamRelay relay(io);
  std::optional<TurnResult<StunMessage>> answer;
  double elapsed = 0;
  asio::co_spawn(io, relay.serve({}, false), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        auto connection = co_await connect_relay(relay.url(), relay.endpoint(),
                                                 asio::ip::address_v4::loopback(), {});
        EXPECT_TRUE(connection);
        if (!connection) co_return;
        Instant start = Clock::now();
        // The first byte is 17, the IP protocol number of UDP, and the remaining three are
        // reserved.
        std::vector<RequestAttribute> attributes{
            StunAttribute{kAttrRequestedTransport, {0x11, 0, 0, 0}}};
        answer.emplace(co_await transact(*connection, kMethodAllocate, attributes, std::nullopt));
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        relay.acceptor.close();
      },
      asio::detached);
  io.run();
  // The outer optional shows that the coroutine got as far as the transaction, and the inner
  // result shows how that ended.
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(to_string(answer->error()), "server did not answer");
  // One copy is a 20-byte header, 4 bytes of attribute header and 4 of value. A repeated request
  // would make it 56.
  EXPECT_EQ(relay.received.size(), 28u);
  EXPECT_GE(elapsed, 1.9);
  EXPECT_LT(elapsed, 8.0);
}

}  // namespace
}  // namespace ra::turn
