/*
 * Opens the connection to a TURN relay over UDP, TCP or TLS and moves whole frames across it.
 * connect_relay fills exactly one of the udp, tcp and tls members, and read_frame and write_frame
 * choose their path by which is set. A UDP datagram is one frame, while stream bytes gather in
 * c.buffer until a frame is complete. Reads end at a deadline, which is reported as an empty frame
 * and not as an error.
 */
#include "turn/connection.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/experimental/parallel_group.hpp>

#include "net/tls.hpp"

namespace ra::turn {
namespace {

namespace asio = net::asio;
using sys_error = net::error_code;
using net::use_tuple;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;

constexpr std::size_t kDatagramBuffer = 2048;
constexpr std::size_t kStreamRead = 4096;

// Runs a read until it completes or the deadline passes. The read's own outcome is
// always returned, so bytes that arrive together with the deadline are not dropped.
template <class Op>
net::awaitable<std::tuple<sys_error, std::size_t>> until(Op op, Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // wait_for_one cancels the slower operation, yet the group completes only when both have
  // finished, so the read no longer touches the caller's buffer after this returns.
  auto [order, ec, n, timer_ec] =
      co_await asio::experimental::make_parallel_group(std::move(op),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)timer_ec;
  co_return std::tuple{ec, n};
}

bool is_closed(const sys_error& ec) {
  // stream_truncated is a peer that closed the TCP connection without the TLS closing message; it
  // is treated like an ordinary end.
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

std::string handshake_error(SSL* ssl, const sys_error& ec) {
  std::string text = ec.message();
  long verify = SSL_get_verify_result(ssl);
  // The general error text seldom tells why a certificate was refused, so the verification result
  // is added when there is one.
  if (verify != X509_V_OK) text += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  return text;
}

// Compares the SHA-256 digest of the whole DER certificate with the pin, so a renewed certificate
// needs a new pin even if its key is unchanged. Call it after the handshake, when the peer's
// certificate is available.
TurnStatus check_pin(SSL* ssl, const Pin& pin) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl), X509_free);
  if (!cert) return TurnError::protocol("TURN TLS peer sent no certificate");
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free below.
  int der_length = i2d_X509(cert.get(), &der);
  if (der_length < 0) {
    return TurnError::protocol("TURN TLS certificate DER: " + net::openssl_error("not encodable"));
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(
      der, [](unsigned char* p) { OPENSSL_free(p); });
  Pin digest{};
  unsigned digest_length = 0;
  if (EVP_Digest(der, std::size_t(der_length), digest.data(), &digest_length, EVP_sha256(),
                 nullptr) != 1 ||
      digest_length != digest.size() || digest != pin) {
    return TurnError::protocol("TURN TLS certificate pin mismatch");
  }
  return {};
}

net::awaitable<TurnResult<RelayConnection>> connect_udp(Endpoint server,
                                                        asio::ip::address local_host) {
  RelayConnection c;
  c.transport = RelayTransport::Udp;
  c.server = server;
  asio::ip::address bind_ip = local_host;
  // A socket cannot reach a server of the other address family, so a local_host that does not
  // match gives way to the wildcard address of the server's family.
  if (local_host.is_v4() != server.address().is_v4()) {
    bind_ip = server.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                       : asio::ip::address(asio::ip::address_v6::any());
  }
  // Port 0 lets the system choose; local_endpoint below reads back the port it picked.
  udp::endpoint bind_at(bind_ip, 0);
  auto& socket = c.udp.emplace(co_await asio::this_coro::executor);
  sys_error ec;
  socket.open(bind_at.protocol(), ec);
  if (!ec) socket.bind(bind_at, ec);
  if (ec) co_return TurnError::io("bind " + endpoint_text(bind_at) + ": " + ec.message());
  c.local = socket.local_endpoint(ec);
  if (ec) co_return TurnError::io("local address: " + ec.message());
  co_return std::move(c);
}

}  // namespace

std::string endpoint_text(const Endpoint& endpoint) {
  const auto& ip = endpoint.address();
  std::string port = std::to_string(endpoint.port());
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  if (ip.is_v6()) return "[" + ip.to_string() + "]:" + port;
  return ip.to_string() + ":" + port;
}

net::awaitable<TurnResult<RelayConnection>> connect_relay(TurnUrl url, Endpoint server,
                                                          asio::ip::address local_host,
                                                          TlsSettings settings) {
  if (url.transport == RelayTransport::Udp) co_return co_await connect_udp(server, local_host);

  RelayConnection c;
  c.transport = url.transport;
  c.server = server;
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [ec] =
      co_await socket.async_connect(tcp::endpoint(server.address(), server.port()), use_tuple);
  if (ec) {
    co_return TurnError::io("connect " + endpoint_text(server) + " over " +
                            std::string(to_string(url.transport)) + ": " + ec.message());
  }
  sys_error ignored;
  // Small frames should leave at once instead of waiting to be merged. A failure costs only
  // latency, so it is ignored.
  socket.set_option(tcp::no_delay(true), ignored);
  auto local = socket.local_endpoint(ec);
  if (ec) co_return TurnError::io("local address: " + ec.message());
  c.local = Endpoint(local.address(), local.port());

  if (url.transport == RelayTransport::Tcp) {
    c.tcp.emplace(std::move(socket));
    co_return std::move(c);
  }

  auto context = net::client_tls_context(settings.insecure);
  if (!context) co_return TurnError::protocol("TURN TLS setup: " + context.error());
  // The stream refers to the context, so the context must outlive it. On the heap it keeps its
  // address when the connection is moved to the caller.
  c.tls_context = std::make_unique<asio::ssl::context>(std::move(*context));
  c.tls = std::make_unique<asio::ssl::stream<tcp::socket>>(std::move(socket), *c.tls_context);
  SSL* ssl = c.tls->native_handle();
  // Must precede the handshake, which is where the host name takes effect.
  if (auto host = net::set_peer_host(ssl, url.host, settings.insecure); !host) {
    co_return TurnError::protocol("TURN TLS setup: " + host.error());
  }
  auto [handshake_ec] = co_await c.tls->async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (handshake_ec) {
    co_return TurnError::io("TLS handshake with " + endpoint_text(server) + ": " +
                            handshake_error(ssl, handshake_ec));
  }
  // A pin is checked whatever settings.insecure says.
  if (settings.pin) {
    if (auto pinned = check_pin(ssl, *settings.pin); !pinned) co_return pinned.error();
  }
  co_return std::move(c);
}

net::awaitable<TurnResult<std::optional<Bytes>>> read_frame(RelayConnection& c, Instant deadline) {
  using Frame = std::optional<Bytes>;
  if (c.udp) {
    Bytes datagram(kDatagramBuffer);
    udp::endpoint sender;
    auto [ec, n] = co_await until(
        c.udp->async_receive_from(asio::buffer(datagram), sender, asio::deferred), deadline);
    // The timer won and cancelled the receive. The empty optional differs from a zero-length
    // datagram, which is returned as a frame with no bytes.
    if (ec == asio::error::operation_aborted) co_return Frame();
    if (ec) co_return TurnError::io("receive from the relay: " + ec.message());
    datagram.resize(n);
    co_return Frame(std::move(datagram));
  }

  while (true) {
    // Buffered bytes come first, since one read may have brought several frames. An error or a
    // complete frame is returned; an empty result means more bytes are needed.
    auto frame = c.buffer.take();
    if (!frame || *frame) co_return frame;
    std::array<std::uint8_t, kStreamRead> chunk;
    auto [ec, n] =
        c.tls
            ? co_await until(c.tls->async_read_some(asio::buffer(chunk), asio::deferred), deadline)
            : co_await until(c.tcp->async_read_some(asio::buffer(chunk), asio::deferred), deadline);
    // Bytes count before the error code, so data that arrives along with a close or the deadline
    // is kept and the next round looks for a frame in it.
    if (n > 0) {
      if (auto kept = c.buffer.append({chunk.data(), n}); !kept) co_return kept.error();
      continue;
    }
    if (ec == asio::error::operation_aborted) co_return Frame();
    if (!ec || is_closed(ec)) co_return TurnError::io("the relay closed the connection");
    co_return TurnError::io("receive from the relay: " + ec.message());
  }
}

// The frame is taken by value so that its bytes stay alive in the coroutine while the send is
// suspended.
net::awaitable<TurnStatus> write_frame(RelayConnection& c, Bytes frame) {
  sys_error ec;
  if (c.udp) {
    std::tie(ec, std::ignore) =
        co_await c.udp->async_send_to(asio::buffer(frame), udp::endpoint(c.server), use_tuple);
  } else if (c.tls) {
    // async_write continues until the whole frame is out, since a single stream write may take
    // only part of it; a datagram needs just one send.
    std::tie(ec, std::ignore) = co_await asio::async_write(*c.tls, asio::buffer(frame), use_tuple);
  } else if (c.tcp) {
    std::tie(ec, std::ignore) = co_await asio::async_write(*c.tcp, asio::buffer(frame), use_tuple);
  } else {
    // Reached when no transport has been set up, as in a default-constructed connection.
    ec = asio::error::not_connected;
  }
  if (ec) co_return TurnError::io("send to the relay: " + ec.message());
  co_return TurnStatus();
}

}  // namespace ra::turn
