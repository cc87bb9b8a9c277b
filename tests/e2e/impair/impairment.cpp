/*
 * Simulates one direction of a bad link on times passed in by the caller. An impaired frame is
 * checked against the cut, may be lost, gets a release time from the token bucket, then delay and
 * jitter, and waits in a map sorted by due time and order number until it is taken. Times should
 * not run backwards between calls, as the bucket, the last due time and the held frame carry over
 * from one frame to the next.
 */
#include "impairment.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace impair {

namespace {

// The whole text must be a number: "5ms" stops early and is refused, and so are "nan" and "inf",
// which from_chars itself accepts.
std::optional<double> number(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> apply(Settings& s, std::string_view key, double value) {
  constexpr double max_ms = 3'600'000;
  if (key == "loss" || key == "reorder" || key == "duplicate") {
    if (value > 1) return "a probability is at most 1";
    (key == "loss" ? s.loss : key == "reorder" ? s.reorder : s.duplicate) = value;
  } else if (key == "delay" || key == "jitter") {
    if (value > max_ms) return "a time is at most an hour";
    auto ms = std::chrono::duration<double, std::milli>(value);
    (key == "delay" ? s.delay : s.jitter) = std::chrono::duration_cast<Duration>(ms);
  } else if (key == "rate") {
    s.rate = value;
  } else if (key == "burst") {
    s.burst = value;
  } else if (key == "queue") {
    s.queue = value;
  } else if (key == "tcp") {
    if (value != 0 && value != 1) return "tcp is 0 or 1";
    s.tcp = value == 1;
  } else {
    return "unknown setting " + std::string(key);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> apply_words(std::string_view words, Settings& ab, Settings& ba) {
  // Words are applied to copies, written back only after the last one, so a bad word late in the
  // line does no harm.
  Settings new_ab = ab;
  Settings new_ba = ba;
  while (!words.empty()) {
    std::size_t start = words.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    words.remove_prefix(start);
    std::string_view word = words.substr(0, words.find(' '));
    words.remove_prefix(word.size());

    std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) return "expected key=value, not " + std::string(word);
    std::string_view key = word.substr(0, equals);
    std::optional<double> value = number(word.substr(equals + 1));
    if (!value) return "not a number >= 0 in " + std::string(word);
    bool to_ab = true;
    bool to_ba = true;
    if (key.starts_with("ab.") || key.starts_with("ba.")) {
      to_ab = key[0] == 'a';
      to_ba = !to_ab;
      key.remove_prefix(3);
    }
    for (auto [wanted, settings] : {std::pair{to_ab, &new_ab}, std::pair{to_ba, &new_ba}}) {
      if (!wanted) continue;
      if (auto error = apply(*settings, key, *value)) return error;
    }
  }
  ab = new_ab;
  ba = new_ba;
  return std::nullopt;
}

Kind classify(std::span<const std::uint8_t> frame) {
  constexpr std::size_t ethernet = 14;
  if (frame.size() < ethernet) return Kind::other;
  unsigned type = frame[12] << 8 | frame[13];
  if (type == 0x86dd) return Kind::ip;
  if (type != 0x0800) return Kind::other;
  // Every fragment of a datagram carries its protocol, so fragments are impaired alike.
  constexpr std::size_t protocol = ethernet + 9;
  // Too short to hold the protocol byte at offset 23, but the type already says IP, so a cut still
  // drops it.
  if (frame.size() <= protocol) return Kind::ip;
  if (frame[protocol] == 17) return Kind::udp;
  return frame[protocol] == 6 ? Kind::tcp : Kind::ip;
}

Link::Link(std::uint64_t seed, Settings settings) : settings_(settings), random_(seed) {}

void Link::offer(Time now, Frame frame, Kind kind) {
  // Done first, so a held frame whose time has run out leaves at its own time and not behind this
  // one.
  expire_held(now);
  if (kind == Kind::other) return schedule(now, std::move(frame), kind);
  if (cut_at(now)) {
    ++counters_.cut;
    return;
  }
  if (kind == Kind::ip || (kind == Kind::tcp && !settings_.tcp)) {
    return schedule(now, std::move(frame), kind);
  }

  // Every frame takes all four draws, so changing one setting leaves the others' decisions as
  // they were for the same seed.
  std::uniform_real_distribution<double> uniform(0, 1);
  double lose = uniform(random_);
  double twice = uniform(random_);
  double hold = uniform(random_);
  double spread = uniform(random_) * 2 - 1;

  // Loss comes before the rate cap, so a lost frame uses up no tokens and no queue space.
  if (lose < settings_.loss) {
    ++counters_.lost;
    return;
  }
  std::optional<Time> released = rate_release(now, frame.size());
  if (!released) {
    ++counters_.overflow;
    return;
  }
  // With a delay of 50 ms, a jitter of 20 ms and a spread of -0.5, the frame is due 40 ms after
  // its release.
  auto jitter = std::chrono::duration_cast<Duration>(settings_.jitter * spread);
  // Jitter varies the delay but keeps the order: reordering is a setting of its own.
  Time due = std::max({*released + settings_.delay + jitter, *released, last_due_});
  last_due_ = due;
  bool copy = twice < settings_.duplicate;
  if (copy) ++counters_.duplicated;

  // The newcomer goes first and the held frame right behind it at the same due time, with the
  // order number breaking the tie. The newcomer is not held itself, whatever its draw.
  if (held_) {
    schedule(due, std::move(frame), kind, copy);
    // A held TCP frame is queued as udp too, which changes nothing: from here on only Kind::other
    // is told apart.
    schedule(due, std::move(held_->frame), Kind::udp, held_->twice);
    held_.reset();
  } else if (hold < settings_.reorder) {
    ++counters_.held;
    held_ = Held{std::move(frame), copy, due};
  } else {
    schedule(due, std::move(frame), kind, copy);
  }
}

std::vector<Frame> Link::take_due(Time now) {
  expire_held(now);
  std::vector<Frame> out;
  while (!queue_.empty() && queue_.begin()->first.first <= now) {
    auto node = queue_.extract(queue_.begin());
    // The cut is checked at the frame's due time, not at the time it is taken.
    if (node.mapped().kind != Kind::other && cut_at(node.key().first)) {
      ++counters_.cut;
    } else {
      ++counters_.sent;
      out.push_back(std::move(node.mapped().frame));
    }
  }
  return out;
}

std::optional<Time> Link::next_due() const {
  std::optional<Time> next;
  if (!queue_.empty()) next = queue_.begin()->first.first;
  if (held_) next = std::min(next.value_or(Time::max()), held_->due + hold_limit);
  return next;
}

void Link::cut(Time now, Time until) {
  cut_from_ = now;
  cut_until_ = until;
}

void Link::restore() {
  cut_from_ = Time::max();
  cut_until_ = Time::max();
}

std::optional<Time> Link::rate_release(Time now, std::size_t bytes) {
  if (settings_.rate <= 0) return now;
  while (!waiting_.empty() && waiting_.front().first <= now) {
    waiting_bytes_ -= waiting_.front().second;
    waiting_.pop_front();
  }
  // The bucket fills from where the last frame left it, from the moment that frame left.
  Time start = std::max(now, tokens_at_);
  std::chrono::duration<double> filling = start - tokens_at_;
  // At 10000 bytes/s with an empty bucket, a 1000-byte frame misses 1000 tokens and leaves 100 ms
  // after start.
  double tokens = std::min(settings_.burst, tokens_ + filling.count() * settings_.rate);
  double missing = static_cast<double>(bytes) - tokens;
  Time release = start;
  if (missing > 0) {
    release += std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(missing / settings_.rate));
  }
  if (release > now) {
    // Refused before the bucket is touched, so a dropped frame does not delay the ones after it.
    if (static_cast<double>(waiting_bytes_ + bytes) > settings_.queue) return std::nullopt;
    waiting_.emplace_back(release, bytes);
    waiting_bytes_ += bytes;
  }
  // A frame that had to wait leaves the bucket empty; one that did not leaves its surplus.
  tokens_ = std::max(0.0, -missing);
  tokens_at_ = release;
  return release;
}

void Link::schedule(Time due, Frame frame, Kind kind, bool twice) {
  if (twice) queue_.emplace(std::pair{due, order_++}, Queued{frame, kind});
  queue_.emplace(std::pair{due, order_++}, Queued{std::move(frame), kind});
}

void Link::expire_held(Time now) {
  if (held_ && held_->due + hold_limit <= now) {
    // Scheduled for the moment the limit ran out, not for now, so a late call does not shift it.
    schedule(held_->due + hold_limit, std::move(held_->frame), Kind::udp, held_->twice);
    held_.reset();
  }
}

}  // namespace impair
