#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/asio.hpp"
#include "webrtc/endpoints.hpp"
#include "webrtc/peer_link.hpp"

namespace ra::webrtc {

enum class Resolve {
  Ipv4Only,    // STUN servers: the main socket is IPv4
  PreferIpv4,  // TURN servers: the first IPv4 address, else the first address
};

// None when the name gives no usable address.
net::awaitable<std::optional<udp::endpoint>> resolve_server(std::string host, std::uint16_t port,
                                                            Resolve rule);

// The local address the system would send from to reach `server`, found by connecting a
// UDP socket (which sends nothing). None on any failure or an unspecified answer.
std::optional<net::asio::ip::address> probe_local_ip(const net::executor& exec,
                                                     const udp::endpoint& server);

// The host IP for the peer: the first TURN or "stun:" server that resolves and probes, in
// list order; 127.0.0.1 when none does, so a machine without a network still answers.
net::awaitable<net::asio::ip::address> choose_host_ip(const std::vector<IceServer>& servers);

}  // namespace ra::webrtc
