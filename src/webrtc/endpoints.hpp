#pragma once

#include <string>

#include "net/asio.hpp"
#include "rtc/address.hpp"

namespace ra::webrtc {

using udp = net::asio::ip::udp;

// The stack keeps addresses as bytes; sockets and the relay client speak Asio.
rtc::Endpoint to_rtc(const udp::endpoint& endpoint);
udp::endpoint to_udp(const rtc::Endpoint& endpoint);

// "192.0.2.1:3478", "[2001:db8::1]:3478".
std::string endpoint_text(const udp::endpoint& endpoint);

}  // namespace ra::webrtc
