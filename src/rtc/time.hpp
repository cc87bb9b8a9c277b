#pragma once

#include <chrono>

namespace ra::rtc {

// The stack has no clock: every input carries the caller's monotonic instant, so tests can run
// it on virtual time. SCTP's timers follow it too, but usrsctp also reads the wall clock to time
// round trips and choose what to retransmit (see sctp.cpp), so where SCTP must recover from
// loss the instants have to move with the real clock.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace ra::rtc
