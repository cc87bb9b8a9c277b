#include "webrtc/main_socket.hpp"

namespace ra::webrtc {

// Linux reports ICMP errors only on connected UDP sockets.
void ignore_unreachable_reports(udp::socket&) {}

}  // namespace ra::webrtc
