#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/held_messages.hpp"

namespace ra::rtc {
namespace {

constexpr std::uint8_t kWhole = 0x03;
constexpr std::uint8_t kFirstPart = 0x02;
constexpr std::uint8_t kUnorderedWhole = 0x07;

Bytes data_chunk(std::uint32_t tsn, std::uint8_t flags, std::uint8_t payload,
                 std::uint16_t stream = 1, std::uint32_t ppid = 53) {
  Bytes c = {0, flags};
  put_u16(c, 17);
  put_u32(c, tsn);
  put_u16(c, stream);
  put_u16(c, 0);
  put_u32(c, ppid);
  c.push_back(payload);
  c.insert(c.end(), 3, 0);  // padding to four bytes
  return c;
}

Bytes forward_tsn(std::uint32_t to) {
  Bytes c = {192, 0};
  put_u16(c, 8);
  put_u32(c, to);
  return c;
}

Bytes packet(const std::vector<Bytes>& chunks) {
  Bytes p(12, 0);
  for (const Bytes& c : chunks) p.insert(p.end(), c.begin(), c.end());
  return p;
}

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
  truncated.resize(truncated.size() - 6);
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
