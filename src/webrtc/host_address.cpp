/*
 * Picks the local IP address a peer offers as its host address. Server URLs are tried in list
 * order: each is parsed as TURN or else STUN, resolved, and used to ask the system which local
 * address routes to it. The first address found ends the search, and every failure just moves on
 * to the next URL.
 */
#include "webrtc/host_address.hpp"

#include "turn/url.hpp"
#include "webrtc/stun_url.hpp"

namespace ra::webrtc {

namespace asio = net::asio;

net::awaitable<std::optional<udp::endpoint>> resolve_server(std::string host, std::uint16_t port,
                                                            Resolve rule) {
  udp::resolver resolver(co_await asio::this_coro::executor);
  std::string service = std::to_string(port);
  auto [ec, results] = co_await resolver.async_resolve(host, service, net::use_tuple);
  if (ec) co_return std::nullopt;
  std::optional<udp::endpoint> first;
  for (const auto& entry : results) {
    udp::endpoint e = entry.endpoint();
    if (e.address().is_v4()) co_return e;
    if (!first) first = e;
  }
  if (rule == Resolve::Ipv4Only) co_return std::nullopt;
  co_return first;
}

std::optional<asio::ip::address> probe_local_ip(const net::executor& exec,
                                                const udp::endpoint& server) {
  udp::socket probe(exec);
  net::error_code ec;
  probe.open(udp::v4(), ec);
  // Port 0 lets the system pick a free port, so the probe cannot clash with a socket already
  // bound. Each step runs only if the one before it succeeded.
  if (!ec) probe.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (!ec) probe.connect(server, ec);
  if (ec) return std::nullopt;
  auto local = probe.local_endpoint(ec);
  if (ec || local.address().is_unspecified()) return std::nullopt;
  return local.address();
}

net::awaitable<asio::ip::address> choose_host_ip(const std::vector<IceServer>& servers) {
  auto exec = co_await asio::this_coro::executor;
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) {
      std::optional<udp::endpoint> resolved;
      if (auto turn_url = turn::parse_turn_url(url)) {
        resolved = co_await resolve_server(turn_url->host, turn_url->port, Resolve::PreferIpv4);
      } else if (auto stun = stun_host_port(url)) {
        resolved = co_await resolve_server(stun->host, stun->port, Resolve::Ipv4Only);
      }
      if (!resolved) continue;
      if (auto ip = probe_local_ip(exec, *resolved)) co_return *ip;
    }
  }
  co_return asio::ip::address_v4::loopback();
}

}  // namespace ra::webrtc
