#include <mswsock.h>
#include <winsock2.h>

#include "webrtc/main_socket.hpp"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace ra::webrtc {

void ignore_unreachable_reports(udp::socket& socket) {
  BOOL report = FALSE;
  DWORD returned = 0;
  // Failure leaves the default; the session still runs while every candidate answers.
  WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned,
           nullptr, nullptr);
}

}  // namespace ra::webrtc
