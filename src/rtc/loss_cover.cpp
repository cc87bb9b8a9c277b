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
// Copies go on this long after the loss last called for them, as shown by the chunks that
// reached the peer once or usrsctp sent again.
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

void LossCover::age(Instant now) {
  double age = std::chrono::duration<double>(now - counted_at_).count();
  double kept = age > 0 ? std::exp(-age / kMemorySeconds) : 1;
  fresh_ *= kept;
  resent_ *= kept;
  copies_ *= kept;
  copies_lost_ *= kept;
  counted_at_ = now;
}

bool LossCover::queue_free(std::optional<Duration> smoothed, std::optional<Duration> least) {
  if (!smoothed || !least) return false;
  return *smoothed <= std::chrono::duration_cast<Duration>(*least * kQueueFactor) + kQueueSlack;
}

void LossCover::on_sent(Instant now, std::size_t fresh, std::size_t resent,
                        std::optional<Duration> smoothed, std::optional<Duration> least) {
  age(now);
  fresh_ += static_cast<double>(fresh);
  resent_ += static_cast<double>(resent);
  start_chunks_left_ -= std::min(start_chunks_left_, fresh);
  if (resent == 0 || !queue_free(smoothed, least)) return;
  // While copies go, any chunk sent again was lost twice: the loss goes on.
  bool lossy = covering(now) ||
               (resent_ >= kFewestResent && resent_ >= kLeastLossShare * fresh_);
  if (lossy) until_ = now + kCoverFor;
}

void LossCover::on_copies(Instant now, std::size_t copies, std::size_t lost,
                          std::optional<Duration> smoothed, std::optional<Duration> least) {
  // Most packets from the peer settle no copy; the counts fade the same when aged later.
  if (copies == 0) return;
  age(now);
  copies_ += static_cast<double>(copies);
  copies_lost_ += static_cast<double>(lost);
  if (lost == 0 || !queue_free(smoothed, least)) return;
  // Either copy of a chunk may be lost: a copied chunk shows the path's loss twice over.
  if (copies_lost_ >= kFewestResent && copies_lost_ >= 2 * kLeastLossShare * copies_) {
    until_ = now + kCoverFor;
  }
}

}  // namespace ra::rtc
