// The switch client against real HTTP and HTTPS servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "switch/mint.hpp"
#include "net/asio.hpp"

#include <boost/asio/ssl.hpp>

#include "switch/exchange.hpp"
#include "switch/redeem.hpp"

namespace ra {
namespace {

namespace asio = net::asio;
namespace fs = std::filesystem;
using net::error_code;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Reads one request (headers, then as many body bytes as its Content-Length says).
template <class Stream>
std::string read_request(Stream& stream) {
  std::string data;
  error_code ec;
  // read_until returns the length up to and including the blank line, but `data` may already hold
  // part of the body behind it.
  std::size_t head = asio::read_until(stream, asio::dynamic_buffer(data), "\r\n\r\n", ec);
  if (ec) return data;
  std::size_t length = 0;
  // The header must start before `head`, so a match inside the body does not count. The name,
  // colon and space are 16 characters, and stoul stops at the CR after the digits.
  if (auto at = data.find("Content-Length: "); at != std::string::npos && at < head) {
    length = std::stoul(data.substr(at + 16));
  }
  // Only the missing part is read: with a head of 200 bytes, a body of 2 and 201 bytes in `data`,
  // one more byte is needed. A request without a body skips this, as waiting for more would block.
  if (data.size() < head + length) {
    asio::read(stream, asio::dynamic_buffer(data),
               asio::transfer_exactly(head + length - data.size()), ec);
  }
  return data;
}

// Accepts one connection on 127.0.0.1, records the request and answers with `reply`;
// without a reply it holds the connection open until the client gives up.
class OneShotServer {
 public:
  // Port 0 lets the system pick a free port. The acceptor listens as soon as it is constructed, so
  // a client may connect before the thread reaches accept. `tls` is only borrowed and must outlive
  // the server, which is why the tests create the context first.
  explicit OneShotServer(std::optional<std::string> reply, asio::ssl::context* tls = nullptr)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, reply = std::move(reply), tls] {
      tcp::socket socket(io_);
      error_code ec;
      acceptor_.accept(socket, ec);
      // The promise is fulfilled on failure too, or request() would wait forever.
      if (ec) return request_.set_value("");
      if (tls) {
        asio::ssl::stream<tcp::socket&> stream(socket, *tls);
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return request_.set_value("");
        serve(stream, reply);
      } else {
        serve(socket, reply);
      }
    });
  }
  ~OneShotServer() {
    error_code ignored;
    acceptor_.close(ignored);
    // A std::thread must be joined before it is destroyed, or the program terminates. The thread
    // also uses the members, which therefore have to outlive it.
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(std::string_view scheme, std::string_view host = "127.0.0.1") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port());
  }
  // What the client sent; empty when the connection failed first.
  std::string request() { return request_.get_future().get(); }

 private:
  // A template, so that the plain socket and the TLS stream share the same exchange.
  template <class Stream>
  void serve(Stream& stream, const std::optional<std::string>& reply) {
    // The request is recorded before the reply goes out, so a client that has its answer can be
    // checked at once.
    request_.set_value(read_request(stream));
    error_code ec;
    if (reply) {
      asio::write(stream, asio::buffer(*reply), ec);
      return;
    }
    char byte;
    asio::read(stream, asio::buffer(&byte, 1), ec);  // until the client closes
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  // A promise hands out its future only once, so request() may be called once per server.
  std::promise<std::string> request_;
  // Declared last, though started in the constructor's body, when the members it uses already
  // exist.
  std::thread thread_;
};

std::string ok_reply(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

constexpr std::string_view session_body = R"({"ok":true,"handle":"acme","room":"r1","pass":"p"})";

TEST(SwitchExchange, PlainGetSendsTheRequestAndDecodesAChunkedReply) {
  // The chunks hold 4 and 3 bytes, {"a" and :1}, which join to {"a":1}. The extension ";x=y" must
  // be ignored, and so must the Content-Length of 1, because chunked encoding takes precedence.
  OneShotServer server(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n"
      "4;x=y\r\n{\"a\"\r\n3\r\n:1}\r\n0\r\n\r\n");
  auto body = switch_exchange(server.url("http") + "/v1/x?y=1", "GET", std::nullopt, false, 30s);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, R"({"a":1})");
  EXPECT_EQ(server.request(),
            "GET /v1/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nAccept: application/json\r\nConnection: close\r\n"
                "User-Agent: veskos-remote-agent\r\n\r\n");
}

TEST(SwitchExchange, RedeemsAToken) {
  OneShotServer server(ok_reply(session_body));
  // The base ends in a slash, yet the request path below must not have a double one; the space in
  // the token is sent as %20.
  auto session = redeem_token(server.url("http") + "/", "a b", false, 30s);
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->handle, "acme");
  EXPECT_EQ(session->room, "r1");
  EXPECT_EQ(session->pass, "p");
  EXPECT_TRUE(server.request().starts_with("GET /v1/remote/session?t=a%20b HTTP/1.1\r\n"));
}

TEST(SwitchExchange, MintsAHelpCodeWithAPost) {
  OneShotServer server(ok_reply(
      R"({"ok":true,"code":"K7","room":"acme/r","agent_ws":"wss://sw","agent_pass":"ap"})"));
  auto ticket = mint_ticket(server.url("http"), false, 30s);
  ASSERT_TRUE(ticket) << ticket.error();
  EXPECT_EQ(ticket->code, "K7");
  // The whole request is compared, so headers, their order and the two-byte body {} are all fixed
  // here.
  EXPECT_EQ(server.request(),
            "POST /v1/remote/help HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nAccept: application/json\r\n"
                "Content-Type: application/json\r\nContent-Length: 2\r\n"
                "Connection: close\r\nUser-Agent: veskos-remote-agent\r\n\r\n{}");
}

TEST(SwitchExchange, OnlyStatus200Succeeds) {
  // 204 is a success in HTTP, but it brings no body to decode, and the client reports it as an
  // error.
  OneShotServer server("HTTP/1.1 204 No Content\r\n\r\n");
  auto body = switch_exchange(server.url("http"), "GET", std::nullopt, false, 30s);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), "the switch answered 204");
}

TEST(SwitchExchange, ASilentServerTimesOutTheRead) {
  // Without a reply the server takes the request and then stays silent until the client closes, so
  // only the client's own limit of 1 s can end the exchange.
  OneShotServer server(std::nullopt);
  auto start = std::chrono::steady_clock::now();
  auto body = switch_exchange(server.url("http"), "GET", std::nullopt, false, 1s);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("read failed: ")) << body.error();
  // The bound is far above 1 s to allow for a slow machine, and still shows that the client did
  // not hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(SwitchExchange, AClosedPortCannotBeReached) {
  // The port is taken from an acceptor that is closed again at the end of the block, so nothing
  // listens there when the client connects.
  std::uint16_t port;
  {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
  }
  auto body =
      switch_exchange("http://127.0.0.1:" + std::to_string(port), "GET", std::nullopt, false, 30s);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("cannot reach 127.0.0.1: ")) << body.error();
}

// HTTPS servers with certificates made for this run.
class SwitchTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs that overlap from sharing a directory.
    dir_ = fs::temp_directory_path() / ("switch-tls-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    make_cert("ip", "subjectAltName=IP:127.0.0.1");
    make_cert("name", "subjectAltName=DNS:localhost");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // The variable belongs to the whole process, so a test that calls trust() would otherwise change
  // what later tests accept.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // The certificate is self-signed, so the same file can be the server's certificate and the
  // client's trusted root. `san` decides which host it is valid for: an IP address and a DNS name
  // are different kinds of entry.
  static void make_cert(const std::string& name, const std::string& san) {
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
        " -subj /CN=switch-test -addext " +
        san + " -keyout " + (dir_ / (name + ".key")).string() + " -out " +
        (dir_ / (name + ".pem")).string() + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  static asio::ssl::context server_context(const std::string& name) {
    asio::ssl::context ctx(asio::ssl::context::tls_server);
    ctx.use_certificate_chain_file((dir_ / (name + ".pem")).string());
    ctx.use_private_key_file((dir_ / (name + ".key")).string(), asio::ssl::context::pem);
    return ctx;
  }

  // Makes the client trust exactly this certificate instead of the system roots.
  static void trust(const std::string& name) {
    ::setenv("SSL_CERT_FILE", (dir_ / (name + ".pem")).c_str(), 1);
  }

  static inline fs::path dir_;
};

TEST_F(SwitchTls, AnUntrustedCertificateIsRefused) {
  auto ctx = server_context("ip");
  OneShotServer server(ok_reply(session_body), &ctx);
  auto body = switch_exchange(server.url("https"), "GET", std::nullopt, false, 30s);
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("cannot secure the connection to 127.0.0.1: "))
      << body.error();
  EXPECT_NE(body.error().find("certificate verify failed"), std::string::npos) << body.error();
}

TEST_F(SwitchTls, InsecureAcceptsAnyCertificate) {
  // This certificate fails on both counts, being untrusted and made out to localhost while the URL
  // says 127.0.0.1.
  auto ctx = server_context("name");
  OneShotServer server(ok_reply(session_body), &ctx);
  auto body = switch_exchange(server.url("https") + "/s", "GET", std::nullopt, true, 30s);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, session_body);
  EXPECT_TRUE(server.request().starts_with("GET /s HTTP/1.1\r\nHost: 127.0.0.1:"));
}

TEST_F(SwitchTls, ATrustedCertificateMustNameTheHost) {
  struct Case {
    std::string cert;
    std::string host;
    bool ok;
  };
  const Case cases[] = {
      {"ip", "127.0.0.1", true},
      {"name", "localhost", true},
      {"name", "127.0.0.1", false},
      {"ip", "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert + " " + c.host);
    // Has to come before the exchange, which is when the client needs its roots.
    trust(c.cert);
    auto ctx = server_context(c.cert);
    OneShotServer server(ok_reply(session_body), &ctx);
    auto body = switch_exchange(server.url("https", c.host), "GET", std::nullopt, false, 30s);
    if (c.ok) {
      ASSERT_TRUE(body) << body.error();
      EXPECT_EQ(*body, session_body);
    } else {
      ASSERT_FALSE(body);
      EXPECT_TRUE(body.error().starts_with("cannot secure the connection to " + c.host + ": "))
          << body.error();
    }
  }
}

TEST_F(SwitchTls, APlainServerCannotBeSecured) {
  // A plain server that answers at once, without waiting for a request it cannot read.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::thread server([&] {
    tcp::socket socket(io);
    error_code ec;
    acceptor.accept(socket, ec);
    if (!ec) asio::write(socket, asio::buffer(ok_reply(session_body)), ec);
  });
  // Verification is switched off here, so the failure comes from the handshake itself: that
  // setting accepts any certificate but does not fall back to plain HTTP.
  auto body =
      switch_exchange("https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()),
                      "GET", std::nullopt, true, 30s);
  // Joined before the assertions, because a failing ASSERT returns at once and would destroy a
  // thread that is still joinable.
  server.join();
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().starts_with("cannot secure the connection to 127.0.0.1: "))
      << body.error();
}

}  // namespace
}  // namespace ra
