#pragma once

#include <chrono>

namespace ra::rtc {

// The stack has no clock: every input carries the caller's monotonic instant, so tests can run
// it on virtual time.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace ra::rtc
