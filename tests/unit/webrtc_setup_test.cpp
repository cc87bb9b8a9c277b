/*
 * Covers the way from a server list and an offer to a peer that is ready to run: reading STUN
 * URLs, ordering relays, choosing the host address and writing the answer. Plain functions are
 * checked against tables. The coroutines are spawned on a local io_context that runs until it has
 * no work left, and they hand back results through captured references. The last tests take the
 * whole path through the fixture's setup.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "webrtc/host_address.hpp"
#include "webrtc/relay_targets.hpp"
#include "webrtc/stun_url.hpp"
#include "webrtc_fixture.hpp"

namespace ra::webrtc {
namespace {

using testing::HasSubstr;
using turn::RelayTransport;
using namespace std::chrono_literals;

// The scheme must be exactly "stun:" in lower case, a query is cut off, and an IPv6 host loses its
// brackets. Port 3478 is used when no valid port follows.
TEST(StunHostPort, ReadsStunUrls) {
  struct Case {
    const char* url;
    std::optional<HostPort> expected;
  };
  // A plus sign before the digits is allowed, so ":+5000" is port 5000, while 99999 exceeds 65535
  // and stays part of the host.
  const Case cases[] = {
      {"stun:stun.example.org", HostPort{"stun.example.org", 3478}},
      {"stun:stun.example.org:19302", HostPort{"stun.example.org", 19302}},
      {"stun:192.0.2.1:+5000?transport=udp", HostPort{"192.0.2.1", 5000}},
      {"stun:[2001:db8::1]:3479", HostPort{"2001:db8::1", 3479}},
      {"stun:[2001:db8::1]", HostPort{"2001:db8::1", 3478}},
      // Not a port: the whole text is the host, which later fails to resolve.
      {"stun:192.0.2.1:99999", HostPort{"192.0.2.1:99999", 3478}},
      {"stun:host:", HostPort{"host:", 3478}},
      {"stun:", std::nullopt},
      {"stun:?x=1", std::nullopt},
      {"stuns:192.0.2.1", std::nullopt},
      {"STUN:192.0.2.1", std::nullopt},
      {"turn:192.0.2.1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stun_host_port(c.url), c.expected) << c.url;
}

// Cases pass `host` as a label, to tell apart targets that share an address. Without one it is the
// IP text.
RelayTarget target(RelayTransport transport, const char* ip, std::uint16_t port,
                   std::string host = "") {
  RelayTarget t;
  t.transport = transport;
  t.host = host.empty() ? ip : host;
  t.port = port;
  t.server = udp::endpoint(net::asio::ip::make_address(ip), port);
  return t;
}

// Duplicates are judged by server endpoint and transport, not by host, and the first one stays.
// The rest is sorted UDP, TCP, TLS, keeping list order within a transport.
TEST(RelayTargets, DeduplicatedThenOrderedByTransport) {
  using T = RelayTransport;
  struct Case {
    const char* name;
    std::vector<RelayTarget> in;
    std::vector<std::string> out;  // host of each target, in order
  };
  // In the last case, "tls again" and "u2" repeat earlier endpoints and go, which leaves tls, u1;
  // sorting then puts u1 first.
  const Case cases[] = {
      {"tls listed first is tried last",
       {target(T::Tls, "192.0.2.1", 5349, "a"), target(T::Tcp, "192.0.2.1", 3478, "b"),
        target(T::Udp, "192.0.2.1", 3478, "c")},
       {"c", "b", "a"}},
      {"list order kept within a transport",
       {target(T::Tcp, "192.0.2.1", 3478, "a"), target(T::Udp, "192.0.2.2", 3478, "b"),
        target(T::Tcp, "192.0.2.3", 3478, "c"), target(T::Udp, "192.0.2.4", 3478, "d")},
       {"b", "d", "a", "c"}},
      {"same address and transport: the first one stays",
       {target(T::Udp, "192.0.2.1", 3478, "name"), target(T::Udp, "192.0.2.1", 3478, "ip")},
       {"name"}},
      {"same address over udp and tcp: both",
       {target(T::Tcp, "192.0.2.1", 3478, "tcp"), target(T::Udp, "192.0.2.1", 3478, "udp")},
       {"udp", "tcp"}},
      {"same host, other port: both",
       {target(T::Udp, "192.0.2.1", 3478, "a"), target(T::Udp, "192.0.2.1", 3479, "b")},
       {"a", "b"}},
      {"a duplicate dropped before sorting keeps the earlier one's place",
       {target(T::Tls, "192.0.2.9", 443, "tls"), target(T::Udp, "192.0.2.1", 3478, "u1"),
        target(T::Tls, "192.0.2.9", 443, "tls again"), target(T::Udp, "192.0.2.1", 3478, "u2")},
       {"u1", "tls"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> hosts;
    for (const RelayTarget& t : order_relay_targets(c.in)) hosts.push_back(t.host);
    EXPECT_EQ(hosts, c.out) << c.name;
  }
}

// The first two servers each lack half of the login and give nothing. Of the third one's four
// URLs, the STUN one is no relay and the sctp transport is not supported, so two targets remain.
TEST(RelayTargets, OnlyServersWithUsernameAndCredentialGiveTargets) {
  net::asio::io_context io;
  std::vector<IceServer> servers = {
      {{"turn:192.0.2.1:3478"}, "user", std::nullopt},
      {{"turn:192.0.2.2:3478"}, std::nullopt, "secret"},
      {{"stun:192.0.2.3", "turns:192.0.2.4?transport=tcp", "turn:192.0.2.5?transport=tcp",
        "turn:192.0.2.6?transport=sctp"},
       "user",
       "secret"},
  };
  std::vector<RelayTarget> targets;
  // The coroutine writes to `targets` and reads `servers` by reference, so both must live until
  // `run` returns.
  net::asio::co_spawn(
      io, [&]() -> net::awaitable<void> { targets = co_await relay_targets(servers, {}); },
      net::asio::detached);
  io.run();
  ASSERT_EQ(targets.size(), 2u);
  // The "turns:" URL is listed earlier, but TCP is tried before TLS, so the plain TCP relay comes
  // first.
  EXPECT_EQ(targets[0].host, "192.0.2.5");
  EXPECT_EQ(targets[0].transport, RelayTransport::Tcp);
  EXPECT_EQ(targets[1].host, "192.0.2.4");
  EXPECT_EQ(targets[1].transport, RelayTransport::Tls);
  // The URL names no port, and 5349 is the default for "turns:".
  EXPECT_EQ(targets[1].server.port(), 5349);
  EXPECT_EQ(targets[1].username, "user");
  EXPECT_EQ(targets[1].credential, "secret");
}

TEST(HostAddress, FallsBackToLoopbackWithoutAUsableServer) {
  const std::vector<std::vector<IceServer>> lists = {
      {},
      // STUN servers count only over IPv4; "stuns:", upper case and other schemes never.
      {{{"stun:[::1]:3478", "stuns:198.51.100.1", "STUN:198.51.100.1", "http://198.51.100.1"},
        std::nullopt,
        std::nullopt}},
      // The probe socket is IPv4, so an IPv6 relay gives no address either.
      {{{"turn:[::1]:3478"}, "u", "p"}},
  };
  for (const auto& servers : lists) {
    // A new context for each list, because one that has run out of work stays stopped until it is
    // restarted.
    net::asio::io_context io;
    // Stays empty if the coroutine never finishes, which the ASSERT below tells apart from a wrong
    // address.
    std::optional<net::asio::ip::address> ip;
    net::asio::co_spawn(
        io, [&]() -> net::awaitable<void> { ip = co_await choose_host_ip(servers); },
        net::asio::detached);
    io.run();
    ASSERT_TRUE(ip);
    EXPECT_EQ(*ip, net::asio::ip::make_address("127.0.0.1"));
  }
}

TEST(SetupPeer, AnswerCarriesTheHostCandidateOfTheMainSocket) {
  net::asio::io_context io;
  fixture::Browser browser(io);
  auto setup = fixture::setup(io, browser.offer());
  ASSERT_TRUE(setup) << setup.error();
  const Peer& peer = *setup->peer;
  EXPECT_EQ(peer.local.address.to_string(), "127.0.0.1");
  // Port 0 would mean that the address was noted before the system had assigned a port.
  EXPECT_NE(peer.local.port, 0);
  EXPECT_EQ(to_rtc(peer.socket.local_endpoint()), peer.local);
  EXPECT_FALSE(peer.allocation);

  auto answer = rtc::parse_session_description(setup->answer_sdp);
  ASSERT_TRUE(answer) << answer.error();
  // Without servers there is neither a relay nor a STUN candidate, so the host candidate stands
  // alone.
  ASSERT_EQ(answer->candidates.size(), 1u);
  EXPECT_EQ(answer->candidates[0].type, rtc::CandidateType::host);
  EXPECT_EQ(answer->candidates[0].address, peer.local);
  // The browser accepts it as an answer to its offer.
  EXPECT_TRUE(browser.accept(setup->answer_sdp));
}

TEST(SetupPeer, UnreadableOfferFails) {
  net::asio::io_context io;
  auto setup = fixture::setup(io, "v=0\r\nnonsense\r\n");
  ASSERT_FALSE(setup);
  // `rfind` with position 0 matches only at the very start. The parser's own words after the
  // prefix are left open.
  EXPECT_EQ(setup.error().rfind("offer SDP: ", 0), 0u) << setup.error();
}

}  // namespace
}  // namespace ra::webrtc
