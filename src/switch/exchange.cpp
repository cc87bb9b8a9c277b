/*
 * Carries one HTTP request to the switch and returns the parsed reply. The URL is parsed and any
 * TLS context built before a socket is opened, then the connection is opened, written once and
 * read until the other side closes. The handshake, writes and reads are asynchronous operations
 * that run_timed drives to completion on a private io_context, so the caller simply blocks. The
 * first failing step ends the exchange with its own message.
 */
#include "switch/exchange.hpp"

#include "net/asio.hpp"
#include "net/tls.hpp"
#include "switch/http_message.hpp"
#include "switch/switch_url.hpp"

namespace ra {
namespace {

namespace asio = net::asio;
using net::error_code;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket&>;

// Drives one asynchronous operation to its end, allowing it at most `limit`. A late
// operation is cancelled by closing the socket and reported as timed out, which is
// what a blocking socket with a receive or send timeout would report.
template <class Start>
error_code run_timed(asio::io_context& io, tcp::socket& socket, std::chrono::seconds limit,
                     std::size_t& transferred, Start start) {
  std::optional<error_code> outcome;
  // A handshake reports only an error code, while reads and writes add a byte count. The parameter
  // pack accepts both, and transferred is left alone when there is no count.
  start([&](error_code ec, auto... bytes) {
    outcome = ec;
    ((transferred = bytes), ...);
  });
  // An io_context that has run out of work stays stopped, so without this restart every operation
  // after the first would return at once and look timed out.
  io.restart();
  io.run_for(limit);
  if (outcome) return *outcome;
  // Closing the socket makes the pending operation finish with an error, and the second run waits
  // for its handler. Returning earlier would leave that handler with references to locals and
  // buffers that are gone.
  error_code ignored;
  socket.close(ignored);
  io.restart();
  io.run();
  return asio::error::timed_out;
}

// A peer that drops the connection without a TLS closing message yields stream_truncated, which
// counts as an ordinary end here, just like eof.
bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// The part of the exchange that needs the connection; the reply bytes or a failure.
class Connection {
 public:
  Connection(asio::io_context& io, std::chrono::seconds timeout)
      : io_(io), socket_(io), timeout_(timeout) {}

  // tls is the client context for an https URL, nothing for plain http.
  Status open(const SwitchUrl& url, asio::ssl::context* tls, bool insecure) {
    if (tls) {
      // The stream only refers to socket_, so it can be set up before the socket connects. The
      // host name has to be in place before the handshake, which uses it.
      tls_.emplace(socket_, *tls);
      if (auto st = net::set_peer_host(tls_->native_handle(), url.host, insecure); !st) {
        return fail("tls: " + st.error());
      }
    }
    tcp::resolver resolver(io_);
    error_code ec;
    auto endpoints = resolver.resolve(url.host, std::to_string(url.port), ec);
    // Tries the resolved addresses in turn until one accepts. This call and the lookup block
    // without the time limit.
    if (!ec) asio::connect(socket_, endpoints, ec);
    if (ec) return fail("cannot reach " + url.host + ": " + ec.message());
    if (!tls_) return {};
    std::size_t unused = 0;
    ec = run_timed(io_, socket_, timeout_, unused, [&](auto handler) {
      tls_->async_handshake(asio::ssl::stream_base::client, handler);
    });
    if (ec) return fail("cannot secure the connection to " + url.host + ": " + ec.message());
    return {};
  }

  Status write(const std::string& request) {
    std::size_t unused = 0;
    error_code ec = run_timed(io_, socket_, timeout_, unused, [&](auto handler) {
      if (tls_) {
        asio::async_write(*tls_, asio::buffer(request), handler);
      } else {
        asio::async_write(socket_, asio::buffer(request), handler);
      }
    });
    if (ec) return fail("write failed: " + ec.message());
    return {};
  }

  Result<std::string> read_all() {
    std::string reply;
    char chunk[16384];
    for (;;) {
      std::size_t n = 0;
      error_code ec = run_timed(io_, socket_, timeout_, n, [&](auto handler) {
        if (tls_) {
          tls_->async_read_some(asio::buffer(chunk), handler);
        } else {
          socket_.async_read_some(asio::buffer(chunk), handler);
        }
      });
      // Appended before the error is examined, so bytes delivered together with the end of the
      // stream are kept. Each pass gets the full timeout afresh.
      reply.append(chunk, n);
      if (is_end_of_stream(ec)) return reply;
      if (ec) return fail("read failed: " + ec.message());
    }
  }

 private:
  asio::io_context& io_;
  tcp::socket socket_;
  // Declared after socket_ so that it is destroyed first, since it holds a reference to that
  // socket.
  std::optional<TlsStream> tls_;
  std::chrono::seconds timeout_;
};

}  // namespace

Result<std::string> switch_exchange(std::string_view url_text, std::string_view method,
                                    std::optional<std::string_view> body, bool insecure,
                                    std::chrono::seconds timeout) {
  auto url = parse_switch_url(url_text);
  if (!url) return url.failure();
  // Must outlive the connection, which is handed a pointer to it; being declared earlier, it is
  // destroyed later.
  std::optional<asio::ssl::context> tls;
  if (url->tls) {
    auto context = net::client_tls_context(insecure);
    if (!context) return fail("tls: " + context.error());
    tls.emplace(std::move(*context));
  }

  asio::io_context io(1);
  Connection connection(io, timeout);
  if (auto st = connection.open(*url, tls ? &*tls : nullptr, insecure); !st) return st.failure();
  if (auto st = connection.write(request_text(*url, method, body)); !st) return st.failure();
  auto reply = connection.read_all();
  if (!reply) return reply.failure();
  return parse_reply(*reply);
}

}  // namespace ra
