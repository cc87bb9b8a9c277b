/*
 * Builds the ordered list of TURN servers to try for a relay. URLs are parsed and resolved one
 * after another, then duplicates are dropped and the rest sorted by transport. Resolving comes
 * first because duplicates are recognised by address, not by host name.
 */
#include "webrtc/relay_targets.hpp"

#include <algorithm>

#include "webrtc/host_address.hpp"

namespace ra::webrtc {
namespace {

int rank(turn::RelayTransport transport) {
  switch (transport) {
    case turn::RelayTransport::Udp:
      return 0;
    case turn::RelayTransport::Tcp:
      return 1;
    case turn::RelayTransport::Tls:
      return 2;
  }
  // Reached only by a value outside the three named transports, which then sorts last.
  return 3;
}

}  // namespace

std::vector<RelayTarget> order_relay_targets(std::vector<RelayTarget> targets) {
  std::vector<RelayTarget> kept;
  for (RelayTarget& target : targets) {
    // Two host names that resolve to the same address and port count as one server when the
    // transport matches; the earlier entry's name and credentials are kept.
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const RelayTarget& earlier) {
      return earlier.server == target.server && earlier.transport == target.transport;
    });
    if (!seen) kept.push_back(std::move(target));
  }
  // Stability keeps the list order within a transport: TLS a, UDP b, TCP c, UDP d becomes b, d, c,
  // a.
  std::stable_sort(kept.begin(), kept.end(), [](const RelayTarget& a, const RelayTarget& b) {
    return rank(a.transport) < rank(b.transport);
  });
  return kept;
}

net::awaitable<std::vector<RelayTarget>> relay_targets(const std::vector<IceServer>& servers,
                                                       TlsSettings tls) {
  std::vector<RelayTarget> targets;
  for (const IceServer& server : servers) {
    if (!server.username || !server.credential) continue;
    for (const std::string& text : server.urls) {
      auto url = turn::parse_turn_url(text);
      if (!url) continue;
      auto resolved = co_await resolve_server(url->host, url->port, Resolve::PreferIpv4);
      if (!resolved) continue;
      targets.push_back({url->transport, url->host, url->port, *resolved, *server.username,
                         *server.credential, tls});
    }
  }
  co_return order_relay_targets(std::move(targets));
}

}  // namespace ra::webrtc
