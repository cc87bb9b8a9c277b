/*
 * Tables of input and expected result for the HTTP text handling: splitting a URL, writing a
 * request, undoing chunked transfer and taking the body out of a reply. The steps build on each
 * other: a request is written from a parsed URL, and a chunked reply follows the chunk rules and
 * passes on their error unchanged. Everything works on complete strings without a network. Damaged
 * input is refused in some places and tolerated in others, and the tables pin down which.
 */
#include <gtest/gtest.h>

#include "switch/http_message.hpp"
#include "switch/switch_url.hpp"

namespace ra {
namespace {

TEST(SwitchUrl, Parses) {
  struct Case {
    std::string_view text;
    bool tls;
    std::string_view host;
    std::uint16_t port;
    std::string_view path;
  };
  // A missing port follows the scheme, 443 or 80, and a missing path becomes a slash. Without
  // brackets, the text after the last colon is a port only if it is made of digits; otherwise it
  // stays in the host. So a:b:0081 gives host a:b and port 81, while h:+80 is all host. After a
  // bracketed address that text never joins the host: +81 reads as 81, and an unreadable or
  // oversized port falls back to the scheme's own.
  const Case cases[] = {
      {"https://switch.example.com", true, "switch.example.com", 443, "/"},
      {"http://10.0.0.1:8080/v1/x?t=a%20b", false, "10.0.0.1", 8080, "/v1/x?t=a%20b"},
      {"http://h:443/", false, "h", 443, "/"},
      {"https://h:80", true, "h", 80, "/"},
      {"https://h:+80", true, "h:+80", 443, "/"},
      {"https://[::1]:8443/p", true, "::1", 8443, "/p"},
      {"https://[fe80::2]:port/p", true, "fe80::2", 443, "/p"},
      {"http://[::1]:", false, "::1", 80, "/"},
      {"http://[::1]:+81", false, "::1", 81, "/"},
      {"http://[::1]:70000", false, "::1", 80, "/"},
      {"http://[::1]", false, "::1", 80, "/"},
      {"http://host:", false, "host:", 80, "/"},
      {"http://host:8x", false, "host:8x", 80, "/"},
      {"http://a:b:0081", false, "a:b", 81, "/"},
      {"http://h:65535", false, "h", 65535, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_switch_url(c.text);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(SwitchUrl, Refuses) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The scheme is matched in lower case only. Without brackets, a port of digits above 65535 is an
  // error and not a fallback. The last number does not even fit in 64 bits and must not wrap round
  // into a valid port.
  const Case cases[] = {
      {"HTTPS://h", "the session url must start with https:// or http://"},
      {"ftp://h", "the session url must start with https:// or http://"},
      {"switch.example.com", "the session url must start with https:// or http://"},
      {"https://", "the session url names no host"},
      {"https:///path", "the session url names no host"},
      {"https://[::1/x", "the session url has a bad IPv6 address"},
      {"http://h:70000", "bad port"},
      {"http://h:65536/", "bad port"},
      {"http://h:99999999999999999999999", "bad port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = parse_switch_url(c.text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(Request, TextIsExact) {
  struct Case {
    std::string_view url;
    std::string_view method;
    std::optional<std::string_view> body;
    std::string_view text;
  };
  // The query goes into the request line with its escapes untouched, and a POST without a body
  // still declares length 0. Connection: close matters for reading the answer, since the end of
  // the stream then marks the end of a reply that states no length.
  const Case cases[] = {
      {"https://switch.example.com", "GET", std::nullopt,
       "GET / HTTP/1.1\r\nHost: switch.example.com\r\nAccept: application/json\r\n"
       "Connection: close\r\nUser-Agent: veskos-remote-agent\r\n\r\n"},
      {"http://127.0.0.1:8080/v1/remote/session?t=a%2Fb", "GET", std::nullopt,
       "GET /v1/remote/session?t=a%2Fb HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
       "Accept: application/json\r\nConnection: close\r\nUser-Agent: veskos-remote-agent\r\n\r\n"},
      {"https://[::1]:8443/v1/remote/help", "POST", "{}",
       "POST /v1/remote/help HTTP/1.1\r\nHost: ::1:8443\r\nAccept: application/json\r\n"
       "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n"
       "User-Agent: veskos-remote-agent\r\n\r\n{}"},
      {"http://h:443/x", "POST", std::nullopt,
       "POST /x HTTP/1.1\r\nHost: h\r\nAccept: application/json\r\n"
       "Content-Type: application/json\r\nContent-Length: 0\r\nConnection: close\r\n"
       "User-Agent: veskos-remote-agent\r\n\r\n"},
      // Only the exact method name makes a request carry a body description.
      {"http://h/x", "post", "{}",
       "post /x HTTP/1.1\r\nHost: h\r\nAccept: application/json\r\nConnection: close\r\n"
       "User-Agent: veskos-remote-agent\r\n\r\n{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_switch_url(c.url);
    ASSERT_TRUE(url);
    EXPECT_EQ(request_text(*url, c.method, c.body), c.text);
  }
}

TEST(Chunked, Decodes) {
  struct Case {
    std::string_view body;
    std::string_view decoded;
  };
  // Sizes are hexadecimal, so +A announces ten bytes; spaces, a plus sign and an extension after a
  // semicolon are tolerated. The zero chunk ends the body and trailers are dropped. Input that is
  // cut short yields what had arrived. In the abcd row, cd is then read as size 205 with no data
  // behind it, which adds nothing. The largest 64-bit size has to be limited to the two bytes left
  // before it is added to a position, or the sum would overflow.
  const Case cases[] = {
      {"5;name=value\r\nhello\r\n0\r\n\r\n", "hello"},
      {"3\r\nabc\r\n+A\r\n0123456789\r\n0\r\nTrailer: x\r\n\r\n", "abc0123456789"},
      {" 2 \r\nok\r\n0\r\n", "ok"},
      {"a\r\n0123", "0123"},    // cut short inside a chunk
      {"2\r\nab", "ab"},        // cut short before the chunk's line end
      {"2\r\nabcd\r\n", "ab"},  // no line end after the data: the rest is a size line
      {"", ""},
      {"2\r\nab\r\n1", "ab"},  // a size line without its line end
      {"FFFFFFFFFFFFFFFF\r\nxy", "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto out = decode_chunked(c.body);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, c.decoded);
  }
}

TEST(Chunked, RefusesBadSizes) {
  // A size needs at least one hex digit and must fit in 64 bits; 10000000000000000 is 2 to the
  // power 64, one too many. In the last body a good chunk comes first, and the bad size after it
  // still fails the whole body.
  for (std::string_view body : {"zz\r\nab\r\n0\r\n", "\r\nab", ";ext\r\nab", "+\r\n", "-1\r\nab",
                                "0x2\r\nab", "10000000000000000\r\nab", "2\r\nab\r\nq\r\n"}) {
    SCOPED_TRACE(body);
    auto out = decode_chunked(body);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "bad chunk size");
  }
}

TEST(Reply, Bodies) {
  struct Case {
    std::string_view reply;
    std::string_view body;
  };
  // With no length and no chunking, the body is everything after the blank line. Content-Length
  // cuts off surplus bytes but does not insist on missing ones: 10 with two bytes present gives
  // those two. Chunked wins over a length and is found in a list in any letter case, while gzip
  // data is not unpacked. A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n{\"ok\":true}", "{\"ok\":true}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}trailing", "{}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}", "{}"},
      {"HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\nab", "a"},
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:  1 \r\n\r\nab", "a"},
      // An unreadable length forgets an earlier one.
      {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: x\r\n\r\nab", "ab"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "abc"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, CHUNKED\r\n\r\n1\r\nz\r\n0\r\n\r\n", "z"},
      {"HTTP/1.0 +200\r\n\r\n", ""},
      {"HTTP/1.1\t200\r\n\r\nx", "x"},
      {"HTTP/1.1 200 OK\r\n\r\n\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto body = parse_reply(c.reply);
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, c.body);
  }
}

TEST(Reply, Failures) {
  struct Case {
    std::string_view reply;
    std::string_view error;
  };
  // The blank line is looked for first, then a number as the second word of the status line;
  // 65536, just past the 16-bit range, counts as no status. Success codes other than 200 fail too,
  // as 201 and 204 show, and the body of the 404 reply does not reach the error.
  const Case cases[] = {
      {"", "the switch sent no http headers"},
      {"HTTP/1.1 200 OK\r\n", "the switch sent no http headers"},
      {"\r\n\r\n", "the switch sent no http status"},
      {"HTTP/1.1\r\n\r\n", "the switch sent no http status"},
      {"HTTP/1.1 OK 200\r\n\r\n", "the switch sent no http status"},
      {"HTTP/1.1 65536 Big\r\n\r\n", "the switch sent no http status"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "the switch answered 204"},
      {"HTTP/1.1 201 Created\r\n\r\n{}", "the switch answered 201"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{}", "the switch answered 404"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnope\r\n", "bad chunk size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    auto body = parse_reply(c.reply);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), c.error);
  }
}

}  // namespace
}  // namespace ra
