/*
 * Checks that help_deadline falls two seconds before the ticket's expiry, but not before now and
 * not more than 298 s ahead, which is also the answer without an expiry.
 */
#include <gtest/gtest.h>

#include "help/deadline.hpp"

namespace ra {
namespace {

using std::chrono::seconds;

TEST(HelpDeadline, FollowsTheExpiry) {
  const auto now = std::chrono::steady_clock::time_point{} + seconds(5000);
  const std::int64_t unix_now = 1'700'000'000;
  struct Case {
    std::optional<std::int64_t> expires;
    std::int64_t unix_now;
    seconds after_now;
  };
  // An expiry 10 s ahead gives 10 - 2 = 8 s, and one 1 s ahead would give -1 and is held at 0. At
  // 299 s the result, 297, is still under the cap; at 300 s it meets it. Subtracting the clock
  // from INT64_MIN would overflow, yet the answer must be 0.
  const Case cases[] = {
      {std::nullopt, unix_now, seconds(298)},
      {unix_now + 10, unix_now, seconds(8)},
      {unix_now + 2, unix_now, seconds(0)},
      {unix_now + 3, unix_now, seconds(1)},
      {unix_now + 1, unix_now, seconds(0)},
      {unix_now, unix_now, seconds(0)},
      {unix_now - 60, unix_now, seconds(0)},
      {unix_now + 86400, unix_now, seconds(298)},
      {unix_now + 300, unix_now, seconds(298)},
      {unix_now + 299, unix_now, seconds(297)},
      {INT64_MIN, unix_now, seconds(0)},
      {INT64_MAX, unix_now, seconds(298)},
      // A wall clock before 1970 counts as 1970.
      {100, 0, seconds(98)},
      {100, -50, seconds(98)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expires.value_or(-1));
    HelpTicket ticket;
    ticket.expires = c.expires;
    EXPECT_EQ(help_deadline(ticket, now, c.unix_now), now + c.after_now);
  }
}

}  // namespace
}  // namespace ra
