// How one direction of the impaired link treats the frames that cross it. There are no sockets
// and no clock here: frames are offered with the time they arrived and taken once due, so tests
// drive it on made-up time, and one seed per direction makes a run repeatable.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace impair {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Duration = Clock::duration;
using Frame = std::vector<std::uint8_t>;

struct Settings {
  double loss = 0;       // probability that a frame is dropped
  Duration delay{};      // added to every frame
  Duration jitter{};     // the delay varies uniformly by up to this much either way
  double reorder = 0;    // probability that a frame is held back behind the next one
  double duplicate = 0;  // probability that a frame is sent twice
  double rate = 0;       // bytes per second; 0 is no cap
  double burst = 16384;  // bytes the rate cap lets through at once after a quiet spell
  double queue = 65536;  // bytes waiting for the rate cap; a frame that does not fit is dropped
  bool tcp = false;      // TCP is impaired like UDP (else it passes untouched but for cuts)
};

// Reads "key=value" words into the settings of the two directions: a bare key sets both, and
// "ab.key" or "ba.key" one of them; "tcp" takes 0 or 1. Either every word applies or none does;
// the answer is the reason for refusing, or nothing.
std::optional<std::string> apply_words(std::string_view words, Settings& ab, Settings& ba);

// IPv4 UDP is impaired, and IPv4 TCP where the setting asks for it; the rest of IP passes
// untouched except that a cut drops it too. Everything else (ARP above all) always passes, so
// that neighbour entries survive a cut and the path works again the moment it is restored.
enum class Kind { udp, tcp, ip, other };
Kind classify(std::span<const std::uint8_t> ethernet_frame);

struct Counters {
  std::uint64_t sent = 0;        // frames handed out, copies included
  std::uint64_t lost = 0;        // dropped by the loss setting
  std::uint64_t overflow = 0;    // dropped at the tail of the rate cap's queue
  std::uint64_t cut = 0;         // dropped because the path was cut
  std::uint64_t duplicated = 0;  // frames sent twice
  std::uint64_t held = 0;        // frames held back to go behind a later one
};

class Link {
 public:
  Link(std::uint64_t seed, Settings settings);

  void set(const Settings& settings) { settings_ = settings; }
  const Settings& settings() const { return settings_; }
  const Counters& counters() const { return counters_; }

  void offer(Time now, Frame frame, Kind kind);
  // The frames due by `now`, in the order they leave.
  std::vector<Frame> take_due(Time now);
  std::optional<Time> next_due() const;

  // Drops every IP frame from `now` until `until` (Time::max() for good), also those already on
  // their way, until restored.
  void cut(Time now, Time until);
  void restore();

  // A held frame that nothing overtakes leaves this long after it was due.
  static constexpr Duration hold_limit = std::chrono::milliseconds(50);

 private:
  struct Queued {
    Frame frame;
    Kind kind;
  };
  struct Held {
    Frame frame;
    bool twice;
    Time due;
  };

  bool cut_at(Time t) const { return cut_from_ <= t && t < cut_until_; }
  std::optional<Time> rate_release(Time now, std::size_t bytes);
  void schedule(Time due, Frame frame, Kind kind, bool twice = false);
  void expire_held(Time now);

  Settings settings_;
  std::mt19937_64 random_;
  Counters counters_;
  std::map<std::pair<Time, std::uint64_t>, Queued> queue_;
  std::uint64_t order_ = 0;
  std::optional<Held> held_;
  Time last_due_{};
  Time cut_from_ = Time::max();
  Time cut_until_ = Time::max();
  // The rate cap's token bucket as it stands once the last accepted frame has left it (full to
  // begin with: the first use clamps this to the burst), and the frames still waiting in it
  // (when each leaves, and its size).
  double tokens_ = std::numeric_limits<double>::infinity();
  Time tokens_at_{};
  std::deque<std::pair<Time, std::size_t>> waiting_;
  std::size_t waiting_bytes_ = 0;
};

}  // namespace impair
