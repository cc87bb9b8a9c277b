#include <gtest/gtest.h>

#include "net/runtime.hpp"
#include "net/url.hpp"
#include "net/websocket.hpp"
#include "ws_server.hpp"

namespace ra::net {
namespace {

using namespace test;
using tcp = asio::ip::tcp;
using Kind = WsMessage::Kind;

TEST(WsUrl, Table) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, target, host_header;
    std::uint16_t port;
  };
  // The default port is 80 for ws and 443 for wss, and host_header leaves out 443 for wss even
  // when the url spells it out. IPv6 brackets are stripped from host but kept in host_header. A
  // missing path becomes "/", also ahead of a bare query, and the fragment is dropped.
  const Case cases[] = {
      {"ws://127.0.0.1:8080/v1/rooms/a/b/ws?grant=x", false, "127.0.0.1", "/v1/rooms/a/b/ws?grant=x",
       "127.0.0.1:8080", 8080},
      {"wss://h.example", true, "h.example", "/", "h.example", 443},
      {"wss://h.example:443?q=1", true, "h.example", "/?q=1", "h.example", 443},
      {"ws://[::1]:9/x#frag", false, "::1", "/x", "[::1]:9", 9},
      {"ws://[::1]", false, "::1", "/", "[::1]", 80},
  };
  for (const auto& c : cases) {
    auto u = parse_ws_url(c.url);
    ASSERT_TRUE(u.ok()) << c.url << ": " << u.error();
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->target, c.target);
    EXPECT_EQ(u->host_header, c.host_header);
    EXPECT_EQ(u->port, c.port);
  }
  for (std::string bad : {"http://h/", "ws://:80/", "ws://h:0/", "ws://h:99999/", "ws://[::1/",
                          "ws://h:x/"}) {
    EXPECT_FALSE(parse_ws_url(bad).ok()) << bad;
  }
}

// Drives one coroutine to its end. An exception from the body is rethrown out of io.run() and so
// fails the test. The done flag catches the other case: run() also returns when the context has no
// work left while the body is still suspended, and the checks after that point would be skipped
// silently.
template <class F>
void run(F body) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, body(io), [&](std::exception_ptr e) {
    done = true;
    if (e) std::rethrow_exception(e);
  });
  io.run();
  EXPECT_TRUE(done);
}

TEST(WebSocket, MessagesBothWaysAndServerClose) {
  run([](asio::io_context& io) -> awaitable<void> {
    WsServer server(io);
    std::string target;
    std::vector<std::string> server_got;
    // The server reads the client's text before it sends anything, so target and server_got are
    // filled by the time the client's loop has seen the close.
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          auto ws = co_await server.accept(&target);
          server_got.push_back(co_await ws.read_text());
          co_await ws.ping("p1");
          co_await ws.write_text("hi");
          co_await ws.write_binary(std::string("\x01\x02", 2));
          co_await ws.close(1000);
        },
        asio::detached);

    auto client = co_await WebSocket::connect(server.url("/path?grant=g"));
    EXPECT_TRUE(client.ok()) << client.error();
    EXPECT_TRUE((co_await (*client)->send_text("hello")).ok());
    std::vector<std::pair<Kind, std::string>> got;
    Kind last = Kind::Text;
    while (last != Kind::Close && last != Kind::End) {
      Result<WsMessage> msg = co_await (*client)->next();
      EXPECT_TRUE(msg.ok());
      // A failed read is recorded as End with its error text, which stops the loop and shows the
      // reason in the comparison below.
      last = msg.ok() ? msg->kind : Kind::End;
      got.emplace_back(last, msg.ok() ? msg->data : msg.error());
    }
    EXPECT_EQ(target, "/path?grant=g");
    EXPECT_EQ(server_got, std::vector<std::string>{"hello"});
    std::vector<std::pair<Kind, std::string>> want{
        {Kind::Ping, "p1"}, {Kind::Text, "hi"}, {Kind::Binary, std::string("\x01\x02", 2)},
        {Kind::Close, ""}};
    EXPECT_EQ(got, want);
  });
}

TEST(WebSocket, DroppedConnectionEndsTheStream) {
  run([](asio::io_context& io) -> awaitable<void> {
    WsServer server(io);
    std::string target;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          auto ws = co_await server.accept(&target);
          ws.drop();
        },
        asio::detached);
    auto client = co_await WebSocket::connect(server.url("/path?grant=g"));
    EXPECT_TRUE(client.ok());
    // A connection that goes away without a close is not an error for the reader: next() succeeds
    // and reports End.
    auto msg = co_await (*client)->next();
    EXPECT_TRUE(msg.ok());
    EXPECT_EQ(msg->kind, Kind::End);
  });
}

TEST(WebSocket, ConnectFailures) {
  run([](asio::io_context& io) -> awaitable<void> {
    // Port 0 lets the system pick a free port. It has to be read before the acceptor closes, and
    // after that nobody listens on it, so the connect is refused.
    tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    auto port = closed.local_endpoint().port();
    closed.close();
    auto refused = co_await WebSocket::connect("ws://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Connection refused");
    auto bad = co_await WebSocket::connect("http://127.0.0.1/");
    EXPECT_EQ(bad.error(), "url must start with ws:// or wss://");
  });
}

}  // namespace
}  // namespace ra::net
