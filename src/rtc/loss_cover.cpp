#include "rtc/loss_cover.hpp"

#include <algorithm>
#include <cmath>

namespace ra::rtc {
namespace {

// How long what was sent counts: long enough to tell one chunk in a hundred from chance at a
// few hundred chunks a second, short enough to follow a path that changes.
constexpr double kMemorySeconds = 5;
// Fewer chunks sent again than this say nothing of the path.
constexpr double kFewestResent = 3;
constexpr double kLeastLossShare = 0.005;
// Copies go on this long after the loss last called for them: while they go, usrsctp sees
// only the losses of both copies, at one in a hundred a chunk in ten thousand, too few to
// tell the path's loss by. Every so long the path shows its loss again without them.
constexpr Duration kCoverFor = seconds(30);
// A round trip this far above the path's own is a queue, not the path.
constexpr double kQueueFactor = 1.25;
constexpr Duration kQueueSlack = milliseconds(5);
// A round trip from which a lost chunk at the start costs the viewer a wait it notices; below
// it the tail probe and fast retransmit repair a loss within a few tens of milliseconds.
constexpr Duration kLongPath = milliseconds(30);
// About 300 KB: the hello, the welcome's answer and the first pictures of a busy screen.
constexpr std::size_t kStartChunks = 256;

}  // namespace

void LossCover::start(std::optional<Duration> path_round_trip) {
  start_chunks_left_ = path_round_trip && *path_round_trip >= kLongPath ? kStartChunks : 0;
}

void LossCover::on_sent(Instant now, std::size_t fresh, std::size_t resent,
                        std::optional<Duration> smoothed, std::optional<Duration> least) {
  double age = std::chrono::duration<double>(now - counted_at_).count();
  double kept = age > 0 ? std::exp(-age / kMemorySeconds) : 1;
  fresh_ = fresh_ * kept + static_cast<double>(fresh);
  resent_ = resent_ * kept + static_cast<double>(resent);
  counted_at_ = now;
  start_chunks_left_ -= std::min(start_chunks_left_, fresh);
  if (resent == 0 || !smoothed || !least) return;
  auto queue_free = std::chrono::duration_cast<Duration>(*least * kQueueFactor) + kQueueSlack;
  if (*smoothed > queue_free) return;
  // While copies go, any chunk sent again was lost twice: the loss goes on.
  bool lossy = covering(now) ||
               (resent_ >= kFewestResent && resent_ >= kLeastLossShare * fresh_);
  if (lossy) until_ = now + kCoverFor;
}

}  // namespace ra::rtc
