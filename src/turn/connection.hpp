#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/ssl.hpp>

#include "net/asio.hpp"
#include "turn/error.hpp"
#include "turn/frame.hpp"
#include "turn/stun.hpp"
#include "turn/url.hpp"
#include "util/tls_settings.hpp"

namespace ra::turn {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The link to one TURN server: a UDP socket of its own, or a TCP or TLS stream.
struct RelayConnection {
  RelayTransport transport = RelayTransport::Udp;
  Endpoint server;
  Endpoint local;  // the local socket address, the base of a relayed candidate

  // Frames that arrived while a transaction waited for its own answer, oldest first.
  std::vector<Bytes> backlog;

  std::optional<net::asio::ip::udp::socket> udp;
  std::optional<net::asio::ip::tcp::socket> tcp;
  std::unique_ptr<net::asio::ssl::context> tls_context;
  std::unique_ptr<net::asio::ssl::stream<net::asio::ip::tcp::socket>> tls;
  FrameBuffer buffer;

  bool is_stream() const { return transport != RelayTransport::Udp; }
};

inline constexpr std::size_t kBacklogLimit = 256;

// Opens the link for a relay URL whose host resolved to server. A UDP socket binds on
// local_host when the families match. TLS checks the certificate against the system
// roots and the URL host unless settings.insecure, then the pin if one is set.
net::awaitable<TurnResult<RelayConnection>> connect_relay(TurnUrl url, Endpoint server,
                                                          net::asio::ip::address local_host,
                                                          TlsSettings settings);

// One whole frame (a datagram over UDP), or none once the deadline passes. On a stream,
// bytes read so far stay buffered in the connection, so a cancelled or timed-out read
// loses nothing.
net::awaitable<TurnResult<std::optional<Bytes>>> read_frame(RelayConnection& connection,
                                                            Instant deadline);

// Sends one frame: a datagram to the server, or the whole frame on the stream.
net::awaitable<TurnStatus> write_frame(RelayConnection& connection, Bytes frame);

// "192.0.2.1:3478", "[2001:db8::1]:3478".
std::string endpoint_text(const Endpoint& endpoint);

}  // namespace ra::turn
