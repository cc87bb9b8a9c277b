/*
 * Checks that session descriptions are read from SDP text and written back to it. One
 * browser-style offer is the shared base: it is read as it stands, then damaged one place at a
 * time to see each variant refused, then turned into an answer that is written out and parsed
 * again. The last test brings its own text, with the transport attributes above the media section
 * instead of inside it. The tests share only the constant offer, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "rtc/sdp.hpp"

namespace ra::rtc {
namespace {

// The tests below edit this text by exact substring, so changing a line here means changing the
// matching search strings too. The media section comes last, so a line appended to the text falls
// inside it.
const std::string kBrowserOffer =
    "v=0\r\n"
    "o=- 4215775240449105457 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=candidate:1467250027 1 udp 2122260223 10.99.0.2 45123 typ host generation 0 "
    "network-id 1\r\n"
    "a=candidate:2442811395 1 udp 2122260223 3b1f6c2e-5a1e.local 45124 typ host\r\n"
    "a=candidate:842163049 1 udp 1686052607 203.0.113.9 45123 typ srflx raddr 10.99.0.2 "
    "rport 45123 generation 0\r\n"
    "a=ice-ufrag:Hx2b\r\n"
    "a=ice-pwd:k2Vd3gWnq8PmTz0eYc1sL9xR\r\n"
    "a=ice-options:trickle\r\n"
    "a=fingerprint:sha-256 "
    "6C:2F:01:0A:5B:77:E0:3E:A1:9C:2D:4F:88:10:B2:C7:AA:45:3D:91:0E:6B:F2:57:C8:19:24:DE:73:"
    "05:B6:9A\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=sctp-port:5000\r\n"
    "a=max-message-size:262144\r\n";

TEST(Sdp, ReadsABrowserOffer) {
  auto d = parse_session_description(kBrowserOffer);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->ice_ufrag, "Hx2b");
  EXPECT_EQ(d->ice_pwd, "k2Vd3gWnq8PmTz0eYc1sL9xR");
  EXPECT_EQ(d->setup, SetupRole::actpass);
  EXPECT_EQ(d->mid, "0");
  EXPECT_TRUE(d->bundle);
  EXPECT_EQ(d->sctp_port, 5000);
  EXPECT_EQ(d->max_message_size, 262144u);
  EXPECT_EQ(d->fingerprint[0], 0x6C);
  // A SHA-256 digest has 32 bytes, so indexes 0 and 31 check both ends.
  EXPECT_EQ(d->fingerprint[31], 0x9A);
  // The mDNS candidate is left out; the others are kept.
  ASSERT_EQ(d->candidates.size(), 2u);
  // The srflx candidate is third in the offer but second here: the skipped one leaves no gap.
  EXPECT_EQ(d->candidates[1].type, CandidateType::srflx);
}

TEST(Sdp, RefusesOffersItCannotAnswer) {
  // Changes the first match only. `from` must occur in the text: otherwise find gives npos and
  // std::string::replace throws std::out_of_range.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Apart from the empty text, each case departs from the accepted offer in a single place, so a
  // refusal can be put down to that change. The shortened ufrag has 3 characters where ICE asks
  // for at least 4, the password 10 where it asks for 22.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not v=0", replace(kBrowserOffer, "v=0", "v=1")},
      {"audio section", replace(kBrowserOffer, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
                                "m=audio 9 UDP/TLS/RTP/SAVPF 111")},
      {"two sections", kBrowserOffer + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
      {"no ufrag", replace(kBrowserOffer, "a=ice-ufrag:Hx2b\r\n", "")},
      {"short ufrag", replace(kBrowserOffer, "ice-ufrag:Hx2b", "ice-ufrag:Hx2")},
      {"short pwd", replace(kBrowserOffer, "k2Vd3gWnq8PmTz0eYc1sL9xR", "k2Vd3gWnq8")},
      {"no fingerprint", replace(kBrowserOffer, "sha-256 6C", "sha-1 6C")},
      {"bad fingerprint", replace(kBrowserOffer, "6C:2F", "6C-2F")},
      {"bad setup", replace(kBrowserOffer, "setup:actpass", "setup:holdconn")},
      {"bad sctp port", replace(kBrowserOffer, "sctp-port:5000", "sctp-port:x")},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_session_description(text)) << name;
  }
}

TEST(Sdp, AnswerCarriesWhatTheBrowserNeedsAndReadsBack) {
  auto offer = parse_session_description(kBrowserOffer + "a=sctp-init:AAECAw==\r\n");
  ASSERT_TRUE(offer) << offer.error();
  // Starting from a copy keeps the offer's mid, bundle, port, message size and fingerprint, which
  // the expected lines below repeat.
  SessionDescription answer = *offer;
  answer.ice_ufrag = "abcd";
  answer.ice_pwd = "0123456789abcdefghijkl";
  answer.setup = SetupRole::active;
  // Replaces both candidates copied from the offer, so exactly one is read back.
  answer.candidates = {*make_host_candidate({*Address::parse("10.99.0.1"), 5555}, "udp")};
  std::string text = answer.to_sdp();

  for (const char* line :
       {"a=group:BUNDLE 0\r\n", "a=mid:0\r\n", "a=setup:active\r\n", "a=sctp-port:5000\r\n",
        "a=max-message-size:262144\r\n", "a=ice-options:trickle\r\n",
        "a=fingerprint:sha-256 6C:2F:01:0A:5B:77:E0:3E:A1:9C:2D:4F:88:10:B2:C7:AA:45:3D:91:0E:6B:"
        "F2:57:C8:19:24:DE:73:05:B6:9A\r\n",
        " 10.99.0.1 5555 typ host\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The offer parsed with this attribute present, yet the answer must not echo it.
  EXPECT_EQ(text.find("sctp-init"), std::string::npos);
  EXPECT_EQ(text.find("renomination"), std::string::npos);

  auto back = parse_session_description(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->setup, SetupRole::active);
  EXPECT_EQ(back->fingerprint, offer->fingerprint);
  ASSERT_EQ(back->candidates.size(), 1u);
  EXPECT_EQ(back->candidates[0].address.to_string(), "10.99.0.1:5555");
}

TEST(Sdp, SessionLevelTransportAttributesApply) {
  // The fingerprint also varies the letter case: an upper-case hash name with lower-case hex
  // digits.
  std::string text =
      "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "a=ice-ufrag:sess\r\na=ice-pwd:0123456789012345678901\r\n"
      "a=fingerprint:SHA-256 "
      "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:"
      "dd:ee:ff\r\na=setup:passive\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:data\r\n";
  auto d = parse_session_description(text);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->ice_ufrag, "sess");
  EXPECT_EQ(d->setup, SetupRole::passive);
  EXPECT_EQ(d->fingerprint[10], 0xaa);
  EXPECT_EQ(d->mid, "data");
  // Without a group line or a max-message-size line, both fields must test false.
  EXPECT_FALSE(d->bundle);
  EXPECT_FALSE(d->max_message_size);
}

}  // namespace
}  // namespace ra::rtc
