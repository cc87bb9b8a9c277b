/*
 * Checks both ends of asking a switch for a help code: the URL to call and the ticket read from
 * the JSON reply. The reply is read in stages, and the first one that fails decides the error:
 * valid JSON, an object, ok set to true, the required strings, none of them empty, and last the
 * characters of the code. Optional members stand outside this order and are left unset when their
 * kind is wrong.
 */
#include <gtest/gtest.h>

#include "switch/mint.hpp"

namespace ra {
namespace {

TEST(HelpUrl, NormalisesTheSwitch) {
  EXPECT_EQ(*help_url(" https://sw.example.com// "), "https://sw.example.com/v1/remote/help");
  EXPECT_EQ(*help_url("http://[::1]:9000"), "http://[::1]:9000/v1/remote/help");
  EXPECT_EQ(*help_url("sw.example.com"), "https://sw.example.com/v1/remote/help");
  EXPECT_EQ(help_url("\t/ ").error(), "the switch address is empty");
}

TEST(HelpReply, Accepts) {
  auto ticket =
      read_help_reply(R"({"ok":true,"code":"AB12cd","room":"acme/r1","agent_ws":"https://sw",)"
                      R"("agent_pass":"pw","expires":1700000000,"handle":"acme","other":{}})");
  ASSERT_TRUE(ticket) << ticket.error();
  EXPECT_EQ(ticket->code, "AB12cd");
  EXPECT_EQ(ticket->room, "acme/r1");
  EXPECT_EQ(ticket->agent_ws, "https://sw");
  EXPECT_EQ(ticket->agent_pass, "pw");
  EXPECT_EQ(ticket->expires, 1700000000);
  EXPECT_EQ(ticket->handle, "acme");
}

TEST(HelpReply, OptionalMembersNeedTheirExactKind) {
  struct Case {
    std::string_view extra;
    std::optional<std::int64_t> expires;
    std::optional<std::string> handle;
  };
  // A wrong kind means absent, not an error. Only a whole number that fits in a signed 64-bit
  // integer counts as expires: 1e3 is a floating-point value in JSON, and 9223372036854775808 is
  // one past the maximum. There is no check on the range, so -5 is kept. An empty handle is a
  // string and stays distinct from a missing one.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {R"(,"expires":"1700000000")", std::nullopt, std::nullopt},
      {R"(,"expires":1700000000.5)", std::nullopt, std::nullopt},
      {R"(,"expires":1e3)", std::nullopt, std::nullopt},
      {R"(,"expires":-5)", -5, std::nullopt},
      {R"(,"expires":9223372036854775807)", INT64_MAX, std::nullopt},
      {R"(,"expires":9223372036854775808)", std::nullopt, std::nullopt},
      {R"(,"handle":7)", std::nullopt, std::nullopt},
      {R"(,"handle":"")", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // A non-empty extra brings its own leading comma, so it can be spliced in before the closing
    // brace.
    std::string body =
        R"({"ok":true,"code":"C1","room":"r","agent_ws":"wss://x","agent_pass":"p")" +
        std::string(c.extra) + "}";
    auto ticket = read_help_reply(body);
    ASSERT_TRUE(ticket) << ticket.error();
    EXPECT_EQ(ticket->expires, c.expires);
    EXPECT_EQ(ticket->handle, c.handle);
  }
}

TEST(HelpReply, ChecksInOrder) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  const Case cases[] = {
      {"nope", "the switch did not answer with JSON"},
      {"[]", "the switch did not answer with a help code"},
      {"null", "the switch did not answer with a help code"},
      {R"({"code":"C1"})", "the switch refused the help request"},
      {R"({"ok":false,"error":{"code":"rate_limited"}})", "rate_limited"},
      {R"({"ok":false,"error":{"message":"x"}})", "the switch refused the help request"},
      {R"({"ok":false,"error":"busy"})", "busy"},
      {R"({"ok":false,"error":""})", ""},
      {R"({"ok":true,"room":"r","agent_ws":"w","agent_pass":"p"})", "the help reply names no code"},
      {R"({"ok":true,"code":"C","agent_ws":"w","agent_pass":"p"})", "the help reply names no room"},
      {R"({"ok":true,"code":"C","room":"r","agent_pass":"p"})",
       "the help reply names no room socket"},
      {R"({"ok":true,"code":"C","room":"r","agent_ws":"w","agent_pass":1})",
       "the help reply has no agent pass"},
      {R"({"ok":true,"code":"","room":"r","agent_ws":"w","agent_pass":"p"})",
       "the help reply is incomplete"},
      {R"({"ok":true,"code":"C","room":"r","agent_ws":"","agent_pass":"p"})",
       "the help reply is incomplete"},
      // Emptiness is checked before the code's characters.
      {R"({"ok":true,"code":"a-b","room":"r","agent_ws":"w","agent_pass":""})",
       "the help reply is incomplete"},
      {R"({"ok":true,"code":"AB-12","room":"r","agent_ws":"w","agent_pass":"p"})",
       "the help code is not alphanumeric"},
      {R"({"ok":true,"code":"AB 12","room":"r","agent_ws":"w","agent_pass":"p"})",
       "the help code is not alphanumeric"},
      {R"({"ok":true,"code":"AB\u00e912","room":"r","agent_ws":"w","agent_pass":"p"})",
       "the help code is not alphanumeric"},
      {R"({"ok":true,"code":"\uff11","room":"r","agent_ws":"w","agent_pass":"p"})",
       "the help code is not alphanumeric"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto ticket = read_help_reply(c.body);
    ASSERT_FALSE(ticket);
    // The switch's own error may be an empty string, so failure has to be read from the result
    // itself and not from its text.
    EXPECT_EQ(ticket.error(), c.error);
  }
}

}  // namespace
}  // namespace ra
