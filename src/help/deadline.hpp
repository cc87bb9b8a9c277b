#pragma once

#include <chrono>
#include <cstdint>

#include "switch/ticket.hpp"

namespace ra {

// When waiting for the House stops being worth it: shortly before the code expires, and
// never more than about five minutes away. now is the monotonic clock, unix_now the
// wall clock in whole seconds since 1970 (0 when the clock is earlier).
std::chrono::steady_clock::time_point help_deadline(const HelpTicket& ticket,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::int64_t unix_now);

}  // namespace ra
