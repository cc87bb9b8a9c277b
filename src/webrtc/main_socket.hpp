#pragma once

#include "webrtc/endpoints.hpp"

namespace ra::webrtc {

// Readies the peer's main socket. Sends are made without waiting: a datagram that finds
// the socket buffer full is dropped like one lost on the way, which ICE and SCTP repair.
void prepare_main_socket(udp::socket& socket);

// Windows reports an ICMP "port unreachable" for an earlier send as a failed receive on
// an unconnected UDP socket; one viewer candidate that is not listening would then end
// the whole peer. Elsewhere there is nothing to do.
void ignore_unreachable_reports(udp::socket& socket);

}  // namespace ra::webrtc
