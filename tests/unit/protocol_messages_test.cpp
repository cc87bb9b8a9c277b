/*
 * Checks the messages exchanged with a viewer: the agent's hello, the welcome that is read back,
 * the replies and notices the agent sends, and candidates in both directions. Outgoing messages
 * are compared as complete text, so member order and number format are part of what is fixed.
 * Incoming ones are parsed first and then handed to a reader. The welcome has two readers, one
 * that reports the first mismatch and one that replaces unusable members with defaults.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "protocol/hello.hpp"
#include "protocol/json_read.hpp"
#include "protocol/messages.hpp"
#include "protocol/welcome.hpp"

namespace ra {
namespace {

// Bad JSON in a test is recorded as a failure and yields a null value, so the caller can go on.
boost::json::value parsed(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : boost::json::value();
}

TEST(Hello, WindowsBuildWritesTheCanonicalHello) {
  // The target is passed in, so the expected text is the same on whatever system the test is
  // built.
  const Hello hello = build_hello("check-agent", 1920, 1080, BuildTarget{"windows", "x86_64"});
  EXPECT_EQ(hello.agent.id, "e9df58341676eed1");
  EXPECT_EQ(hello_json(hello).dump(),
            R"({"type":"hello","version":1,"agent":{"id":"e9df58341676eed1","name":"check-agent",)"
            R"("os":"windows","arch":"x86_64"},"screen":{"w":1920,"h":1080,"scale":1.0,"dpi":96,)"
            R"("monitor":0},"caps":["jpeg","input","clipboard"],"fps":15})");
}

TEST(Hello, ThisBuildReportsItsOwnTarget) {
  // The expected values come from the compiler's own macros. The architecture is checked on x86-64
  // builds alone.
  const BuildTarget target = this_build();
#ifdef _WIN32
  EXPECT_EQ(target.os, "windows");
#else
  EXPECT_EQ(target.os, "linux");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(target.arch, "x86_64");
#endif
  // Without a target argument, build_hello uses the one of the running build.
  EXPECT_EQ(build_hello("x", 1, 2).agent.os, target.os);
}

TEST(Hello, HostNameRule) {
  // The first name wins, the second is used when the first is absent, and a fixed name stands in
  // when both are.
  EXPECT_EQ(host_name("PC-1", "box"), "PC-1");
  EXPECT_EQ(host_name(std::nullopt, "box"), "box");
  EXPECT_EQ(host_name(std::nullopt, std::nullopt), "veskos-agent");
  // The id in the hello depends on the name alone: the same name gives the same id whatever the
  // screen size or target. Even an empty name gives 16 characters.
  EXPECT_EQ(agent_id("veskos-agent"), build_hello("veskos-agent", 1, 1).agent.id);
  EXPECT_EQ(agent_id("check-agent"), "e9df58341676eed1");
  EXPECT_EQ(agent_id("").size(), 16u);
}

TEST(Hello, HostNameFromEnvironment) {
  ::setenv("COMPUTERNAME", "DESK-7", 1);
  ::setenv("HOSTNAME", "other", 1);
  // With both variables set, COMPUTERNAME wins. They are then removed one at a time to reach the
  // next choice. The environment belongs to the whole process, and both variables are unset when
  // the test is over.
  EXPECT_EQ(host_name(), "DESK-7");
  ::unsetenv("COMPUTERNAME");
  EXPECT_EQ(host_name(), "other");
  ::unsetenv("HOSTNAME");
  EXPECT_EQ(host_name(), "veskos-agent");
}

TEST(Welcome, StrictReading) {
  struct Case {
    std::string_view text;
    std::string error;  // empty when it reads
  };
  // Version is required, but its number is not judged here, so 7 reads. Optional members may be
  // absent, yet a present one must have the right type: 15.0 is not accepted for fps, nor 1 for a
  // boolean.
  const Case cases[] = {
      {R"({"type":"welcome"})", "missing field `version`"},
      {R"({"type":"welcome","version":7})", ""},
      {R"({"type":"welcome","version":1,"fps":15.0})",
       "invalid type: floating point `15.0`, expected u32"},
      {R"({"type":"welcome","version":1,"quality":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"welcome","version":1,"clipboard":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"welcome","version":1,"session":5})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto welcome = read_welcome(parsed(c.text));
    EXPECT_EQ(welcome.ok() ? "" : welcome.error(), c.error) << c.text;
  }
  auto full = read_welcome(parsed(
      R"({"type":"welcome","version":1,"session":"s1","fps":30,"quality":4294967295,"clipboard":true,"x":0})"));
  ASSERT_TRUE(full.ok());
  // The values stand for version, session, fps, quality, clipboard and extensions. The unknown
  // member x is ignored.
  EXPECT_EQ(*full, (Welcome{1, "s1", 30, 4294967295U, true, {}}));
  // Extensions are the exception to strict typing: an entry that is not a string is skipped and
  // the rest is kept.
  EXPECT_EQ(read_welcome(parsed(R"({"type":"welcome","version":1,"extensions":["control",{}]})"))
                ->extensions,
            std::vector<std::string>{"control"});
  // An absent session is the empty string here, while the lenient reader gives "?".
  EXPECT_EQ(*read_welcome(parsed(R"({"type":"welcome","version":7})")),
            (Welcome{7, "", 0, 0, false, {}}));
}

TEST(Welcome, LenientReadingNeverFails) {
  struct Case {
    std::string_view text;
    Welcome expected;
  };
  // The version comes out as 0 even when the message says 7. A session that is missing or not a
  // string becomes "?", and a negative or fractional number becomes 0. An integer too large for 32
  // bits keeps its low 32 bits: 4294967297 is 2^32 + 1, so fps reads as 1.
  const Case cases[] = {
      {R"({"type":"welcome"})", {0, "?", 0, 0, false, {}}},
      {R"({"type":"welcome","version":7})", {0, "?", 0, 0, false, {}}},
      {R"({"type":"welcome","session":"abc","fps":30,"quality":80})", {0, "abc", 30, 80, false, {}}},
      {R"({"type":"welcome","session":1,"fps":-5,"quality":15.0})", {0, "?", 0, 0, false, {}}},
      {R"({"type":"welcome","fps":4294967297})", {0, "?", 1, 0, false, {}}},
      {R"({"type":"welcome","extensions":["monitors",7,"control"]})",
       {0, "?", 0, 0, false, {"monitors", "control"}}},
      {R"({"type":"welcome","extensions":"monitors"})", {0, "?", 0, 0, false, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_welcome_lenient(parsed(c.text)), c.expected) << c.text;
}

TEST(Messages, AgentMessagesAreCanonical) {
  struct Case {
    Json message;
    std::string text;
  };
  // These messages have sorted keys, apart from the consent notice, which keeps type first.
  // clipboard_reply puts its text under a member named after the kind, "text" or "error". A
  // monitor without a name leaves the member out instead of writing null, and geometry_message
  // takes monitor 0 unless told otherwise.
  const Case cases[] = {
      {error_reply("internal", "malformed input batch"),
       R"({"code":"internal","message":"malformed input batch","type":"error"})"},
      {clipboard_reply("text", "hi"), R"({"kind":"text","text":"hi","type":"clipboard"})"},
      {clipboard_reply("error", "nope"), R"({"error":"nope","kind":"error","type":"clipboard"})"},
      {pong_reply(5), R"({"at":5,"type":"pong"})"},
      {stop_message(), R"({"type":"stop"})"},
      {geometry_message(1280, 720),
       R"({"screen":{"dpi":96,"h":720,"monitor":0,"scale":1.0,"w":1280},"type":"geometry"})"},
      {stats_message({15, 1200.5, 66.0, 8.25, 1, 42}),
       R"({"capture_ms":66.0,"encode_ms":8.25,"fps":15.0,"kbps":1200.5,"queue":1,"seq":42,"type":"stats"})"},
      {consent_pending_message(), R"({"type":"consent","state":"pending"})"},
      {geometry_message(1280, 1024, 1),
       R"({"screen":{"dpi":96,"h":1024,"monitor":1,"scale":1.0,"w":1280},"type":"geometry"})"},
      {monitors_message({{0, 0, 0, 8, 4, true, "eDP-1"}, {1, -8, -4, 8, 4, false, std::nullopt}}, 1),
       R"({"current":1,"list":[{"h":4,"index":0,"name":"eDP-1","primary":true,"w":8,"x":0,"y":0},)"
       R"({"h":4,"index":1,"primary":false,"w":8,"x":-8,"y":-4}],"type":"monitors"})"},
      {monitor_refused_message(9), R"({"index":9,"type":"monitor-refused"})"},
      {control_message(false), R"({"allowed":false,"type":"control"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.dump(), c.text);
}

TEST(Messages, ViewerMessages) {
  // The at value is echoed whatever its type, even an object, and a ping without one is answered
  // with null.
  EXPECT_EQ(pong_reply(ping_at(parsed(R"({"type":"ping"})"))).dump(),
            R"({"at":null,"type":"pong"})");
  EXPECT_EQ(pong_reply(ping_at(parsed(R"({"type":"ping","at":{"x":1}})"))).dump(),
            R"({"at":{"x":1},"type":"pong"})");

  EXPECT_EQ(message_type(parsed(R"({"type":"ack"})")), "ack");
  // A type that is not a string, or a message that is not an object, gives no type and no error.
  EXPECT_EQ(message_type(parsed(R"({"type":1})")), std::nullopt);
  EXPECT_EQ(message_type(parsed(R"(["type"])")), std::nullopt);

  struct AckCase {
    std::string_view text;
    std::optional<std::uint32_t> seq;
  };
  // An integer above 32 bits wraps: 4294967298 - 4294967296 = 2. Negative, fractional and missing
  // numbers give no sequence at all, so they cannot be mistaken for an acknowledgement of frame 0.
  const AckCase acks[] = {
      {R"({"type":"ack","seq":2})", 2},
      {R"({"type":"ack","seq":4294967298})", 2},
      {R"({"type":"ack","seq":-1})", std::nullopt},
      {R"({"type":"ack","seq":1.5})", std::nullopt},
      {R"({"type":"ack"})", std::nullopt},
  };
  for (const auto& c : acks) EXPECT_EQ(ack_seq(parsed(c.text)), c.seq) << c.text;

  EXPECT_EQ(viewer_error_text(parsed(R"({"type":"error","message":"busy"})")), "busy");
  // A message that is missing or not a string is replaced by a fixed text.
  EXPECT_EQ(viewer_error_text(parsed(R"({"type":"error","message":3})")), "viewer error");
  EXPECT_EQ(viewer_error_text(parsed(R"({"type":"error"})")), "viewer error");
}

TEST(Candidate, ReadAndWrite) {
  auto read = read_candidate(parsed(
      R"({"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0","usernameFragment":"uf"})"));
  ASSERT_TRUE(read.ok());
  // Only the candidate line and the username fragment are kept. sdpMid is dropped on reading.
  EXPECT_EQ(*read, (CandidateInfo{"candidate:1 1 udp 1 10.0.0.1 5000 typ host", "uf"}));
  EXPECT_EQ(
      read_candidate(parsed(R"({"candidate":"c","usernameFragment":null})"))->username_fragment,
      std::nullopt);
  auto missing = read_candidate(parsed(R"({"sdpMid":"0"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `candidate`");

  // The writer puts out sdpMLineIndex 0 and a null sdpMid, as CandidateInfo carries neither. A
  // missing fragment is written as null, not left out.
  EXPECT_EQ(candidate_json({"c", "uf"}).dump(),
            R"({"candidate":"c","sdpMLineIndex":0,"sdpMid":null,"usernameFragment":"uf"})");
  EXPECT_EQ(candidate_json({"c", std::nullopt}).dump(),
            R"({"candidate":"c","sdpMLineIndex":0,"sdpMid":null,"usernameFragment":null})");
}

}  // namespace
}  // namespace ra
