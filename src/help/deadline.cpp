#include "help/deadline.hpp"

#include <algorithm>

namespace ra {

std::chrono::steady_clock::time_point help_deadline(const HelpTicket& ticket,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::int64_t unix_now) {
  using std::chrono::seconds;
  if (!ticket.expires) return now + seconds(298);
  unix_now = std::max<std::int64_t>(unix_now, 0);
  // Compared before subtracting: an expiry far in the past must not overflow.
  std::int64_t left =
      *ticket.expires <= unix_now ? 0 : std::min<std::int64_t>(*ticket.expires - unix_now, 300);
  if (left < 2) return now;
  return now + seconds(left - 2);
}

}  // namespace ra
