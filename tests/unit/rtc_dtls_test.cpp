#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "rtc/certificate.hpp"
#include "rtc/dtls.hpp"

namespace ra::rtc {
namespace {

// A client and a server on virtual time; `drop` sees each datagram with its direction.
struct Pair {
  Dtls client;
  Dtls server;
  Instant now = Instant{} + seconds(10);
  int datagrams = 0;
  std::function<bool(bool from_client)> drop = [](bool) { return false; };
  // Every datagram either side sent, in order.
  std::vector<std::pair<bool, Bytes>> sent;
  std::string client_error, server_error;

  explicit Pair(const Fingerprint& client_expects = dtls_identity().fingerprint,
                const Fingerprint& server_expects = dtls_identity().fingerprint)
      : client(DtlsRole::client, client_expects), server(DtlsRole::server, server_expects) {}

  void note(const Status& s, std::string& error) {
    if (!s && error.empty()) error = s.error();
  }

  void shuttle() {
    for (bool more = true; more;) {
      more = false;
      while (auto d = client.poll_datagram()) {
        more = true;
        ++datagrams;
        sent.emplace_back(true, *d);
        if (!drop(true)) note(server.handle_datagram(now, *d), server_error);
      }
      while (auto d = server.poll_datagram()) {
        more = true;
        ++datagrams;
        sent.emplace_back(false, *d);
        if (!drop(false)) note(client.handle_datagram(now, *d), client_error);
      }
    }
  }

  void run(Duration limit) {
    Instant end = now + limit;
    note(client.start(now), client_error);
    while (true) {
      shuttle();
      std::optional<Instant> next;
      for (Dtls* d : {&client, &server}) {
        if (d->deadline() && (!next || *d->deadline() < *next)) next = d->deadline();
      }
      if (!next || *next > end) break;
      now = *next;
      note(client.handle_timeout(now), client_error);
      note(server.handle_timeout(now), server_error);
    }
  }
};

TEST(Dtls, HandshakesAndCarriesRecordsBothWays) {
  Pair p;
  p.run(seconds(5));
  ASSERT_TRUE(p.client.connected()) << p.client_error;
  ASSERT_TRUE(p.server.connected()) << p.server_error;
  // Without loss, no flight is sent twice.
  EXPECT_LE(p.datagrams, 6);

  Bytes hello{1, 2, 3};
  ASSERT_TRUE(p.client.send(hello));
  ASSERT_TRUE(p.server.send(Bytes(1100, 7)));
  p.shuttle();
  EXPECT_EQ(p.server.poll_data(), hello);
  EXPECT_EQ(p.client.poll_data(), Bytes(1100, 7));
  EXPECT_FALSE(p.client.deadline());
}

TEST(Dtls, RetransmitsLostFlightsOnTheInjectedClock) {
  for (int lost = 0; lost < 6; ++lost) {
    Pair p;
    int seen = 0;
    // Drop the n-th datagram of the handshake (the last one is the server's final flight),
    // then deliver everything.
    p.drop = [&](bool) { return seen++ == lost; };
    p.run(seconds(10));
    EXPECT_TRUE(p.client.connected() && p.server.connected())
        << "lost datagram " << lost << ": " << p.client_error << p.server_error;
  }
}

TEST(Dtls, ACopyOfAFinalFlightIsAnsweredOnceAtMost) {
  // The network delivers a side's last handshake datagram a second time after both finished.
  // The server answers a client that seems to have missed its final flight; the client has
  // nothing left to answer with. Were both to answer, their copies would go back and forth
  // for as long as the connection lives.
  for (bool from_client : {true, false}) {
    Pair p;
    p.run(seconds(5));
    ASSERT_TRUE(p.client.connected() && p.server.connected());
    Bytes last;
    for (const auto& [client_sent, d] : p.sent) {
      if (client_sent == from_client) last = d;
    }
    Dtls& receiver = from_client ? p.server : p.client;
    ASSERT_TRUE(receiver.handle_datagram(p.now, last));
    int answers = 0;
    p.drop = [&](bool) { return ++answers > 20; };
    p.shuttle();
    EXPECT_LE(answers, from_client ? 2 : 0) << (from_client ? "client copy" : "server copy");
    EXPECT_TRUE(p.client.connected() && p.server.connected());
  }
}

TEST(Dtls, ACopyOfTheClientsFlightBringsTheLostAnswerAgain) {
  // The server's answer to the hello is lost. The client's timer (100 ms) resends the hello
  // long before the server's own (800 ms) would resend the answer: the copy brings it at once.
  Pair p;
  p.client.use_round_trip(milliseconds(1));
  p.server.use_round_trip(milliseconds(400));
  std::vector<Instant> answers;
  p.drop = [&](bool from_client) {
    if (from_client) return false;
    answers.push_back(p.now);
    return answers.front() == p.now;
  };
  p.run(seconds(5));
  ASSERT_TRUE(p.client.connected() && p.server.connected()) << p.client_error << p.server_error;
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers.back() - answers.front(), milliseconds(100));
}

TEST(Dtls, RefusesAPeerWithAnotherFingerprint) {
  Fingerprint other = dtls_identity().fingerprint;
  other[5] ^= 1;
  Pair p(other);
  p.run(seconds(5));
  EXPECT_FALSE(p.client.connected());
  EXPECT_EQ(p.client_error,
            "DTLS handshake: peer certificate does not match the offered fingerprint");
}

TEST(Dtls, FirstRetransmissionFollowsTheRoundTripAndDoubles) {
  struct Case {
    std::optional<Duration> round_trip;
    Duration first;
  };
  const Case cases[] = {
      {std::nullopt, seconds(1)},            // nothing measured: the standard's second
      {milliseconds(1), milliseconds(100)},  // a LAN: not below the floor
      {milliseconds(200), milliseconds(400)},
      {milliseconds(800), seconds(1)},  // a long path: never later than the standard
  };
  for (const Case& c : cases) {
    Pair p;
    p.client.use_round_trip(c.round_trip);
    std::vector<Instant> sent;
    p.drop = [&](bool from_client) {
      if (from_client) sent.push_back(p.now);
      return true;
    };
    p.run(seconds(5));
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1] - sent[0], c.first);
    EXPECT_EQ(sent[2] - sent[1], c.first * 2);
  }
}

TEST(Dtls, GivesUpWhenThePeerNeverAnswers) {
  // However short the first interval, the handshake gets the same 31 s.
  for (auto round_trip : {std::optional<Duration>{}, std::optional<Duration>{milliseconds(1)}}) {
    Pair p;
    p.client.use_round_trip(round_trip);
    int copies = 0;
    p.drop = [&](bool) {
      ++copies;
      return true;
    };
    Instant start = p.now;
    p.run(seconds(31) - milliseconds(1));
    EXPECT_TRUE(p.client_error.empty());
    p.run(seconds(60));
    EXPECT_EQ(p.client_error, "DTLS handshake timed out");
    EXPECT_EQ(p.now - start, seconds(31));
    EXPECT_FALSE(p.client.deadline());
    // Doubling from 100 ms: a copy at 0.1, 0.3, ... 25.5 s after the first.
    EXPECT_LE(copies, round_trip ? 9 : 6);
  }
}

}  // namespace
}  // namespace ra::rtc
