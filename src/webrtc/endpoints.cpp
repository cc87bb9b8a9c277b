/*
 * Converts endpoints between the Asio form used by sockets and the byte form used by the stack,
 * and formats them as text through the relay client's formatter.
 */
#include "webrtc/endpoints.hpp"

#include "turn/connection.hpp"

namespace ra::webrtc {

rtc::Endpoint to_rtc(const udp::endpoint& endpoint) {
  const auto& ip = endpoint.address();
  rtc::Endpoint out;
  out.port = endpoint.port();
  if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
    out.address = rtc::Address::v4(
        net::asio::ip::make_address_v4(net::asio::ip::v4_mapped, ip.to_v6()).to_bytes());
  } else if (ip.is_v4()) {
    out.address = rtc::Address::v4(ip.to_v4().to_bytes());
  } else {
    out.address = rtc::Address::v6(ip.to_v6().to_bytes());
  }
  return out;
}

udp::endpoint to_udp(const rtc::Endpoint& endpoint) {
  const rtc::Address& a = endpoint.address;
  if (a.is_v4()) {
    net::asio::ip::address_v4::bytes_type bytes;
    std::copy(a.data(), a.data() + 4, bytes.begin());
    return {net::asio::ip::address_v4(bytes), endpoint.port};
  }
  net::asio::ip::address_v6::bytes_type bytes;
  std::copy(a.data(), a.data() + 16, bytes.begin());
  return {net::asio::ip::address_v6(bytes), endpoint.port};
}

std::string endpoint_text(const udp::endpoint& endpoint) {
  return turn::endpoint_text(endpoint);
}

}  // namespace ra::webrtc
