/*
 * Table-driven checks of the functions that turn user input into a room connection: a token out of
 * an executable's file name, a room URL out of its parts, a grant added to that URL, and a
 * certificate-style hex pin. They are pure calls, so the tests share no state and can run in any
 * order. Failure texts are compared whole, so rewording a message in the address code means
 * changing it here too.
 */
#include <gtest/gtest.h>

#include "address/address.hpp"

namespace ra {
namespace {

TEST(TokenFromName, Table) {
  struct Case {
    std::string_view name;
    std::optional<std::string> token;
  };
  // Prefix and extension match in any letter case, while the token keeps its own: "Ab_3" comes
  // back unchanged. Spaces around the token are trimmed, but a space or dot inside it, a byte
  // outside ASCII, an empty token or a missing ".exe" gives no token.
  const Case cases[] = {
      {"VeskOS-Remote-Agent-abc.exe", "abc"},
      {"veskos-remote-agent-Ab_3.EXE", "Ab_3"},
      {"VESKOS-REMOTE-AGENT-x-y.Exe", "x-y"},
      {"VeskOS-Remote-Agent- tok .exe", "tok"},
      {"VeskOS-Remote-Agent-.exe", std::nullopt},
      {"VeskOS-Remote-Agent-  .exe", std::nullopt},
      {"VeskOS-Remote-Agent-a.b.exe", std::nullopt},
      {"VeskOS-Remote-Agent-a b.exe", std::nullopt},
      {"VeskOS-Remote-Agent-abc", std::nullopt},
      {"remote-agent", std::nullopt},
      {"VeskOS-Remote-Agent-\xFF.exe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(token_from_name(c.name), c.token) << c.name;
}

TEST(RoomUrl, Table) {
  using O = std::optional<std::string>;
  const std::string needs =
      "--room <origin> needs --handle <h> and --room-name <r> (or give the full "
      "/v1/rooms/<h>/<r>/ws URL)";
  struct Case {
    std::string base;
    // O{} is an absent option and "" an empty one; with a bare origin both give the same `needs`
    // failure.
    O handle, room;
    std::string want;  // URL, or the failure text
    bool ok;
  };
  // A query on the base is dropped and a trailing "/ws" is not doubled. A slash inside a handle
  // becomes %2F, so "a/b" stays one path segment.
  const Case cases[] = {
      {"https://sw.example.com/", "acme", "desk", "wss://sw.example.com/v1/rooms/acme/desk/ws", true},
      {"https://10.1.2.3/base/?x=1", "a/b", "r", "wss://10.1.2.3/base/v1/rooms/a%2Fb/r/ws", true},
      {"wss://h/v1/rooms/a/b", O{}, O{}, "wss://h/v1/rooms/a/b/ws", true},
      {"wss://h/v1/rooms/a/b/ws/", O{}, O{}, "wss://h/v1/rooms/a/b/ws", true},
      {"wss://h/v1/rooms/a/b/ws?grant=x", O{}, O{}, "wss://h/v1/rooms/a/b/ws", true},
      {"wss://h", "a b", "c~.d", "wss://h/v1/rooms/a%20b/c~.d/ws", true},
      {"ws://[::1]:8080/v1/rooms/a/b", O{}, O{}, "ws://[::1]:8080/v1/rooms/a/b/ws", true},
      {"http://127.0.0.1:9/", "h", "r", "ws://127.0.0.1:9/v1/rooms/h/r/ws", true},
      {"http://example.com", "h", "r", "wss:// is required beyond loopback", false},
      {"ws://10.0.0.1:8080/v1/rooms/a/b", O{}, O{}, "wss:// is required beyond loopback", false},
      {"wss://h", O{}, O{}, needs, false},
      {"wss://h", "a", O{}, needs, false},
      {"wss://h", "a", "", needs, false},
      {"sw.example.com", "h", "r", "url must start with ws:// or wss://", false},
  };
  for (const auto& c : cases) {
    auto url = room_url(c.base, c.handle, c.room);
    // An ASSERT, because the next line reads either the value or the error depending on c.ok.
    ASSERT_EQ(url.ok(), c.ok) << c.base;
    EXPECT_EQ(c.ok ? *url : url.error(), c.want) << c.base;
  }
}

TEST(CheckRoomUrl, LoopbackOnlyForPlainWs) {
  const std::pair<std::string_view, bool> cases[] = {
      {"wss://anything", true},          {"ws://127.0.0.1", true},
      {"ws://127.0.0.1:1/x", true},      {"ws://localhost:80?q", true},
      {"ws://[::1]/", true},             {"ws://[::1]:9#f", true},
      {"ws://127.0.0.2/", false},        {"ws://LOCALHOST/", false},
      {"ws:///path", false},             {"ws://:80/", false},
      {"ws://[::2]/", false},            {"ws://user@localhost/", false},
  };
  for (auto [url, ok] : cases) {
    auto st = check_room_url(url);
    EXPECT_EQ(st.ok(), ok) << url;
    if (!ok) {
      EXPECT_EQ(st.error(), "wss:// is required beyond loopback");
    }
  }
  // https is refused here, although room_url accepts it and rewrites it to wss.
  EXPECT_EQ(check_room_url("https://x").error(), "url must start with ws:// or wss://");
}

TEST(WithGrant, AppendsEncodedPassOnce) {
  // "&" and "=" inside the pass are encoded, or they would split the query. A grant already in the
  // URL wins over the new one.
  EXPECT_EQ(with_grant("wss://h/ws", "a&b=c"), "wss://h/ws?grant=a%26b%3Dc");
  EXPECT_EQ(with_grant("wss://h/ws?x=1", "p"), "wss://h/ws?x=1&grant=p");
  EXPECT_EQ(with_grant("wss://h/ws?grant=old", "p"), "wss://h/ws?grant=old");
}

TEST(ParsePin, Table) {
  std::string pairs;
  // Gives "0f:aB:0f:..." with 64 digits and 31 colons, covering separators and both letter cases.
  for (int i = 0; i < 32; ++i) pairs += (i ? ":" : "") + std::string(i % 2 ? "aB" : "0f");
  auto pin = parse_pin(pairs);
  ASSERT_TRUE(pin.ok());
  EXPECT_EQ((*pin)[0], 0x0F);
  EXPECT_EQ((*pin)[1], 0xAB);
  // Tabs, spaces and dashes are skipped, and they do not count towards the 64 digits.
  EXPECT_TRUE(parse_pin(std::string(32, '\t') + std::string(64, 'f') + " - ").ok());

  // The length message counts digits, not bytes. A bad character is reported before a wrong
  // length, and a two-byte UTF-8 character is quoted whole rather than cut after its first byte.
  const std::pair<std::string, std::string> failures[] = {
      {std::string(63, 'a'), "needs 32 bytes (64 hex digits), got 63"},
      {std::string(62, 'a'), "needs 32 bytes (64 hex digits), got 62"},
      {std::string(66, 'a'), "needs 32 bytes (64 hex digits), got 66"},
      {"", "needs 32 bytes (64 hex digits), got 0"},
      {"ag", "not a hex digit: 'g'"},
      {"a\xC3\xA9", "not a hex digit: '\xC3\xA9'"},
  };
  for (const auto& [text, msg] : failures) EXPECT_EQ(parse_pin(text).error(), msg) << text;
}

}  // namespace
}  // namespace ra
