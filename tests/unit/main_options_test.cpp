/*
 * Checks the command-line parser by itself, without running any mode. Values may follow as the
 * next argument or after an equals sign, and errors name the option at fault. Rules that depend on
 * the chosen mode are left to dispatch, so the parser accepts values that a mode may refuse later.
 */
#include <gtest/gtest.h>

#include "main/options.hpp"

namespace ra {
namespace {

TEST(ParseOptions, BothValueSpellingsAndRepeats) {
  // An option takes the next argument as its value even if it looks like a flag. Only the first
  // equals sign splits, so the grant is "g=1". For repeats the last value wins, and an empty one
  // counts, while --stun collects its values in order.
  auto o = parse_options({"--url", "--serve", "--grant=g=1", "--url=", "--stun", "a", "--stun=b",
                          "--jpeg", "p.jpg", "--jpeg", "q.jpg"});
  ASSERT_TRUE(o.ok()) << o.error();
  EXPECT_EQ(o->url, "");
  EXPECT_EQ(o->grant, "g=1");
  EXPECT_EQ(o->stun, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(o->jpeg, "q.jpg");
  EXPECT_FALSE(o->serve);  // "--serve" was taken as the first --url value
}

TEST(ParseOptions, FlagsAndHeadless) {
  auto o = parse_options({"-?", "--check", "--json", "--selftest", "--session-insecure",
                          "--turn-insecure", "--consent", "ask", "--headless"});
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->usage && o->check && o->json && o->selftest && o->session_insecure &&
              o->turn_insecure);
  // The headless flag sets the same field as --consent, so whichever comes last decides, as the
  // reversed order below shows.
  EXPECT_EQ(o->consent, "none");
  EXPECT_EQ(parse_options({"--headless", "--consent=ask"})->consent, "ask");
  EXPECT_TRUE(parse_options({"-h"})->usage);
}

TEST(ParseOptions, EveryValueOptionNeedsAValue) {
  for (std::string opt : {"--url", "--grant", "--jpeg", "--room", "--pass", "--handle",
                          "--room-name", "--session", "--switch", "--consent", "--stun",
                          "--frames", "--turn-pin"}) {
    auto o = parse_options({"--check", opt});
    ASSERT_FALSE(o.ok()) << opt;
    EXPECT_EQ(o.error(), opt + " needs a value");
  }
}

TEST(ParseOptions, UnknownArguments) {
  // Names must match exactly, including case, and a flag that takes no value is refused when one
  // is attached.
  for (std::string arg : {"--", "--check=1", "--help=yes", "-x", "url", "--URL", "--urls=x"}) {
    auto o = parse_options({arg});
    ASSERT_FALSE(o.ok()) << arg;
    EXPECT_EQ(o.error(), "unknown argument " + arg);
  }
}

TEST(ParseOptions, Frames) {
  // The count must fit 32 unsigned bits: 4294967295 passes and one more fails. One leading plus is
  // allowed, but spaces are not. Zero parses here; the self-test refuses it later.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"7", 7},     {"+7", 7},   {"007", 7},      {"4294967295", 4294967295u},
      {"0", 0},     {"-1", {}},  {"+", {}},       {"-", {}},
      {"", {}},     {"1 ", {}},  {"4294967296", {}}, {"++1", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& [text, want] : cases) {
    auto o = parse_options({"--frames=" + text});
    ASSERT_EQ(o.ok(), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(o->frames, want);
    } else {
      EXPECT_EQ(o.error(), "--frames needs a number, got \"" + text + "\"");
    }
  }
  EXPECT_EQ(parse_options({"--frames", "a\tb"}).error(), "--frames needs a number, got \"a\\tb\"");
}

TEST(ParseOptions, TurnPin) {
  std::string pin;
  // Builds 32 pairs joined by colons, 95 characters holding 64 digits, to show that the separators
  // are skipped.
  for (int i = 0; i < 32; ++i) pin += (i ? ":" : "") + std::string("A0");
  auto o = parse_options({"--turn-pin", pin});
  ASSERT_TRUE(o.ok());
  EXPECT_EQ((*o->turn_pin)[31], 0xA0);
  // The message counts digits, not bytes: 62 digits make just 31 bytes.
  EXPECT_EQ(parse_options({"--turn-pin", std::string(62, '1')}).error(),
            "--turn-pin: needs 32 bytes (64 hex digits), got 62");
  // Two characters are also too few, but the bad digit is reported first.
  EXPECT_EQ(parse_options({"--turn-pin=zz"}).error(), "--turn-pin: not a hex digit: 'z'");
}

}  // namespace
}  // namespace ra
