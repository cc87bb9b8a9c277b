#include "webrtc/main_socket.hpp"

namespace ra::webrtc {

void prepare_main_socket(udp::socket& socket) {
  net::error_code ignored;
  socket.non_blocking(true, ignored);
  // A picture leaves as a burst of SCTP packets; the default buffers hold only a few.
  constexpr int kBuffer = 1 << 20;
  socket.set_option(net::asio::socket_base::send_buffer_size(kBuffer), ignored);
  socket.set_option(net::asio::socket_base::receive_buffer_size(kBuffer), ignored);
  ignore_unreachable_reports(socket);
}

}  // namespace ra::webrtc
