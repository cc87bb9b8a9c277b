/*
 * Replays packets through one CopyLosses and checks, at each SACK, how many copied chunks it
 * settles and how many of those reached the peer only once. The tracker lives through all steps of
 * a run, so each expected figure depends on the steps before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtc/copy_losses.hpp"
#include "sctp_packets.hpp"

namespace ra::rtc {
namespace {

using namespace testing;

struct Step {
  std::string what;
  // A packet of ours that went twice, else one from the peer.
  bool copied;
  Bytes packet;
  std::size_t copies = 0;
  std::size_t lost = 0;
};

void run(const std::vector<Step>& steps) {
  CopyLosses losses;
  for (const Step& s : steps) {
    if (s.copied) {
      losses.on_copied(s.packet);
      continue;
    }
    CopyLosses::Seen seen = losses.on_received(s.packet);
    EXPECT_EQ(seen.copies, s.copies) << s.what;
    EXPECT_EQ(seen.lost, s.lost) << s.what;
  }
}

TEST(CopyLosses, ACopiedChunkTheFollowingSacksDoNotReportTwiceWasLostOnce) {
  const std::uint32_t b = 0xFFFFFFFE;  // the count wraps on the way
  Bytes overcounted = packet({sack_chunk(b + 5, {}, {b + 5})});
  // Byte 15 of the SACK, after the 12-byte common header, is the low byte of its duplicate count:
  // it now claims two duplicates while the chunk holds one.
  overcounted[12 + 15] = 2;
  // The first SACK covers b and b + 1 but reports only b twice, so the next one settles 2 copies
  // with 1 lost; b + 1 counts once although it was copied in two packets.
  run({
      {"two chunks in one packet", true, packet({data_chunk(b), data_chunk(b + 1)})},
      {"one more", true, packet({data_chunk(b + 2)})},
      {"usrsctp resends one of them, copied again", true, packet({data_chunk(b + 1)})},
      {"the first SACK, before any has had a later one", false,
       packet({sack_chunk(b + 1, {}, {b})})},
      {"a later SACK settles what the last one covered", false,
       packet({sack_chunk(b + 2, {}, {b + 2})}), 2, 1},
      {"then the rest", false, packet({sack_chunk(b + 2)}), 1, 0},
      {"a chunk acknowledged beyond a gap waits for the cumulative TSN", true,
       packet({data_chunk(b + 3), data_chunk(b + 4)})},
      {"its duplicate comes with the gap", false, packet({sack_chunk(b + 2, {{2, 2}}, {b + 4})})},
      {"the gap fills; only the cumulative TSN of the last SACK counts", false,
       packet({sack_chunk(b + 4)})},
      {"the hole's chunk reached the peer once", false, packet({sack_chunk(b + 4)}), 2, 1},
      {"another", true, packet({data_chunk(b + 5)})},
      {"a SACK that counts more duplicates than it holds", false, overcounted},
      {"the one it holds counts", false, packet({sack_chunk(b + 5)}), 1, 0},
  });
}

TEST(CopyLosses, APeerThatNeverReportsDuplicatesShowsNoLoss) {
  // Lost stays 0 although neither chunk is reported twice: this peer has not reported a single
  // duplicate, so its silence is not taken for loss.
  run({
      {"copied", true, packet({data_chunk(7), data_chunk(8)})},
      {"acknowledged", false, packet({sack_chunk(8)})},
      {"settled", false, packet({sack_chunk(8)}), 2, 0},
  });
}

}  // namespace
}  // namespace ra::rtc
