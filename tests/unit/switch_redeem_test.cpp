/*
 * Checks the two steps of trading a session token for room access: building the URL that carries
 * the token and reading the JSON reply. The URL step cleans the address, then encodes the token
 * into the query. The reader reports the first stage that fails: valid JSON, an object, ok set to
 * true, the three required strings, and last that none of them is empty.
 */
#include <gtest/gtest.h>

#include "switch/redeem.hpp"

namespace ra {
namespace {

TEST(SessionUrl, NormalisesTheSwitchAndEncodesTheToken) {
  struct Case {
    std::string_view address;
    std::string_view token;
    std::string_view url;
  };
  const Case cases[] = {
      {"https://sw.example.com", "abc", "https://sw.example.com/v1/remote/session?t=abc"},
      {"  http://127.0.0.1:8080///  ", "abc", "http://127.0.0.1:8080/v1/remote/session?t=abc"},
      {"sw.example.com/", "a b/c", "https://sw.example.com/v1/remote/session?t=a%20b%2Fc"},
      {"https://sw", "x~y.z", "https://sw/v1/remote/session?t=x~y.z"},
      {"HTTP://sw", "t", "https://HTTP://sw/v1/remote/session?t=t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto url = session_url(c.address, c.token);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(SessionUrl, Refuses) {
  EXPECT_EQ(session_url("  ///  ", "abc").error(), "the switch address is empty");
  EXPECT_EQ(session_url("", "abc").error(), "the switch address is empty");
  EXPECT_EQ(session_url("https://sw", "").error(), "the session token is empty");
  // The address is looked at before the token.
  EXPECT_EQ(session_url("/", "").error(), "the switch address is empty");
}

TEST(SessionReply, Accepts) {
  auto session =
      read_session_reply(R"({"ok":true,"handle":"acme","room":"desk-7","pass":"p&=","extra":[1]})");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->handle, "acme");
  EXPECT_EQ(session->room, "desk-7");
  EXPECT_EQ(session->pass, "p&=");
}

TEST(SessionReply, ChecksInOrder) {
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  // Only the JSON value true counts as ok; the string "true" and the number 1 are refusals even
  // when the other members are complete. A switch error is passed on if it is a string or an
  // object whose code is a string, so the number 7 and null give the general text. A required
  // member of the wrong kind is reported like a missing one, while an empty string passes that
  // stage and fails as incomplete.
  const Case cases[] = {
      {"", "the switch did not answer with JSON"},
      {"{\"ok\":true", "the switch did not answer with JSON"},
      {"<html></html>", "the switch did not answer with JSON"},
      {"[1,2]", "the switch did not answer with a session"},
      {"\"ok\"", "the switch did not answer with a session"},
      {"{}", "the switch refused the session"},
      {R"({"ok":"true","handle":"h","room":"r","pass":"p"})", "the switch refused the session"},
      {R"({"ok":1,"handle":"h","room":"r","pass":"p"})", "the switch refused the session"},
      {R"({"ok":false,"error":{"code":"token_used"}})", "token_used"},
      {R"({"ok":false,"error":{"code":7},"handle":"h"})", "the switch refused the session"},
      {R"({"ok":false,"error":"expired"})", "expired"},
      {R"({"ok":false,"error":""})", ""},
      {R"({"ok":false,"error":null})", "the switch refused the session"},
      {R"({"ok":true,"room":"r","pass":"p"})", "the session names no house"},
      {R"({"ok":true,"handle":5,"room":"r","pass":"p"})", "the session names no house"},
      {R"({"ok":true,"handle":"h","pass":"p"})", "the session names no room"},
      {R"({"ok":true,"handle":"h","room":"r","pass":null})", "the session has no pass"},
      {R"({"ok":true,"handle":"h","room":"r","pass":""})", "the session is incomplete"},
      {R"({"ok":true,"handle":"","room":"r","pass":"p"})", "the session is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto session = read_session_reply(c.body);
    ASSERT_FALSE(session);
    // An empty error text is possible here, so callers must test the result and not the message.
    EXPECT_EQ(session.error(), c.error);
  }
}

}  // namespace
}  // namespace ra
