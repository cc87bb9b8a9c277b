/*
 * Small text helpers are checked against literal results: percent encoding, hex output, UTF-8 and
 * UTF-16 conversion, trimming, quoting and duration names. The inputs lean towards the edges, such
 * as NUL bytes, malformed sequences and unpaired surrogates.
 */
#include <gtest/gtest.h>

#include "util/hex.hpp"
#include "util/percent.hpp"
#include "util/text.hpp"

namespace ra {
namespace {

TEST(Percent, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(percent_encode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(percent_encode("a/b c&d=e"), "a%2Fb%20c%26d%3De");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  // The explicit length is needed because a view made from the bare literal would end at the NUL
  // and be empty.
  EXPECT_EQ(percent_encode(std::string_view("\0", 1)), "%00");
}

TEST(Hex, DumpAndLower) {
  const std::uint8_t bytes[] = {0x44, 0x49, 0x0A, 0xFF};
  EXPECT_EQ(hex_dump(bytes), "44 49 0A FF");
  EXPECT_EQ(hex_lower(bytes), "44490aff");
  EXPECT_EQ(hex_dump({}), "");
}

TEST(Text, Utf8Validation) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // The rejected inputs are an overlong form, an encoded surrogate, a value above U+10FFFF, a
  // sequence cut short and a continuation byte on its own.
  const Case cases[] = {
      {"plain", true},          {"\xC3\xA9", true},       {"\xF0\x9F\x98\x80", true},
      {"\xC0\xAF", false},      {"\xED\xA0\x80", false},  {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},      {"\x80", false},          {"", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.text).has_value(), c.valid) << c.text;
    EXPECT_EQ(is_utf8(c.text), c.valid) << c.text;
  }
  // The literal is split so that "b" is not read as another hex digit of the escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Text, Utf16RoundTrip) {
  EXPECT_EQ(utf16_from_utf8("a\xF0\x9F\x98\x80"), u"a\U0001F600");
  EXPECT_EQ(utf8_from_utf16(u"a\U0001F600"), "a\xF0\x9F\x98\x80");
  // An unpaired surrogate has no UTF-8 form: the strict call fails, and passing true puts U+FFFD
  // in its place.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_FALSE(utf8_from_utf16(std::u16string_view(lone, 3)).has_value());
  EXPECT_EQ(utf8_from_utf16(std::u16string_view(lone, 3), true), "a\xEF\xBF\xBD" "b");
}

TEST(Text, TrimsUnicodeSpace) {
  EXPECT_EQ(trim_space(" \t x y \n"), "x y");
  EXPECT_EQ(trim_space("\xC2\xA0" "abc" "\xE3\x80\x80"), "abc");
  EXPECT_EQ(trim_space("   "), "");
}

TEST(Text, QuotedForm) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string_view("\0\t\r\n", 4), R"("\0\t\r\n")"},
      {"\x1b", R"("\u{1b}")"},
      {"\xC2\xA0", R"("\u{a0}")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"-1", R"("-1")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out);
}

TEST(Text, DurationAsMessagesNameIt) {
  using namespace std::chrono_literals;
  // Whole seconds are named in seconds and anything else in milliseconds, so 1500ms is not cut to
  // 1 s.
  EXPECT_EQ(duration_text(120s), "120 s");
  EXPECT_EQ(duration_text(10s), "10 s");
  EXPECT_EQ(duration_text(250ms), "250 ms");
  EXPECT_EQ(duration_text(1500ms), "1500 ms");
}

}  // namespace
}  // namespace ra
