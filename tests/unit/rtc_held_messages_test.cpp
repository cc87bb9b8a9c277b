/*
 * Feeds packets to one HeldMessages and, after each, drains the messages it reports as whole but
 * waiting behind a missing TSN. As the queue is emptied at every step, an expected string names
 * only what that packet newly revealed. The steps must keep their order, since each builds on the
 * TSNs seen before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/held_messages.hpp"
#include "sctp_packets.hpp"

namespace ra::rtc {
namespace {

using namespace testing;

// The payload bytes of the messages reported as held, in order.
std::string held(HeldMessages& h) {
  std::string out;
  while (auto m = h.poll()) {
    EXPECT_EQ(m->stream, 1);
    EXPECT_EQ(m->ppid, 53u);
    out += static_cast<char>(m->bytes.at(0));
  }
  return out;
}

TEST(HeldMessages, ReportsWholeOrderedMessagesThatWaitBehindAGap) {
  struct Step {
    std::string what;
    Bytes packet;
    std::string held;
  };
  const std::uint32_t base = 0xFFFFFFFD;  // the count wraps on the way
  Bytes truncated = packet({data_chunk(base + 11, kWhole, 'l')});
  // TSN base + 10 never arrives, so an intact 'l' would be reported as held; the empty result
  // shows that the cut chunk is ignored.
  truncated.resize(truncated.size() - 6);
  // The wrap falls between 'c' at base + 2 (0xFFFFFFFF) and 'd' at base + 3 (0).
  const std::vector<Step> steps = {
      {"first DATA, in turn", packet({data_chunk(base, kWhole, 'a')}), ""},
      {"one missing before it", packet({data_chunk(base + 2, kWhole, 'c')}), "c"},
      {"a part of a larger message", packet({data_chunk(base + 3, kFirstPart, 'd')}), ""},
      {"unordered, delivered at once anyway", packet({data_chunk(base + 4, kUnorderedWhole, 'e')}),
       ""},
      {"again the one already reported", packet({data_chunk(base + 2, kWhole, 'c')}), ""},
      {"the gap fills", packet({data_chunk(base + 1, kWhole, 'b')}), ""},
      {"after the gap, in turn", packet({data_chunk(base + 5, kWhole, 'f')}), ""},
      {"two in one packet behind a new gap",
       packet({data_chunk(base + 7, kWhole, 'h'), data_chunk(base + 8, kWhole, 'i')}), "hi"},
      {"the peer skips the missing one", packet({forward_tsn(base + 6)}), ""},
      {"in turn after the skip", packet({data_chunk(base + 9, kWhole, 'j')}), ""},
      {"a chunk longer than its packet", truncated, ""},
  };
  HeldMessages h;
  for (const Step& step : steps) {
    h.on_packet(step.packet);
    EXPECT_EQ(held(h), step.held) << step.what;
  }
}

}  // namespace
}  // namespace ra::rtc
