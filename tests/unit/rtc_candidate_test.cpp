/*
 * Pins down the text and byte formats the rtc code reads and writes: IP addresses, ICE candidate
 * lines and the kind of an incoming datagram. Accepted and refused inputs sit in tables, and the
 * address and candidate loops print the failing row. Candidates are built through the make
 * functions, then checked for base, priority and written line; one parsed line is also written out
 * and parsed again.
 */
#include <gtest/gtest.h>

#include "rtc/candidate.hpp"
#include "rtc/datagram.hpp"
#include "rtc_common.hpp"

namespace ra::rtc {
namespace {

TEST(Address, ParsesAndFormatsBothFamilies) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.99.0.1", "10.99.0.1"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"fe80::1:2", "fe80::1:2"},
      {"2001:DB8::", "2001:db8::"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
  };
  for (const auto& [in, out] : cases) {
    auto a = Address::parse(in);
    ASSERT_TRUE(a) << in;
    EXPECT_EQ(a->to_string(), out) << in;
  }
  for (const char* bad : {"", "1.2.3", "1.2.3.256", "01.2.3.4", "1::2::3", "1:2:3:4:5:6:7:8:9",
                          "host.local", "12345::"}) {
    EXPECT_FALSE(Address::parse(bad)) << bad;
  }
  // The brackets keep the port's colon apart from those of the address.
  EXPECT_EQ(ep("::1", 9).to_string(), "[::1]:9");
}

TEST(Candidate, RefusesUnreachableAddresses) {
  const std::pair<const char*, Endpoint> refused[] = {
      {"unspecified", ep("0.0.0.0", 5000)},
      {"multicast", ep("224.0.0.1", 5000)},
      {"broadcast", ep("255.255.255.255", 5000)},
      {"link-local", ep("169.254.1.1", 5000)},
      {"v6 link-local", ep("fe80::1", 5000)},
      {"v6 unspecified", ep("::", 5000)},
      {"port 0", ep("10.0.0.1", 0)},
  };
  for (const auto& [name, address] : refused) {
    EXPECT_FALSE(make_host_candidate(address, "udp")) << name;
    EXPECT_FALSE(make_relayed_candidate(address, ep("10.0.0.2", 1), "udp")) << name;
  }
  // These fail on the combination, not on a bad address: a transport other than udp, or an address
  // and base of different families.
  EXPECT_FALSE(make_host_candidate(ep("10.0.0.1", 1), "tcp"));
  EXPECT_FALSE(make_srflx_candidate(ep("203.0.113.1", 1), ep("::1", 2), "udp"));
  EXPECT_FALSE(make_relayed_candidate(ep("2001:db8::1", 1), ep("10.0.0.1", 2), "udp"));
  EXPECT_TRUE(make_host_candidate(ep("127.0.0.1", 1), "udp"));
}

TEST(Candidate, LocalCandidatesKnowWhereTheySendFrom) {
  auto host = make_host_candidate(ep("10.0.0.1", 4000), "udp");
  auto srflx = make_srflx_candidate(ep("203.0.113.7", 6000), ep("10.0.0.1", 4000), "udp");
  auto relay = make_relayed_candidate(ep("198.51.100.2", 7000), ep("10.0.0.1", 4100), "udp");
  ASSERT_TRUE(host && srflx && relay);
  EXPECT_EQ(host->base, host->address);
  EXPECT_EQ(srflx->base, ep("10.0.0.1", 4000));
  EXPECT_EQ(relay->base, relay->address);
  // Each priority is preference * 2^24 + 65535 * 2^8 + 255, with preference 126 for host, 100 for
  // srflx and 0 for relayed: 126 * 16777216 + 16777215 = 2130706431.
  EXPECT_EQ(host->priority, 2130706431u);
  EXPECT_EQ(srflx->priority, 1694498815u);
  EXPECT_EQ(relay->priority, 16777215u);
  // Compares from the transport on, so the fields before it are not fixed by this test.
  EXPECT_EQ(write_candidate_line(*srflx).substr(write_candidate_line(*srflx).find(" udp ")),
            " udp 1694498815 203.0.113.7 6000 typ srflx raddr 10.0.0.1 rport 4000");
}

TEST(Candidate, ReadsBrowserLinesAndRoundTrips) {
  auto c = parse_candidate(
      "candidate:842163049 1 UDP 1686052607 2001:db8::5 45123 typ srflx raddr 10.99.0.2 "
      "rport 45123 generation 0 ufrag Hx2b network-cost 999");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->transport, "udp");
  EXPECT_EQ(c->address.to_string(), "[2001:db8::5]:45123");
  EXPECT_EQ(c->related, ep("10.99.0.2", 45123));
  // The parser must also take the SDP form, with its "a=" prefix and line ending.
  auto again = parse_candidate("a=" + write_candidate_line(*c) + "\r\n");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->address, c->address);
  EXPECT_EQ(again->priority, c->priority);

  // Parsing accepts a tcp candidate although make_host_candidate refuses to build one.
  auto tcp = parse_candidate("candidate:1 1 tcp 1518280447 10.0.0.1 9 typ host tcptype active");
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->transport, "tcp");

  for (const char* bad :
       {"", "candidate:", "candidate:1 1 udp 1 abc.local 5 typ host",
        "candidate:1 1 udp 1 10.0.0.1 5 typ weird", "candidate:1 1 udp x 10.0.0.1 5 typ host",
        "candidate:1 1 udp 1 10.0.0.1 70000 typ host", "foo:1 1 udp 1 10.0.0.1 5 typ host"}) {
    EXPECT_FALSE(parse_candidate(bad)) << bad;
  }
}

TEST(Datagram, ClassifiesByFirstByte) {
  // The last two rows share the first byte 0x80, so there the second byte has to tell RTP from
  // RTCP.
  const std::pair<Bytes, DatagramKind> cases[] = {
      {{0x00, 0x01}, DatagramKind::stun}, {{0x01, 0x01}, DatagramKind::stun},
      {{22, 0xfe}, DatagramKind::dtls},   {{23, 0xfe}, DatagramKind::dtls},
      {{0x80, 0x60}, DatagramKind::rtp},  {{0x80, 200}, DatagramKind::rtcp},
  };
  for (const auto& [bytes, kind] : cases) {
    auto k = classify_datagram(bytes);
    ASSERT_TRUE(k);
    EXPECT_EQ(*k, kind);
  }
  EXPECT_FALSE(classify_datagram(Bytes{}));
  EXPECT_FALSE(classify_datagram(Bytes{0x40}));
  EXPECT_FALSE(classify_datagram(Bytes{0xff}));
}

}  // namespace
}  // namespace ra::rtc
