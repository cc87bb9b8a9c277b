/*
 * Runs the TURN client end to end against a turnserver child process and checks allocation,
 * relaying, refresh, a rejected password and TLS certificate checks. CoturnEnvironment starts the
 * server before the first test and publishes it through the global coturn pointer, from which the
 * tests take addresses, URLs and the certificate path. Client coroutines run on an io_context made
 * for them, whose run() returns only once no work is left, so a test that starts an EchoPeer must
 * also close its socket. The certificate, key and logs share one temporary directory, which is
 * removed at tear-down.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "turn/allocation.hpp"

// The TURN client against a real coturn started on loopback with long-term credentials,
// UDP/TCP and TLS listeners and a certificate made for the run.

extern char** environ;

namespace ra::turn {
namespace {

namespace asio = net::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using testing::HasSubstr;

// User, password and realm go to the server's command line and are also what the client logs in
// with or expects back, so both sides change together.
const std::string kUser = "agent";
const std::string kPass = "s3cret";
const std::string kRealm = "example.test";
// In seconds. It caps what the server grants, and the refresh test derives its expected times from
// it: 30 * 8 / 10 = 24 seconds.
constexpr int kMaxLifetime = 30;

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// Finds a loopback port number free for both TCP and UDP, as the server listens on one number with
// both. The kernel picks the TCP port, and the acceptor holds it while the same number is tried
// over UDP; if that bind fails, another round starts. Both sockets close on return so that the
// server can bind the port.
std::uint16_t free_port() {
  asio::io_context io;
  while (true) {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::uint16_t port = acceptor.local_endpoint().port();
    net::error_code ec;
    udp::socket probe(io);
    probe.open(udp::v4());
    probe.bind(udp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return port;
  }
}

// Starts a program found through PATH with stdout and stderr appended to log, and returns its pid
// without waiting, or -1 if it could not be started. The caller must reap the child. The argv
// pointers borrow the strings in args, which therefore have to stay unchanged until posix_spawnp
// returns.
pid_t spawn(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added: stdout is opened on the log first, then stderr
  // becomes a copy of it. Swapped, stderr would keep the parent's stream.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Blocks until the program ends. A result of -1 means it could not be started or did not exit
// normally, for example because a signal killed it; otherwise the result is its exit status.
int run_command(const std::vector<std::string>& args, const fs::path& log) {
  pid_t pid = spawn(args, log);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Computes the SHA-256 digest of the whole certificate in DER form, not just of its public key.
// Pin must have room for the 32 bytes written. A file that cannot be opened or parsed yields the
// value-initialised pin.
Pin certificate_pin(const fs::path& pem) {
  Pin pin{};
  FILE* file = std::fopen(pem.c_str(), "r");
  if (!file) return pin;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!cert) return pin;
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, hence the OPENSSL_free below.
  int length = i2d_X509(cert, &der);
  unsigned size = 0;
  EVP_Digest(der, std::size_t(length), pin.data(), &size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  X509_free(cert);
  return pin;
}

// One coturn for the whole suite.
class Coturn {
 public:
  // Each step needs the one before: directory, certificate, ports, process, readiness. After a
  // false result stop() still has to be called, since the directory and even the process may
  // already exist.
  bool start() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/turn-coturn-XXXXXX";
    if (!mkdtemp(dir_template)) return false;
    dir_ = dir_template;
    log_ = dir_ / "turnserver.log";
    cert_ = dir_ / "cert.pem";
    fs::path key = dir_ / "key.pem";
    if (run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                     key, "-out", cert_},
                    dir_ / "openssl.log") != 0) {
      return false;
    }
    port_ = free_port();
    // The first port is no longer held at this point, so the kernel may hand out the same number
    // again; repeat until the two differ.
    do tls_port_ = free_port();
    while (tls_port_ == port_);
    // Loopback peers have to be allowed explicitly because EchoPeer lives on 127.0.0.1. The server
    // logs to stdout, which spawn() sends to log_, where log() reads it.
    pid_ = spawn({"turnserver",
                  "-n",
                  "--no-cli",
                  "--allow-loopback-peers",
                  "--listening-ip=127.0.0.1",
                  "--relay-ip=127.0.0.1",
                  "--listening-port=" + std::to_string(port_),
                  "--tls-listening-port=" + std::to_string(tls_port_),
                  "--no-dtls",
                  "--no-rfc5780",
                  "--cert=" + cert_.string(),
                  "--pkey=" + key.string(),
                  "--lt-cred-mech",
                  "--user=" + kUser + ":" + kPass,
                  "--realm=" + kRealm,
                  "--userdb=" + (dir_ / "turndb").string(),
                  "--pidfile=" + (dir_ / "turnserver.pid").string(),
                  "--max-allocate-lifetime=" + std::to_string(kMaxLifetime),
                  "--log-file=stdout",
                  "--simple-log"},
                 log_);
    return pid_ > 0 && wait_ready();
  }

  void stop() {
    // The guard matters beyond skipping work: kill() with a pid of -1 would signal every process
    // this user may signal. Waiting after SIGTERM lets the server finish with its files before the
    // directory is deleted.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Gives an empty string if the log was never created, for example when the certificate step
  // failed.
  std::string log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Endpoint endpoint(RelayTransport transport) const {
    // UDP and plain TCP share one port number; only TLS has its own.
    return {asio::ip::make_address("127.0.0.1"),
            transport == RelayTransport::Tls ? tls_port_ : port_};
  }
  TurnUrl url(RelayTransport transport) const {
    return {"127.0.0.1", endpoint(transport).port(), transport};
  }
  const fs::path& cert() const { return cert_; }

 private:
  // Ready once both stream listeners accept and a Binding request over UDP is answered.
  bool wait_ready() {
    asio::io_context io;
    auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      // Notices a server that exited early, for example over a bad option, without waiting out the
      // 20 seconds. This call has already reaped it, so pid_ is cleared to keep stop() from
      // signalling a pid that may belong to another process.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      net::error_code ec1, ec2;
      tcp::socket plain(io), secure(io);
      plain.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec1);
      // Only the TCP connection to the TLS port is tried here; no handshake takes place.
      secure.connect(tcp::endpoint(asio::ip::address_v4::loopback(), tls_port_), ec2);
      if (!ec1 && !ec2 && binding_answered()) return true;
      io.restart();
      io.run_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // An io_context of its own: an unanswered receive is cancelled when the socket goes, and its
  // handler must not run later, inside another wait, against this frame's flag.
  bool binding_answered() {
    asio::io_context io;
    udp::socket socket(io, udp::endpoint(udp::v4(), 0));
    Bytes request = encode_message({0x001, StunClass::Request, new_transaction_id(), {}}, {});
    socket.send_to(asio::buffer(request), endpoint(RelayTransport::Udp));
    std::array<std::uint8_t, 2048> buffer;
    bool answered = false;
    // Any datagram received without error counts as the answer; its content is not decoded.
    socket.async_receive(asio::buffer(buffer),
                         [&](net::error_code ec, std::size_t) { answered = !ec; });
    // Returns early once the receive completes, as no other work is queued; 300 ms is the limit
    // for a lost or ignored request.
    io.run_for(std::chrono::milliseconds(300));
    return answered;
  }

  fs::path dir_, log_, cert_;
  std::uint16_t port_ = 0, tls_port_ = 0;
  pid_t pid_ = -1;
};

Coturn* coturn = nullptr;

// Owns the server for the length of the program. If the assertion in SetUp fails, GoogleTest skips
// the tests but still calls TearDown, which cleans up a partial start.
class CoturnEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    coturn = &server_;
    ASSERT_TRUE(server_.start()) << "turnserver did not start:\n" << server_.log();
  }
  void TearDown() override { server_.stop(); }

 private:
  Coturn server_;
};

// Runs one client coroutine on a fresh runtime until it finishes.
void run(std::function<net::awaitable<void>()> client) {
  asio::io_context io;
  // A lambda coroutine reads its captures from the closure object, which lives in client until
  // io.run() returns. Rethrowing in the completion handler carries an exception out of io.run()
  // and into the calling test.
  asio::co_spawn(io, client(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
}

net::awaitable<TurnResult<TurnAllocation>> connect_and_allocate(RelayTransport transport,
                                                                std::string credential,
                                                                TlsSettings tls) {
  auto connection = co_await connect_relay(coturn->url(transport), coturn->endpoint(transport),
                                           asio::ip::address_v4::loopback(), tls);
  // A failed connection is passed on as the result, so callers see connect and allocate errors in
  // the same way.
  if (!connection) co_return connection.error();
  co_return co_await allocate(std::move(*connection), kUser, std::move(credential));
}

// A peer on loopback that sends every datagram back to where it came from.
struct EchoPeer {
  explicit EchoPeer(asio::io_context& io)
      : socket(io, udp::endpoint(asio::ip::address_v4::loopback(), 0)) {}

  // Loops until a receive fails, which is how closing the socket ends it. Each sender is recorded
  // before the echo, so sources is up to date by the time the reply arrives.
  net::awaitable<void> serve() {
    std::array<std::uint8_t, 2048> buffer;
    udp::endpoint from;
    while (true) {
      auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from, net::use_tuple);
      if (ec) co_return;
      sources.push_back(from);
      co_await socket.async_send_to(asio::buffer(buffer.data(), n), from, net::use_tuple);
    }
  }

  Endpoint endpoint() const { return socket.local_endpoint(); }

  udp::socket socket;
  std::vector<Endpoint> sources;
};

// The next relayed datagram, skipping anything else the server sends.
net::awaitable<std::optional<RelayDatagram>> next_datagram(TurnAllocation& allocation) {
  // Set once for the whole call, so frames that are skipped do not extend the five seconds.
  Instant deadline = Clock::now() + std::chrono::seconds(5);
  while (true) {
    auto frame = co_await read_frame(allocation.connection, deadline);
    if (!frame || !*frame) co_return std::nullopt;
    if (auto datagram = decode_relay_frame(**frame, allocation.channel_peers)) co_return datagram;
  }
}

// Each TEST_P on this fixture runs once per transport: UDP, TCP and TLS.
class OverTransport : public testing::TestWithParam<RelayTransport> {};

// Takes one allocation through its life: allocate, relay by indication, relay by channel, refresh,
// relay again. The peer and the client share one io_context so that the echo is served while the
// client waits.
TEST_P(OverTransport, AllocatesRelaysAndRefreshes) {
  asio::io_context io;
  EchoPeer peer(io);
  asio::co_spawn(io, peer.serve(), asio::detached);
  TlsSettings tls{.insecure = true, .pin = std::nullopt};
  std::string log;

  asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        Instant start = Clock::now();
        auto allocation = co_await connect_and_allocate(GetParam(), kPass, tls);
        if (!allocation) {
          ADD_FAILURE() << to_string(allocation.error());
          // Without this the peer's pending receive would keep io.run() from returning, and the
          // test would hang instead of failing.
          peer.socket.close();
          co_return;
        }
        auto& a = *allocation;
        EXPECT_EQ(a.relayed_address.address(), asio::ip::make_address("127.0.0.1"));
        EXPECT_EQ(a.realm, kRealm);
        EXPECT_FALSE(a.nonce.empty());
        // The server's short lifetime brings the next refresh forward to 80 % of it.
        EXPECT_EQ(a.lifetime, std::chrono::seconds(kMaxLifetime));
        // The exact moment of the grant is unknown, so it is bracketed: refresh_at must lie
        // between 24 seconds after the start and 24 seconds after now.
        EXPECT_GE(a.refresh_at, start + std::chrono::seconds(kMaxLifetime * 8 / 10));
        EXPECT_LE(a.refresh_at, Clock::now() + std::chrono::seconds(kMaxLifetime * 8 / 10));

        // Send and Data indications while only a permission exists.
        std::vector<RequestAttribute> permission{peer.endpoint()};
        // Requested directly instead of through ensure_peer, so that no channel exists yet; the
        // permission is then entered into the allocation by hand.
        auto permitted = co_await request(a, kMethodCreatePermission, permission);
        EXPECT_TRUE(permitted && permitted->cls == StunClass::Success);
        a.permissions.insert(peer.endpoint());
        EXPECT_TRUE(co_await send_to_peer(a, peer.endpoint(), text("by indication")));
        auto echoed = co_await next_datagram(a);
        EXPECT_TRUE(echoed);
        if (echoed) {
          EXPECT_EQ(echoed->peer, peer.endpoint());
          EXPECT_EQ(echoed->payload, text("by indication"));
        }

        // ChannelData once the peer has a channel.
        testing::internal::CaptureStderr();
        co_await ensure_peer(a, peer.endpoint());
        // 0x4000 is the lowest channel number TURN permits, expected here for the first peer.
        EXPECT_EQ(a.channels.at(peer.endpoint()), 0x4000);
        EXPECT_TRUE(co_await send_to_peer(a, peer.endpoint(), text("by channel")));
        echoed = co_await next_datagram(a);
        EXPECT_TRUE(echoed);
        if (echoed) {
          EXPECT_EQ(echoed->peer, peer.endpoint());
          EXPECT_EQ(echoed->payload, text("by channel"));
        }

        Instant before_refresh = Clock::now();
        std::string nonce = a.nonce;
        co_await refresh(a);
        // Ends the capture begun before ensure_peer. The text is kept outside the coroutine and
        // must be empty at the end: binding the channel and refreshing print nothing when they
        // succeed.
        log = testing::internal::GetCapturedStderr();
        EXPECT_GE(a.refresh_at, before_refresh + std::chrono::seconds(kMaxLifetime * 8 / 10));
        EXPECT_EQ(a.permissions.size(), 1u);
        EXPECT_EQ(a.channels.size(), 1u);
        EXPECT_TRUE(co_await send_to_peer(a, peer.endpoint(), text("after refresh")));
        echoed = co_await next_datagram(a);
        EXPECT_TRUE(echoed && echoed->payload == text("after refresh"));
        for (const auto& source : peer.sources) EXPECT_EQ(source, a.relayed_address);
        // One datagram for each of the three sends, all of them seen by the peer as coming from
        // the relayed address.
        EXPECT_EQ(peer.sources.size(), 3u);
        peer.socket.close();
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  EXPECT_EQ(log, "");
}

TEST_P(OverTransport, WrongPasswordIsRejected) {
  run([]() -> net::awaitable<void> {
    auto allocation =
        co_await connect_and_allocate(GetParam(), "wrong", {.insecure = true, .pin = std::nullopt});
    EXPECT_FALSE(allocation);
    if (!allocation) {
      EXPECT_EQ(to_string(allocation.error()), "server rejected the request (401)");
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Coturn, OverTransport,
                         testing::Values(RelayTransport::Udp, RelayTransport::Tcp,
                                         RelayTransport::Tls),
                         [](const auto& info) { return std::string(to_string(info.param)); });

// Trusts the suite's certificate as if it came from the system's roots.
class TrustedCertificate {
 public:
  // OpenSSL takes its default trust file from this variable, so the self-signed certificate acts
  // as its own root for connections made while the object lives.
  explicit TrustedCertificate(const fs::path& pem) { setenv("SSL_CERT_FILE", pem.c_str(), 1); }
  ~TrustedCertificate() { unsetenv("SSL_CERT_FILE"); }
};

// The URL host is what the certificate's name is checked against.
std::string tls_outcome(TlsSettings tls, std::string host = "127.0.0.1") {
  std::string outcome;
  TurnUrl url = coturn->url(RelayTransport::Tls);
  // Changes only the name to be verified; the connection still goes to the server's loopback
  // endpoint.
  url.host = host;
  run([&]() -> net::awaitable<void> {
    auto connection = co_await connect_relay(url, coturn->endpoint(RelayTransport::Tls),
                                             asio::ip::address_v4::loopback(), tls);
    outcome = connection ? "connected" : to_string(connection.error());
  });
  return outcome;
}

TEST(CoturnTls, SelfSignedCertificateIsRefusedByDefault) {
  std::string outcome = tls_outcome({});
  EXPECT_THAT(outcome, HasSubstr("I/O: TLS handshake with " +
                                 endpoint_text(coturn->endpoint(RelayTransport::Tls)) + ": "));
  EXPECT_THAT(outcome, HasSubstr("self-signed certificate"));
}

TEST(CoturnTls, InsecureAcceptsIt) {
  EXPECT_EQ(tls_outcome({.insecure = true, .pin = std::nullopt}), "connected");
}

TEST(CoturnTls, PinIsCheckedAfterValidation) {
  Pin right = certificate_pin(coturn->cert());
  Pin wrong = right;
  wrong[0] ^= 1;
  // The right pin does not stand in for a trusted chain: validation fails first.
  EXPECT_THAT(tls_outcome({.insecure = false, .pin = right}), HasSubstr("self-signed certificate"));

  TrustedCertificate trusted(coturn->cert());
  EXPECT_EQ(tls_outcome({}), "connected");
  EXPECT_EQ(tls_outcome({.insecure = false, .pin = right}), "connected");
  EXPECT_EQ(tls_outcome({.insecure = false, .pin = wrong}),
            "protocol: TURN TLS certificate pin mismatch");
}

// The certificate is trusted here, so the name is the only thing left to fail. The second check
// shows that insecure turns off the name check too.
TEST(CoturnTls, NameIsCheckedAgainstTheUrlHost) {
  TrustedCertificate trusted(coturn->cert());
  EXPECT_THAT(tls_outcome({}, "localhost"), HasSubstr("hostname mismatch"));
  EXPECT_EQ(tls_outcome({.insecure = true, .pin = std::nullopt}, "localhost"), "connected");
}

}  // namespace
}  // namespace ra::turn

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // GoogleTest takes ownership of the environment and deletes it; it has to be registered before
  // RUN_ALL_TESTS.
  testing::AddGlobalTestEnvironment(new ra::turn::CoturnEnvironment);
  return RUN_ALL_TESTS();
}
