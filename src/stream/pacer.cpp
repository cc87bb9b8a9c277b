/*
 * Turns each offered picture into a send or skip decision through gates in a fixed order: pause,
 * in-flight window, rate, then unchanged content. A send joins the in-flight queue, and an
 * acknowledgement drains that queue and restores the full rate. The same object sums up figures
 * for the statistics until a snapshot reads and clears them.
 */
#include "stream/pacer.hpp"

#include <algorithm>

namespace ra {
namespace {

using Skip = PacerDecision::SkipReason;

PacerDecision skip(Skip reason) {
  PacerDecision decision;
  decision.reason = reason;
  return decision;
}

}  // namespace

std::uint32_t picture_rate(std::uint32_t welcome_fps) {
  return welcome_fps == 0 ? 15 : std::min<std::uint32_t>(welcome_fps, 60);
}

std::uint32_t jpeg_quality(std::uint32_t welcome_quality) {
  return welcome_quality == 0 ? 75 : std::min<std::uint32_t>(welcome_quality, 95);
}

std::uint32_t next_picture_sequence(std::uint32_t sequence) {
  return sequence == UINT32_MAX ? 1 : sequence + 1;
}

Pacer::Pacer(std::uint32_t welcome_fps, Instant now)
    : target_rate_(picture_rate(welcome_fps)),
      current_rate_(target_rate_),
      backoff_since_(now),
      window_start_(now) {}

PacerDecision Pacer::offer(const OfferedPicture& picture, Instant now) {
  using namespace std::chrono;
  if (paused_) return skip(Skip::Paused);

  // Runs before the window check, so the rate falls even while a full window blocks sending. One
  // call halves at most once, however long the silence: 15 goes to 7, 3, then 1.
  if (now - backoff_since_ >= seconds(2)) {
    current_rate_ = std::max<std::uint32_t>(current_rate_ / 2, 1);
    backoff_since_ = now;
  }

  // Measured ahead of the remaining gates, so pictures skipped by them count too. The resulting
  // capture_ms is the mean time between captures, not the cost of one.
  if (last_capture_) {
    const double interval = duration<double, std::milli>(picture.captured - *last_capture_).count();
    interval_sum_ms_ += std::max(interval, 0.0);
    ++interval_count_;
  }
  last_capture_ = picture.captured;

  if (in_flight_.size() >= pictures_in_flight) return skip(Skip::WindowFull);
  // Multiplying the elapsed time by the rate avoids dividing: at 15 per second, 66 ms gives 990 ms
  // and is too soon, while 67 ms gives 1005 ms and passes.
  if (last_sent_ && (now - *last_sent_) * current_rate_ < seconds(1)) return skip(Skip::TooSoon);

  const bool same_geometry =
      geometry_ && geometry_->width == picture.width && geometry_->height == picture.height;
  if (same_geometry && last_fingerprint_ == picture.fingerprint) return skip(Skip::Unchanged);

  // From here the picture counts as sent. The skips above use up no sequence number and leave the
  // fingerprint alone, so a changed screen that was skipped can still go out when offered again.
  PacerDecision decision;
  decision.sequence = next_sequence_;
  next_sequence_ = next_picture_sequence(next_sequence_);
  last_sequence_ = decision.sequence;
  last_sent_ = now;
  last_fingerprint_ = picture.fingerprint;
  in_flight_.push_back(decision.sequence);
  encode_sum_ms_ += picture.encode_ms;
  ++window_pictures_;
  window_bytes_ += picture.jpeg_size;

  if (same_geometry) {
    decision.action = PacerDecision::Action::Send;
  } else {
    geometry_ = Geometry{picture.width, picture.height};
    decision.action = PacerDecision::Action::AnnounceGeometryAndSend;
    decision.width = picture.width;
    decision.height = picture.height;
  }
  return decision;
}

// Acknowledgements are cumulative: with 4 and 5 in flight, 5 clears both and 4 leaves 5 waiting.
// Even one that clears nothing restarts the backoff clock.
void Pacer::acknowledge(std::uint32_t sequence, Instant now) {
  while (!in_flight_.empty() && in_flight_.front() <= sequence) in_flight_.pop_front();
  backoff_since_ = now;
  current_rate_ = target_rate_;
}

// Forgets what was in flight, so acknowledgements that never came cannot keep the window full, and
// lets the next picture go without waiting for the rate. Geometry and fingerprint stay, so an
// unchanged screen is still skipped.
void Pacer::resume(Instant now) {
  paused_ = false;
  in_flight_.clear();
  last_sent_.reset();
  backoff_since_ = now;
  current_rate_ = target_rate_;
}

// A window of no length leaves fps and kbps at their defaults instead of dividing by zero. For
// example, 250000 bytes over 5 seconds is 400 kbps.
StreamStats Pacer::snapshot(std::uint64_t queue_length, Instant now) {
  const double seconds = std::chrono::duration<double>(now - window_start_).count();
  StreamStats stats;
  if (seconds > 0) {
    stats.fps = static_cast<double>(window_pictures_) / seconds;
    stats.kbps = static_cast<double>(window_bytes_) * 8 / seconds / 1000;
  }
  if (interval_count_ > 0) stats.capture_ms = interval_sum_ms_ / interval_count_;
  if (window_pictures_ > 0) stats.encode_ms = encode_sum_ms_ / window_pictures_;
  stats.queue = queue_length;
  stats.seq = last_sequence_;
  start_window(now);
  return stats;
}

void Pacer::announce_geometry_again() {
  geometry_.reset();
  last_fingerprint_.reset();
}

void Pacer::start_window(Instant now) {
  window_start_ = now;
  window_pictures_ = 0;
  window_bytes_ = 0;
  interval_sum_ms_ = 0;
  interval_count_ = 0;
  encode_sum_ms_ = 0;
}

}  // namespace ra
