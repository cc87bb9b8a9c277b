#pragma once

#include <cstddef>
#include <optional>

#include "rtc/time.hpp"

namespace ra::rtc {

// Random loss, for SCTP. usrsctp answers every loss as congestion and halves its window
// (Reno): at a few percent of loss that is not ours, as on poor Wi-Fi or a hotel network, the
// window stays at a few packets and pictures come at a fraction of what the path carries,
// where TCP, with its gentler answer and quicker repair, keeps several times the rate. So,
// once usrsctp has been sending at least one chunk in two hundred again while the round trip
// stays near the path's own, each data packet goes twice, one copy right after the other:
// a chunk is then lost only when both copies are, usrsctp sees the square of the loss, and its
// window grows to what the path carries. A round trip well above the path's own means a queue
// on it, whose losses are congestion that copies would only feed, so then nothing is copied.
// To the peer a copy is a duplicate, as networks make. While copies go, the losses they hide
// still show (CopyLosses) and keep them going, before usrsctp sees any.
//
// The first data of a long path goes twice whatever the loss: nothing has shown the loss yet,
// and there a chunk lost from the hello or the first pictures costs round trips a long path
// makes long, at the moment the viewer waits for its first picture.
class LossCover {
 public:
  // The round trip of the path beneath, as timed before any data (ICE), if it was.
  void start(std::optional<Duration> path_round_trip);
  // usrsctp sent a packet with `fresh` DATA chunks that go for the first time and `resent`
  // that go again for the first time; the round trips are the path's as timed lately.
  void on_sent(Instant now, std::size_t fresh, std::size_t resent,
               std::optional<Duration> smoothed, std::optional<Duration> least);
  // Of `copies` copied chunks the peer has acknowledged, `lost` reached it only once.
  void on_copies(Instant now, std::size_t copies, std::size_t lost,
                 std::optional<Duration> smoothed, std::optional<Duration> least);
  // Whether data packets go twice now.
  bool covering(Instant now) const { return now < until_ || start_chunks_left_ > 0; }

 private:
  void age(Instant now);
  // Whether a round trip this long says the path has no queue of ours.
  static bool queue_free(std::optional<Duration> smoothed, std::optional<Duration> least);
  // Chunks sent for the first time and again, both fading with age.
  double fresh_ = 0;
  double resent_ = 0;
  // Copied chunks acknowledged, and those of them that reached the peer once.
  double copies_ = 0;
  double copies_lost_ = 0;
  Instant counted_at_{};
  Instant until_{};
  // New chunks still to go twice from the start of a long path.
  std::size_t start_chunks_left_ = 0;
};

}  // namespace ra::rtc
