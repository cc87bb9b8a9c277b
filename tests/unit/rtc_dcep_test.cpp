/*
 * Checks the encoding of the DCEP messages that open a data channel and acknowledge it. Written
 * messages are parsed back, a hand-built OPEN guards against writer and parser sharing the same
 * mistake, and a table of broken messages must be refused.
 */
#include <gtest/gtest.h>

#include "rtc/dcep.hpp"

namespace ra::rtc {
namespace {

TEST(Dcep, OpenRoundTripsWithItsChannelType) {
  // The inner pair is ordered, then reliable. For 0x82 the high bit means unordered and the low
  // bits partial reliability, so both are false.
  const std::pair<std::uint8_t, std::pair<bool, bool>> types[] = {
      {0x00, {true, true}}, {0x80, {false, true}}, {0x01, {true, false}}, {0x82, {false, false}}};
  for (const auto& [type, expected] : types) {
    DcepOpen open;
    open.channel_type = type;
    open.priority = 256;
    open.reliability = 7;
    open.label = "veskos-remote";
    open.protocol = "chunks";
    auto parsed = parse_dcep(write_dcep_open(open));
    ASSERT_TRUE(parsed) << parsed.error();
    auto* back = std::get_if<DcepOpen>(&*parsed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->label, "veskos-remote");
    EXPECT_EQ(back->protocol, "chunks");
    EXPECT_EQ(back->reliability, 7u);
    EXPECT_EQ(back->ordered(), expected.first) << int(type);
    EXPECT_EQ(back->reliable(), expected.second) << int(type);
  }
}

TEST(Dcep, ReadsABrowserOpenAndTheAck) {
  // OPEN, reliable ordered, priority 256, label "veskos-remote", no protocol.
  Bytes browser = {0x03, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x00, 0x0d, 0x00, 0x00};
  // The label has 13 characters, matching the 0x0d length in the header above; another label needs
  // that byte changed too.
  std::string label = "veskos-remote";
  browser.insert(browser.end(), label.begin(), label.end());
  auto parsed = parse_dcep(browser);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(std::get<DcepOpen>(*parsed).label, label);
  EXPECT_EQ(write_dcep_ack(), Bytes{0x02});
  EXPECT_TRUE(std::holds_alternative<DcepAck>(*parse_dcep(Bytes{0x02})));
}

TEST(Dcep, RefusesMalformedMessages) {
  // A full OPEN header takes 12 bytes. The two length fields must account for exactly what
  // follows: a label length of 5 with one byte left fails, and so does one byte left over when
  // both lengths are 0.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"unknown type", {0x07}},
      {"short open", {0x03, 0x00, 0x01}},
      {"label past the end", {0x03, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x05, 0x00, 0x00, 'a'}},
      {"trailing bytes", {0x03, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 'a'}},
      {"unknown channel type", {0x03, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(parse_dcep(bytes)) << name;
}

}  // namespace
}  // namespace ra::rtc
