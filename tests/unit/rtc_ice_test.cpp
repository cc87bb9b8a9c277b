#include <gtest/gtest.h>

#include <functional>

#include "rtc/ice_agent.hpp"
#include "rtc_common.hpp"

namespace ra::rtc {
namespace {

const Endpoint kA = ep("10.0.0.1", 1000);
const Endpoint kB = ep("10.0.0.2", 2000);

// Two agents on virtual time with instant delivery; `drop` decides which datagrams vanish and
// `mapped`, when set, is where a NAT in front of A makes A's packets appear to come from.
struct IceLink {
  IceLink(IceAgent& a, IceAgent& b) : a(a), b(b) {}

  IceAgent& a;
  IceAgent& b;
  std::optional<Endpoint> mapped;
  Instant now = Instant{} + seconds(100);
  std::function<bool(const IceTransmit&)> drop = [](const IceTransmit&) { return false; };
  std::vector<IceState> a_states, b_states;

  void deliver() {
    for (bool more = true; more;) {
      more = false;
      for (IceAgent* from : {&a, &b}) {
        IceAgent* to = from == &a ? &b : &a;
        while (auto t = from->poll_transmit()) {
          more = true;
          if (drop(*t)) continue;
          Endpoint source = t->source, destination = t->destination;
          if (mapped && source == kA) source = *mapped;
          if (mapped && destination == *mapped) destination = kA;
          to->handle_stun(now, destination, source, t->bytes);
        }
      }
    }
    while (auto s = a.poll_state_change()) a_states.push_back(*s);
    while (auto s = b.poll_state_change()) b_states.push_back(*s);
  }

  // Runs until `until` of virtual time has passed.
  void run(Duration until) {
    Instant end = now + until;
    while (true) {
      deliver();
      std::optional<Instant> next;
      for (IceAgent* agent : {&a, &b}) {
        auto d = agent->deadline();
        if (d && (!next || *d < *next)) next = *d;
      }
      if (!next || *next > end) break;
      now = std::max(now, *next);
      a.handle_timeout(now);
      b.handle_timeout(now);
    }
    now = end;
  }
};

Candidate host(const Endpoint& e) {
  return *make_host_candidate(e, "udp");
}

struct Agents {
  IceAgent a{IceRole::controlling, "aaaa", "aaaaaaaaaaaaaaaaaaaaaa", 10};
  IceAgent b{IceRole::controlled, "bbbb", "bbbbbbbbbbbbbbbbbbbbbb", 20};

  Agents(bool a_knows_b = true, bool b_knows_a = true) {
    a.set_remote_credentials("bbbb", "bbbbbbbbbbbbbbbbbbbbbb");
    b.set_remote_credentials("aaaa", "aaaaaaaaaaaaaaaaaaaaaa");
    a.add_local_candidate(host(kA));
    b.add_local_candidate(host(kB));
    if (a_knows_b) a.add_remote_candidate(host(kB));
    if (b_knows_a) b.add_remote_candidate(host(kA));
  }
};

TEST(Ice, ControllingPeerNominatesAndBothConnect) {
  Agents g;
  IceLink link(g.a, g.b);
  link.run(seconds(1));
  EXPECT_EQ(g.a.state(), IceState::connected);
  EXPECT_EQ(g.b.state(), IceState::connected);
  ASSERT_TRUE(g.b.route());
  EXPECT_EQ(g.b.route()->local, kB);
  EXPECT_EQ(g.b.route()->remote, kA);
  EXPECT_EQ(link.b_states, (std::vector{IceState::checking, IceState::connected}));
}

TEST(Ice, LearnsPeerReflexiveCandidatesFromChecks) {
  // The controlled side never hears of the peer's candidate, and the peer sits behind a NAT
  // that rewrites its address: only the checks reveal it.
  Agents g(true, false);
  IceLink link(g.a, g.b);
  const Endpoint mapped = ep("203.0.113.5", 6000);
  link.mapped = mapped;
  link.drop = [&](const IceTransmit& t) { return t.source == kB; };
  link.run(seconds(2));
  EXPECT_EQ(g.b.state(), IceState::checking);
  EXPECT_TRUE(g.b.knows_pair(kB, mapped));

  // Now let B's answers through: A's checks and B's replies meet through the mapping.
  link.drop = [](const IceTransmit&) { return false; };
  link.run(seconds(2));
  EXPECT_EQ(g.b.state(), IceState::connected);
  ASSERT_TRUE(g.b.route());
  EXPECT_EQ(g.b.route()->remote, mapped);
}

TEST(Ice, RoleConflictsResolveByTieBreaker) {
  for (IceRole both : {IceRole::controlling, IceRole::controlled}) {
    IceAgent a{both, "aaaa", "aaaaaaaaaaaaaaaaaaaaaa", 10};
    IceAgent b{both, "bbbb", "bbbbbbbbbbbbbbbbbbbbbb", 20};
    a.set_remote_credentials("bbbb", "bbbbbbbbbbbbbbbbbbbbbb");
    b.set_remote_credentials("aaaa", "aaaaaaaaaaaaaaaaaaaaaa");
    a.add_local_candidate(host(kA));
    b.add_local_candidate(host(kB));
    a.add_remote_candidate(host(kB));
    b.add_remote_candidate(host(kA));
    IceLink link(a, b);
    link.run(seconds(2));
    // The larger tie-breaker (b's) ends up controlling.
    EXPECT_EQ(b.role(), IceRole::controlling);
    EXPECT_EQ(a.role(), IceRole::controlled);
    EXPECT_EQ(a.state(), IceState::connected);
    EXPECT_EQ(b.state(), IceState::connected);
  }
}

TEST(Ice, ConsentLossDisconnectsThenRecoversOrFails) {
  Agents g;
  IceLink link(g.a, g.b);
  link.run(seconds(1));
  ASSERT_EQ(g.b.state(), IceState::connected);

  bool silent = true;
  link.drop = [&](const IceTransmit& t) { return silent && t.destination == kB; };
  link.run(seconds(4));
  EXPECT_EQ(g.b.state(), IceState::connected);
  link.run(seconds(2));
  EXPECT_EQ(g.b.state(), IceState::disconnected);

  silent = false;
  link.run(seconds(4));
  EXPECT_EQ(g.b.state(), IceState::connected);

  silent = true;
  link.run(seconds(31));
  EXPECT_EQ(g.b.state(), IceState::failed);
  EXPECT_FALSE(g.b.route());
  EXPECT_EQ(link.b_states.back(), IceState::failed);
}

TEST(Ice, RefusesChecksWithoutTheRightCredentials) {
  IceAgent b{IceRole::controlled, "bbbb", "bbbbbbbbbbbbbbbbbbbbbb", 20};
  b.add_local_candidate(host(kB));
  const std::pair<const char*, const char*> cases[] = {
      {"bbbb:aaaa", "wrong-password-xxxxxxxx"},
      {"zzzz:aaaa", "bbbbbbbbbbbbbbbbbbbbbb"},
  };
  for (const auto& [username, key] : cases) {
    TransactionId id{7};
    StunWriter w(StunClass::request, kStunBinding, id);
    w.add_username(username);
    w.add_priority(1);
    w.add_ice_controlling(1);
    b.handle_stun(Instant{}, kB, kA, w.finish(std::string_view(key)));
    auto reply = b.poll_transmit();
    ASSERT_TRUE(reply);
    auto m = parse_stun(reply->bytes);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->error_code, 401) << username;
    EXPECT_FALSE(b.knows_pair(kB, kA));
    // Nor does such a check show that the peer has our description.
    EXPECT_FALSE(b.poll_first_peer_check()) << username;
  }
}

TEST(Ice, RetransmitsLostChecks) {
  Agents g;
  IceLink link(g.a, g.b);
  int dropped = 0;
  link.drop = [&](const IceTransmit&) { return dropped++ < 6; };
  link.run(seconds(3));
  EXPECT_EQ(g.a.state(), IceState::connected);
  EXPECT_EQ(g.b.state(), IceState::connected);
}

// The browser plays the controlling side by hand here, so that it can nominate one pair and
// then a better one.
struct Browser {
  IceAgent& agent;
  Endpoint from;

  std::vector<IceTransmit> check(const Endpoint& to, bool nominate) {
    TransactionId id{};
    id[0] = static_cast<std::uint8_t>(to.port);
    id[1] = nominate;
    StunWriter w(StunClass::request, kStunBinding, id);
    w.add_username("bbbb:aaaa");
    w.add_priority(candidate_priority(CandidateType::prflx));
    w.add_ice_controlling(99);
    if (nominate) w.add_use_candidate();
    agent.handle_stun(Instant{}, to, from, w.finish(std::string_view("bbbbbbbbbbbbbbbbbbbbbb")));
    return drain();
  }

  std::vector<IceTransmit> drain() {
    std::vector<IceTransmit> out;
    while (auto t = agent.poll_transmit()) out.push_back(*t);
    return out;
  }

  // Answers every check the agent sent, from where it was sent to.
  void answer(const std::vector<IceTransmit>& sent) {
    for (const IceTransmit& t : sent) {
      auto m = parse_stun(t.bytes);
      if (!m || m->message_class != StunClass::request) continue;
      StunWriter w(StunClass::success, kStunBinding, m->transaction_id);
      w.add_xor_mapped_address(t.source);
      agent.handle_stun(Instant{} + milliseconds(10), t.source, t.destination,
                        w.finish(std::string_view("aaaaaaaaaaaaaaaaaaaaaa")));
    }
  }
};

TEST(Ice, FollowsTheBrowserToABetterNominatedPair) {
  IceAgent agent{IceRole::controlled, "bbbb", "bbbbbbbbbbbbbbbbbbbbbb", 5};
  agent.set_remote_credentials("aaaa", "aaaaaaaaaaaaaaaaaaaaaa");
  const Endpoint local = ep("10.0.0.2", 2000);
  const Endpoint relayed = ep("198.51.100.2", 7000);
  agent.add_local_candidate(*make_relayed_candidate(relayed, ep("10.0.0.2", 3000), "udp"));
  agent.add_local_candidate(host(local));
  Browser browser{agent, kA};

  // Nominated before it has been checked: the agent checks it and then selects it.
  browser.check(relayed, true);
  agent.handle_timeout(Instant{} + milliseconds(100));
  browser.answer(browser.drain());
  ASSERT_TRUE(agent.route());
  EXPECT_EQ(agent.route()->local, relayed);

  browser.check(local, false);
  agent.handle_timeout(Instant{} + milliseconds(200));
  browser.answer(browser.drain());
  // Checked but not nominated: the route stays.
  EXPECT_EQ(agent.route()->local, relayed);

  browser.check(local, true);
  EXPECT_EQ(agent.route()->local, local);
}

TEST(Ice, ReportsThePeersFirstAuthenticCheckOnce) {
  IceAgent agent{IceRole::controlled, "bbbb", "bbbbbbbbbbbbbbbbbbbbbb", 5};
  agent.set_remote_credentials("aaaa", "aaaaaaaaaaaaaaaaaaaaaa");
  agent.add_local_candidate(host(kB));
  agent.add_remote_candidate(host(kA));
  Browser browser{agent, kA};

  // Our own checks being answered says nothing about whether the peer has our description.
  agent.handle_timeout(Instant{});
  browser.answer(browser.drain());
  ASSERT_TRUE(agent.route());
  EXPECT_FALSE(agent.poll_first_peer_check());

  browser.check(kB, false);
  EXPECT_TRUE(agent.poll_first_peer_check());
  EXPECT_FALSE(agent.poll_first_peer_check());
  browser.check(kB, true);
  EXPECT_FALSE(agent.poll_first_peer_check());
}

}  // namespace
}  // namespace ra::rtc
