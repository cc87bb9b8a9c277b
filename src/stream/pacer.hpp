#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "protocol/messages.hpp"

namespace ra {

using Instant = std::chrono::steady_clock::time_point;

// Pictures sent and not yet acknowledged by the viewer, at most.
inline constexpr std::size_t pictures_in_flight = 2;

// The welcome's "fps": 0 gives 15, otherwise at most 60.
std::uint32_t picture_rate(std::uint32_t welcome_fps);
// The welcome's "quality": 0 gives 75, otherwise at most 95.
std::uint32_t jpeg_quality(std::uint32_t welcome_quality);

// The sequence number after this one; 0 is never used.
std::uint32_t next_picture_sequence(std::uint32_t sequence);

// What the pacer needs to know about an encoded picture.
struct OfferedPicture {
  Instant captured;
  double encode_ms = 0;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t jpeg_size = 0;
};

struct PacerDecision {
  enum class Action { Send, AnnounceGeometryAndSend, Skip };
  enum class SkipReason { Paused, WindowFull, TooSoon, Unchanged };

  Action action = Action::Skip;
  std::uint32_t sequence = 0;  // Send and AnnounceGeometryAndSend
  std::uint32_t width = 0;     // AnnounceGeometryAndSend
  std::uint32_t height = 0;
  SkipReason reason = SkipReason::Paused;  // Skip

  bool sends() const { return action != Action::Skip; }
  bool operator==(const PacerDecision&) const = default;
};

// Decides which pictures go to the viewer: at most two unacknowledged, never faster
// than the current rate, never the same screen twice. The rate halves every two
// seconds without an acknowledgement, down to one per second. Time is passed in.
class Pacer {
 public:
  Pacer(std::uint32_t welcome_fps, Instant now);

  PacerDecision offer(const OfferedPicture& picture, Instant now);
  void acknowledge(std::uint32_t sequence, Instant now);
  void pause() { paused_ = true; }
  void resume(Instant now);
  // The statistics since the last snapshot; the window then starts again at now.
  StreamStats snapshot(std::uint64_t queue_length, Instant now);
  // The next picture is announced with its geometry, even at the size already announced:
  // the viewer is about to be shown another monitor.
  void announce_geometry_again();
  // Starts a new statistics window at now, forgetting the one that ran.
  void start_window(Instant now);

  std::uint32_t target_rate() const { return target_rate_; }
  std::uint32_t current_rate() const { return current_rate_; }
  bool paused() const { return paused_; }
  std::size_t in_flight() const { return in_flight_.size(); }

 private:
  struct Geometry {
    std::uint32_t width;
    std::uint32_t height;
  };

  std::uint32_t target_rate_;
  std::uint32_t current_rate_;
  bool paused_ = false;
  std::deque<std::uint32_t> in_flight_;
  std::uint32_t next_sequence_ = 1;
  std::uint32_t last_sequence_ = 0;
  std::optional<Instant> last_sent_;
  std::optional<std::uint64_t> last_fingerprint_;
  std::optional<Geometry> geometry_;
  Instant backoff_since_;
  std::optional<Instant> last_capture_;

  Instant window_start_;
  std::uint64_t window_pictures_ = 0;
  std::uint64_t window_bytes_ = 0;
  double interval_sum_ms_ = 0;
  std::uint64_t interval_count_ = 0;
  double encode_sum_ms_ = 0;
};

}  // namespace ra
