#include <gtest/gtest.h>

#include <functional>

#include "rtc/certificate.hpp"
#include "rtc_common.hpp"
#include "rtc_network.hpp"

namespace ra::rtc {
namespace {

using testing::Network;

const Endpoint kOfferer = ep("10.0.0.1", 1000);
const Endpoint kAnswerer = ep("10.0.0.2", 2000);

template <class T>
std::size_t count_of(const std::vector<Event>& events) {
  std::size_t n = 0;
  for (const Event& e : events) n += std::holds_alternative<T>(e);
  return n;
}

// An offering stack (as a browser would be) and an answering one (as the agent is), each with
// a host candidate, signalled through SDP text.
struct Session {
  Network net;
  Stack offerer;
  Stack answerer;
  SetupRole answer_setup = SetupRole::actpass;
  std::uint16_t channel = 0;

  explicit Session(Network::Options options = {}, bool answerer_learns_offerer = true)
      : net(options), offerer(net.now), answerer(net.now) {
    net.attach(kOfferer, offerer);
    net.attach(kAnswerer, answerer);
    offerer.add_local_candidate(*make_host_candidate(kOfferer, "udp"));
    answerer.add_local_candidate(*make_host_candidate(kAnswerer, "udp"));
    auto offer = offerer.create_offer();
    std::string offer_text = offer->to_sdp();
    if (!answerer_learns_offerer) {
      offer_text.erase(offer_text.find("a=candidate:"));
    }
    auto parsed = parse_offer(offer_text);
    EXPECT_TRUE(parsed) << parsed.error();
    auto answer = answerer.accept_offer(*parsed);
    EXPECT_TRUE(answer) << answer.error();
    answer_setup = answer->setup;
    auto answer_back = parse_session_description(answer->to_sdp());
    EXPECT_TRUE(answer_back);
    EXPECT_TRUE(offerer.accept_answer(*answer_back));
  }

  const std::vector<Event>& events(const Stack& s) { return net.events[&s]; }

  // Connects, then the offerer opens the session channel and the answerer sees it.
  bool open(Duration limit = seconds(10)) {
    bool up = net.run_until([&] { return !of_type<Connected>(events(offerer)).empty(); }, limit);
    if (!up) return false;
    auto id = offerer.open_channel(net.now, "veskos-remote");
    if (!id) return false;
    channel = *id;
    return net.run_until([&] { return !of_type<ChannelOpen>(events(answerer)).empty(); }, limit);
  }
};

TEST(Stack, OffererAndAnswererOpenAChannelAndTalkBothWays) {
  Session s;
  ASSERT_TRUE(s.open()) << s.net.errors[&s.answerer] << s.net.errors[&s.offerer];
  auto opened = of_type<ChannelOpen>(s.events(s.answerer));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].label, "veskos-remote");
  // Offered the choice, the answerer serves DTLS, so the offerer's channels take even ids.
  EXPECT_EQ(s.answer_setup, SetupRole::passive);
  EXPECT_EQ(opened[0].id % 2, 0);
  auto config = s.answerer.channel(opened[0].id);
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->reliable);
  EXPECT_TRUE(config->ordered);
  EXPECT_EQ(of_type<Connected>(s.events(s.answerer)).size(), 1u);

  const std::vector<std::pair<bool, Bytes>> messages = {
      {true, {1, 2, 3}}, {false, {'h', 'i'}}, {true, {}}, {false, {}}, {true, Bytes(16397, 9)}};
  for (const auto& [binary, bytes] : messages) {
    ASSERT_EQ(*s.answerer.channel_write(s.net.now, s.channel, binary, bytes),
              WriteOutcome::accepted);
    ASSERT_EQ(*s.offerer.channel_write(s.net.now, s.channel, binary, bytes),
              WriteOutcome::accepted);
  }
  auto all_arrived = [&] {
    return of_type<ChannelData>(s.events(s.answerer)).size() == messages.size() &&
           of_type<ChannelData>(s.events(s.offerer)).size() == messages.size();
  };
  ASSERT_TRUE(s.net.run_until(all_arrived, seconds(5)));
  for (const Stack* side : {&s.answerer, &s.offerer}) {
    auto data = of_type<ChannelData>(s.events(*side));
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(data[i].id, s.channel);
      EXPECT_EQ(data[i].binary, messages[i].first) << i;
      EXPECT_EQ(data[i].bytes, messages[i].second) << i;
    }
  }
}

TEST(Stack, AMessageBehindALostOneIsShownAheadAndStillDeliveredInTurn) {
  Session s;
  ASSERT_TRUE(s.open()) << s.net.errors[&s.answerer] << s.net.errors[&s.offerer];
  s.net.run_for(milliseconds(200));
  const Bytes first(200, 1);
  const Bytes second(200, 2);
  bool lost = false;
  // The first packet big enough to carry a message; acknowledgements alone are smaller.
  s.net.drop = [&](const Transmit& t) {
    if (lost || t.source != kOfferer || t.bytes.size() < first.size()) return false;
    lost = true;
    return true;
  };
  ASSERT_EQ(*s.offerer.channel_write(s.net.now, s.channel, true, first), WriteOutcome::accepted);
  s.net.run_for(milliseconds(1));
  ASSERT_EQ(*s.offerer.channel_write(s.net.now, s.channel, true, second), WriteOutcome::accepted);
  ASSERT_TRUE(s.net.run_until(
      [&] { return !of_type<ChannelDataAhead>(s.events(s.answerer)).empty(); }, seconds(1)));
  ASSERT_TRUE(lost);
  EXPECT_TRUE(of_type<ChannelData>(s.events(s.answerer)).empty());
  auto ahead = of_type<ChannelDataAhead>(s.events(s.answerer));
  EXPECT_EQ(ahead[0].id, s.channel);
  EXPECT_EQ(ahead[0].bytes, second);

  ASSERT_TRUE(s.net.run_until(
      [&] { return of_type<ChannelData>(s.events(s.answerer)).size() == 2; }, seconds(5)));
  auto data = of_type<ChannelData>(s.events(s.answerer));
  EXPECT_EQ(data[0].bytes, first);
  EXPECT_EQ(data[1].bytes, second);
  EXPECT_EQ(of_type<ChannelDataAhead>(s.events(s.answerer)).size(), 1u);
}

TEST(Stack, TheFirstDataOfALongPathGoesTwiceEvenWhenIceCouldNotTimeIt) {
  // A round trip of 300 ms outlasts the first retransmission of ICE's checks (250 ms), which
  // then time nothing; the handshake times the path instead.
  struct Case {
    const char* name;
    Duration delay;
    bool twice;
  };
  const Case cases[] = {
      {"a short path", milliseconds(5), false},
      {"a long path ICE timed", milliseconds(50), true},
      {"a path longer than ICE's first retransmission", milliseconds(150), true},
  };
  for (const Case& c : cases) {
    Session s({.delay = c.delay});
    ASSERT_TRUE(s.open()) << c.name << s.net.errors[&s.answerer] << s.net.errors[&s.offerer];
    s.net.run_for(seconds(1));
    constexpr std::size_t kMessages = 20, kSize = 1000;
    std::size_t carried = 0;
    s.net.drop = [&](const Transmit& t) {
      carried += t.source == kAnswerer && t.bytes.size() > kSize;
      return false;
    };
    for (std::size_t i = 0; i < kMessages; ++i) {
      ASSERT_EQ(*s.answerer.channel_write(s.net.now, s.channel, true, Bytes(kSize, 1)),
                WriteOutcome::accepted);
    }
    ASSERT_TRUE(s.net.run_until(
        [&] { return count_of<ChannelData>(s.events(s.offerer)) == kMessages; }, seconds(10)));
    if (c.twice) {
      EXPECT_GE(carried, 2 * kMessages) << c.name;
    } else {
      EXPECT_EQ(carried, kMessages) << c.name;
    }
  }
}

TEST(Stack, FourMebibytesArriveInOrderThroughALossyNetwork) {
  // On the real clock, which usrsctp times its retransmissions by. A network a millisecond or
  // two away keeps the run to seconds; the jitter still reorders nearly every burst.
  Session s({.loss = 0.05,
             .delay = milliseconds(1),
             .jitter = milliseconds(1),
             .seed = 7,
             .real_time = true});
  ASSERT_TRUE(s.open(seconds(30))) << s.net.errors[&s.answerer] << s.net.errors[&s.offerer];

  // Four times the send buffer, so that writes are refused and resumed throughout.
  constexpr std::size_t kCount = 256, kSize = 16384;
  auto message = [](std::size_t i) {
    Bytes b(kSize);
    for (std::size_t k = 0; k < kSize; ++k) b[k] = static_cast<std::uint8_t>(i * 31 + k);
    return b;
  };
  std::size_t written = 0;
  Bytes next = message(0);
  auto received = [&] { return count_of<ChannelData>(s.events(s.offerer)); };
  bool done = s.net.run_until(
      [&] {
        // Keep the send buffer full; a refusal means try again after time has passed.
        while (written < kCount) {
          auto r = s.answerer.channel_write(s.net.now, s.channel, true, next);
          if (!r || *r == WriteOutcome::refused) break;
          next = message(++written);
        }
        return received() == kCount;
      },
      seconds(60));
  ASSERT_TRUE(done) << "received " << received() << " of " << kCount << "; "
                    << s.net.errors[&s.answerer] << s.net.errors[&s.offerer];
  std::size_t i = 0;
  for (const Event& e : s.events(s.offerer)) {
    if (auto* data = std::get_if<ChannelData>(&e)) {
      ASSERT_EQ(data->bytes, message(i)) << "message " << i;
      ++i;
    }
  }
}

TEST(Stack, ClosingAChannelReachesThePeer) {
  Session s;
  ASSERT_TRUE(s.open());
  ASSERT_TRUE(s.offerer.close_channel(s.net.now, s.channel));
  ASSERT_TRUE(s.net.run_until([&] { return !of_type<ChannelClose>(s.events(s.answerer)).empty(); },
                              seconds(5)));
  EXPECT_EQ(of_type<ChannelClose>(s.events(s.answerer))[0].id, s.channel);
  EXPECT_FALSE(s.answerer.channel(s.channel));
  EXPECT_FALSE(s.answerer.channel_write(s.net.now, s.channel, true, Bytes{1}));
  // Both directions are reset, so the offerer hears of the close too.
  ASSERT_TRUE(s.net.run_until([&] { return !of_type<ChannelClose>(s.events(s.offerer)).empty(); },
                              seconds(5)));
}

TEST(Stack, ReportsDisconnectedWhenThePeerGoesSilent) {
  Session s;
  ASSERT_TRUE(s.open());
  s.net.reachable[&s.offerer] = false;
  auto disconnected = [&] {
    for (const auto& e : of_type<IceStateChanged>(s.events(s.answerer))) {
      if (e.state == IceState::disconnected) return true;
    }
    return false;
  };
  Instant cut = s.net.now;
  ASSERT_TRUE(s.net.run_until(disconnected, seconds(20)));
  EXPECT_GE(s.net.now - cut, seconds(5));
  EXPECT_LE(s.net.now - cut, seconds(9));
}

TEST(Stack, ASessionCutForTenSecondsCarriesOnAfterwards) {
  Session s;
  ASSERT_TRUE(s.open());
  s.net.reachable[&s.offerer] = false;
  s.net.run_until([] { return false; }, seconds(10));
  s.net.reachable[&s.offerer] = true;
  ASSERT_TRUE(s.offerer.channel_write(s.net.now, s.channel, true, Bytes{7}));
  ASSERT_TRUE(s.net.run_until([&] { return !of_type<ChannelData>(s.events(s.answerer)).empty(); },
                              seconds(20)));
  auto states = of_type<IceStateChanged>(s.events(s.answerer));
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, IceState::connected);
  EXPECT_EQ(count_of<ChannelClose>(s.events(s.answerer)), 0u);
}

TEST(Stack, ExpiredConsentClosesTheChannels) {
  Session s;
  ASSERT_TRUE(s.open());
  s.net.reachable[&s.offerer] = false;
  Instant cut = s.net.now;
  ASSERT_TRUE(s.net.run_until([&] { return !of_type<ChannelClose>(s.events(s.answerer)).empty(); },
                              seconds(90)));
  // Consent lapses 30 s after the last answer; the association alone would wait much longer.
  EXPECT_GE(s.net.now - cut, seconds(30));
  EXPECT_LE(s.net.now - cut, seconds(36));
  EXPECT_EQ(of_type<ChannelClose>(s.events(s.answerer))[0].id, s.channel);
  EXPECT_EQ(of_type<IceStateChanged>(s.events(s.answerer)).back().state, IceState::failed);
  EXPECT_FALSE(s.answerer.channel_write(s.net.now, s.channel, true, Bytes{1}));
  // The way back is not taken: what the peer sends later is not heard.
  s.net.reachable[&s.offerer] = true;
  (void)s.offerer.channel_write(s.net.now, s.channel, true, Bytes{2});
  s.net.run_until([] { return false; }, seconds(5));
  EXPECT_TRUE(of_type<ChannelData>(s.events(s.answerer)).empty());
}

TEST(Stack, ConnectsThroughPeerReflexiveCandidatesAlone) {
  // The answerer never hears the offerer's candidates (as with a browser hiding its addresses
  // behind mDNS names); the offerer's checks teach it where the peer is.
  Session s({}, false);
  ASSERT_TRUE(s.open()) << s.net.errors[&s.answerer];
}

TEST(Stack, RefusesAPeerWhoseCertificateDoesNotMatchTheOffer) {
  Network net({});
  Stack offerer(net.now), answerer(net.now);
  net.attach(kOfferer, offerer);
  net.attach(kAnswerer, answerer);
  offerer.add_local_candidate(*make_host_candidate(kOfferer, "udp"));
  answerer.add_local_candidate(*make_host_candidate(kAnswerer, "udp"));
  auto offer = offerer.create_offer();
  offer->fingerprint[0] ^= 0xff;
  auto answer = answerer.accept_offer(*offer);
  ASSERT_TRUE(offerer.accept_answer(*answer));
  net.run_for(seconds(5));
  EXPECT_EQ(net.errors[&answerer],
            "DTLS handshake: peer certificate does not match the offered fingerprint");
  EXPECT_TRUE(of_type<Connected>(net.events[&answerer]).empty());
}

TEST(Stack, ChecksFromARelayedCandidateLeaveFromTheRelayedAddress) {
  const Endpoint relayed = ep("198.51.100.2", 7000);
  Network net({});
  Stack offerer(net.now), answerer(net.now);
  net.attach(kOfferer, offerer);
  net.attach(relayed, answerer);
  offerer.add_local_candidate(*make_host_candidate(kOfferer, "udp"));
  auto relay = make_relayed_candidate(relayed, ep("10.0.0.2", 3000), "udp");
  ASSERT_TRUE(relay);
  answerer.add_local_candidate(*relay);
  auto answer = answerer.accept_offer(*parse_offer(offerer.create_offer()->to_sdp()));
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->to_sdp().find("typ relay raddr 10.0.0.2 rport 3000"), std::string::npos);
  ASSERT_TRUE(offerer.accept_answer(*answer));
  ASSERT_TRUE(net.run_until([&] { return !of_type<Connected>(net.events[&answerer]).empty(); },
                            seconds(10)));
  for (const Transmit& t : net.sent) {
    if (t.destination == kOfferer) {
      EXPECT_EQ(t.source, relayed);
    }
  }
}

TEST(Stack, ConnectsOverIPv6AndIgnoresWhatItCannotUse) {
  const Endpoint a = ep("2001:db8::1", 1000), b = ep("2001:db8::2", 2000);
  Network net({});
  Stack offerer(net.now), answerer(net.now);
  net.attach(a, offerer);
  net.attach(b, answerer);
  offerer.add_local_candidate(*make_host_candidate(a, "udp"));
  answerer.add_local_candidate(*make_host_candidate(b, "udp"));
  auto answer = answerer.accept_offer(*parse_offer(offerer.create_offer()->to_sdp()));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(offerer.accept_answer(*answer));
  // A TCP candidate and one of the other family give no pairs; a stray DTLS datagram from an
  // address ICE never met is dropped without harm.
  answerer.add_remote_candidate(*parse_remote_candidate(
      "candidate:1 1 tcp 1518280447 2001:db8::9 9 typ host tcptype active"));
  answerer.add_remote_candidate(*parse_remote_candidate("candidate:2 1 udp 1 10.0.0.9 9 typ host"));
  Bytes stray = {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  ASSERT_TRUE(
      answerer.handle_receive(net.now, {ep("2001:db8::66", 6), b, DatagramKind::dtls, stray}));
  ASSERT_TRUE(net.run_until([&] { return !of_type<Connected>(net.events[&answerer]).empty(); },
                            seconds(10)))
      << net.errors[&answerer];
  for (const Transmit& t : net.sent) {
    EXPECT_TRUE(t.destination == a || t.destination == b) << t.destination.to_string();
  }
}

// A room as the agent meets it: the viewer's offer and candidates reach the agent at once, but
// the answer travels back through the signalling server and the viewer applies it late. Until
// then the viewer answers checks made with its own credentials, cannot make checks of its own
// (they need the answerer's), and drops every DTLS record: it cannot check our fingerprint yet.
// An offer that leaves the choice makes the agent the DTLS server, which speaks only once the
// viewer has; one that says passive makes it the client, whose first flight races the answer.
struct LateAnswer {
  Network net{{}};
  Stack offerer{net.now};
  Stack answerer{net.now};
  Answer answer;
  Instant answered{};
  std::optional<Instant> applied;
  bool early_check = false;
  int dropped_unread = 0;
  // Like Firefox, the offerer may also take DTLS only once its ICE is connected: once it has
  // read our answer to one of its checks after applying the answer.
  bool dtls_waits_for_ice = false;
  bool ice_answered = false;
  int dropped_before_ice = 0;
  // When the answerer's DTLS datagrams reach the offerer once it has the answer; `lose` decides
  // which of them the network loses there.
  std::vector<Instant> dtls_arrivals;
  std::function<bool()> lose = [] { return false; };

  explicit LateAnswer(SetupRole offer_setup = SetupRole::actpass) {
    net.attach(kOfferer, offerer);
    net.attach(kAnswerer, answerer);
    offerer.add_local_candidate(*make_host_candidate(kOfferer, "udp"));
    answerer.add_local_candidate(*make_host_candidate(kAnswerer, "udp"));
    net.drop = [this](const Transmit& t) {
      if (t.destination == kAnswerer) {
        auto m = parse_stun(t.bytes);
        if (!applied && m && m->message_class == StunClass::request) early_check = true;
        return false;
      }
      auto kind = classify_datagram(t.bytes);
      if (kind && *kind == DatagramKind::stun && applied) {
        auto m = parse_stun(t.bytes);
        if (m && m->message_class == StunClass::success) ice_answered = true;
      }
      if (!kind || *kind != DatagramKind::dtls) return false;
      if (!applied) {
        ++dropped_unread;
        return true;
      }
      if (dtls_waits_for_ice && !ice_answered) {
        ++dropped_before_ice;
        return true;
      }
      dtls_arrivals.push_back(net.now);
      return lose();
    };
    std::string offer = offerer.create_offer()->to_sdp();
    if (offer_setup == SetupRole::passive) {
      const std::string actpass = "a=setup:actpass";
      offer.replace(offer.find(actpass), actpass.size(), "a=setup:passive");
    }
    auto made = answerer.accept_offer(*parse_offer(offer));
    EXPECT_TRUE(made) << made.error();
    answered = net.now;
    answer = *parse_session_description(made->to_sdp());
  }

  // The offerer applies the answer `late` after it was made; gives how long after that the
  // channel it then opens reaches the answerer.
  std::optional<Duration> open_after(Duration late) {
    net.run_for(answered + late - net.now);
    EXPECT_TRUE(offerer.accept_answer(answer));
    applied = net.now;
    auto connected = [&] { return !of_type<Connected>(net.events[&offerer]).empty(); };
    if (!net.run_until(connected, seconds(60))) return std::nullopt;
    auto id = offerer.open_channel(net.now, "veskos-remote");
    if (!id) return std::nullopt;
    auto open = [&] { return !of_type<ChannelOpen>(net.events[&answerer]).empty(); };
    if (!net.run_until(open, seconds(60))) return std::nullopt;
    return net.now - *applied;
  }
};

TEST(Stack, OpensPromptlyWhenThePeerAppliesTheAnswerLate) {
  // As the client, each misses the first DTLS flight, the longer ones its retransmissions too
  // (one second lands just before the first of them arrives). As the server nothing of ours
  // goes out before the viewer's first flight.
  for (SetupRole offer_setup : {SetupRole::actpass, SetupRole::passive}) {
    for (Duration late :
         {milliseconds(500), milliseconds(1000), milliseconds(3500), milliseconds(9000)}) {
      LateAnswer room(offer_setup);
      auto took = room.open_after(late);
      ASSERT_TRUE(took) << room.net.errors[&room.answerer] << room.net.errors[&room.offerer];
      EXPECT_FALSE(room.early_check);
      if (offer_setup == SetupRole::passive) {
        EXPECT_GT(room.dropped_unread, 0);
      } else {
        EXPECT_EQ(room.dropped_unread, 0);
      }
      EXPECT_LE(*took, milliseconds(200))
          << "answer applied " << late / milliseconds(1) << " ms late, open after "
          << *took / milliseconds(1) << " ms";
    }
  }
}

TEST(Stack, AFlightLostAfterALateAnswerIsResentOnTheInitialSchedule) {
  // The resend the peer's first check brings is lost, and so is the next retransmission: the
  // copies that follow keep to the schedule of a fresh flight (its first interval, then twice
  // that), neither the backoff reached while the peer could not listen nor a copy for each of
  // its checks. The checks' round trip here is 20 ms, which gives the shortest first interval.
  LateAnswer room(SetupRole::passive);
  room.lose = [&] { return room.net.now - *room.applied < milliseconds(250); };
  ASSERT_TRUE(room.open_after(milliseconds(3500)))
      << room.net.errors[&room.answerer] << room.net.errors[&room.offerer];
  ASSERT_GE(room.dtls_arrivals.size(), 3u);
  const auto& at = room.dtls_arrivals;
  EXPECT_LE(at[0] - *room.applied, milliseconds(50));
  EXPECT_EQ(at[1] - at[0], milliseconds(100));
  EXPECT_EQ(at[2] - at[1], milliseconds(200));
}

TEST(Stack, AnswersThePeersCheckBeforeResendingTheFlight) {
  // The resend goes out with our answer to the peer's first check. A peer that takes DTLS only
  // once it has read that answer must get the answer first, or it drops the copy as well.
  for (Duration late : {milliseconds(500), milliseconds(3500)}) {
    LateAnswer room(SetupRole::passive);
    room.dtls_waits_for_ice = true;
    auto took = room.open_after(late);
    ASSERT_TRUE(took) << room.net.errors[&room.answerer] << room.net.errors[&room.offerer];
    EXPECT_GT(room.dropped_unread, 0);
    EXPECT_EQ(room.dropped_before_ice, 0);
    EXPECT_LE(*took, milliseconds(100)) << "open after " << *took / milliseconds(1) << " ms";
  }
}

TEST(Stack, TrickledCandidatesAreWrittenAndReadBack) {
  Stack stack(Instant{});
  auto srflx = make_srflx_candidate(ep("203.0.113.9", 40000), ep("10.0.0.2", 2000), "udp");
  ASSERT_TRUE(srflx);
  CandidateLine line = stack.write_candidate(*srflx);
  auto answer = stack.accept_offer(*parse_offer(Stack(Instant{}).create_offer()->to_sdp()));
  ASSERT_TRUE(answer);
  EXPECT_EQ(line.ufrag, answer->ice_ufrag);
  auto back = parse_remote_candidate(line.candidate);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->address, srflx->address);
  EXPECT_EQ(back->type, CandidateType::srflx);
  EXPECT_FALSE(stack.accept_offer(*parse_offer(Stack(Instant{}).create_offer()->to_sdp())));
}

}  // namespace
}  // namespace ra::rtc
