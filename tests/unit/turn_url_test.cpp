/*
 * TURN URLs are checked in two steps: recognition by scheme alone, then parsing into host, port
 * and transport. A table pairs each text with the expected result, where nullopt means the URL is
 * refused.
 */
#include <gtest/gtest.h>

#include "turn/url.hpp"

namespace ra::turn {
namespace {

TEST(TurnUrl, Recognition) {
  EXPECT_TRUE(is_turn_url("turn:x"));
  EXPECT_TRUE(is_turn_url("turns:x"));
  // The scheme is matched case-sensitively, and its colon is required.
  EXPECT_FALSE(is_turn_url("TURN:x"));
  EXPECT_FALSE(is_turn_url("stun:x"));
  EXPECT_FALSE(is_turn_url("turn"));
}

TEST(TurnUrl, Parsing) {
  using T = RelayTransport;
  struct Case {
    const char* text;
    std::optional<TurnUrl> url;
  };
  // Without a port, turn takes 3478 and turns takes 5349; turns also refuses transport=udp. The
  // last transport parameter wins, so tcp followed by udp gives Udp. A suffix that is no valid
  // port stays in the host, as with ":99999". An unbracketed host with several colons is kept
  // whole, so the final 1 of 2001:db8::1 is not taken as a port. An empty host is refused.
  const Case cases[] = {
      {"turn:192.0.2.10:3478?transport=tcp", TurnUrl{"192.0.2.10", 3478, T::Tcp}},
      {"turns:192.0.2.10", TurnUrl{"192.0.2.10", 5349, T::Tls}},
      {"turns:192.0.2.10?transport=udp", std::nullopt},
      {"turns:192.0.2.10?transport=tcp", TurnUrl{"192.0.2.10", 5349, T::Tls}},
      {"turn:192.0.2.10?transport=TCP", TurnUrl{"192.0.2.10", 3478, T::Tcp}},
      {"turn:192.0.2.10?Transport= tcp ", TurnUrl{"192.0.2.10", 3478, T::Tcp}},
      {"turn:192.0.2.10?transport=sctp", std::nullopt},
      {"turn:192.0.2.10?transport=tcp&transport=udp", TurnUrl{"192.0.2.10", 3478, T::Udp}},
      {"turn:192.0.2.10?foo=bar&transport", TurnUrl{"192.0.2.10", 3478, T::Udp}},
      {"turn:[2001:db8::1]:3479", TurnUrl{"2001:db8::1", 3479, T::Udp}},
      {"turn:[2001:db8::1]", TurnUrl{"2001:db8::1", 3478, T::Udp}},
      {"turn:[2001:db8::1]x:5", TurnUrl{"2001:db8::1", 3478, T::Udp}},
      {"turn:2001:db8::1", TurnUrl{"2001:db8::1", 3478, T::Udp}},
      {"turn:192.0.2.10:99999", TurnUrl{"192.0.2.10:99999", 3478, T::Udp}},
      {"turn:192.0.2.10:+80", TurnUrl{"192.0.2.10", 80, T::Udp}},
      {"turn:192.0.2.10:", TurnUrl{"192.0.2.10:", 3478, T::Udp}},
      {"turn://192.0.2.10", TurnUrl{"192.0.2.10", 3478, T::Udp}},
      {"turn:////relay.example:1", TurnUrl{"relay.example", 1, T::Udp}},
      {"turn:", std::nullopt},
      {"turn::3478", std::nullopt},
      {"turn:[]:3478", std::nullopt},
      {"turn:?transport=tcp", std::nullopt},
      {"stun:192.0.2.10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_turn_url(c.text), c.url) << c.text;
}

TEST(TurnUrl, TransportNames) {
  EXPECT_EQ(to_string(RelayTransport::Udp), "udp");
  EXPECT_EQ(to_string(RelayTransport::Tcp), "tcp");
  EXPECT_EQ(to_string(RelayTransport::Tls), "tls");
}

}  // namespace
}  // namespace ra::turn
