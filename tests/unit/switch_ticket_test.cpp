/*
 * Checks how a help ticket becomes the WebSocket URL of its room. An agent_ws that already holds a
 * rooms path is used as it stands; a bare origin is extended with the ticket's handle and room.
 * Both ways must still pass the scheme and loopback rules.
 */
#include <gtest/gtest.h>

#include "switch/ticket.hpp"

namespace ra {
namespace {

HelpTicket ticket(std::string agent_ws, std::string room, std::optional<std::string> handle) {
  // Members are filled by position, and room and agent_ws are both strings, so swapping them would
  // still compile.
  return HelpTicket{"C0DE", std::move(room), std::move(agent_ws),
                    "pass", std::nullopt,    std::move(handle)};
}

TEST(HelpRoomUrl, BuildsOrKeepsTheRoomSocket) {
  struct Case {
    HelpTicket ticket;
    std::string_view url;
  };
  // https turns into wss and http into ws. The room name is what follows the last slash, so x/y/z
  // gives z, and the house comes from the handle and not from the room. Both are percent-encoded.
  const Case cases[] = {
      {ticket("https://sw.example.com/", "acme/desk 7", "ac me"),
       "wss://sw.example.com/v1/rooms/ac%20me/desk%207/ws"},
      {ticket("wss://sw/v1/rooms/a/b/ws?grant=xyz", "a/b", std::nullopt),
       "wss://sw/v1/rooms/a/b/ws?grant=xyz"},
      {ticket("ws://127.0.0.1:9/v1/rooms/a/b", "r", std::nullopt), "ws://127.0.0.1:9/v1/rooms/a/b"},
      {ticket("http://127.0.0.1:9", "x/y/z", "h"), "ws://127.0.0.1:9/v1/rooms/h/z/ws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticket.agent_ws);
    auto url = help_room_url(c.ticket);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, c.url);
  }
}

TEST(HelpRoomUrl, Refuses) {
  // The table holds views into this string, so it must outlive the loop.
  const std::string needs =
      "--room <origin> needs --handle <h> and --room-name <r> (or give the full "
      "/v1/rooms/<h>/<r>/ws URL)";
  struct Case {
    HelpTicket ticket;
    std::string_view error;
  };
  // A bare origin needs a handle and a non-empty name after a slash in the room. Plain ws is
  // accepted for loopback hosts only, also when it came from http.
  const Case cases[] = {
      {ticket("https://sw", "acme/r", std::nullopt), needs},
      {ticket("https://sw", "room-without-house", "acme"), needs},
      {ticket("https://sw", "acme/", "acme"), needs},
      {ticket("ws://10.0.0.1/v1/rooms/a/b/ws", "a/b", std::nullopt),
       "wss:// is required beyond loopback"},
      {ticket("http://sw.example.com", "a/b", "a"), "wss:// is required beyond loopback"},
      {ticket("ftp://sw/v1/rooms/a/b/ws", "a/b", std::nullopt),
       "url must start with ws:// or wss://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticket.agent_ws);
    auto url = help_room_url(c.ticket);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), c.error);
  }
}

}  // namespace
}  // namespace ra
