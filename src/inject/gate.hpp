#pragma once

#include <chrono>
#include <optional>

namespace ra {

using Instant = std::chrono::steady_clock::time_point;

// When the local person last used a physical keyboard or pointer. Input this program
// injects for the viewer must never count, or the viewer would lock itself out.
class LastInputSource {
 public:
  virtual ~LastInputSource() = default;
  // Nothing when it is not known (no local input seen yet, or the source failed).
  virtual std::optional<Instant> last_local_input() = 0;
};

// Is the local person using the mouse or keyboard right now? While they are, the
// viewer's input is held back so the two never fight over the pointer.
class LocalInputGate {
 public:
  static constexpr std::chrono::milliseconds recheck_interval{250};
  static constexpr std::chrono::milliseconds active_window{500};

  explicit LocalInputGate(LastInputSource& source) : source_(source) {}

  bool is_local_active(Instant now);

 private:
  LastInputSource& source_;
  std::optional<Instant> asked_at_;
  std::optional<Instant> last_input_;
};

}  // namespace ra
