#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "inject/input_record.hpp"
#include "inject/keys.hpp"
#include "inject/screen.hpp"
#include "protocol/records.hpp"

namespace ra {

// The low-level steps one viewer event becomes.
struct AbsoluteMove {
  double x = 0;  // 0..1 across the monitor pointed at (the primary one unless chosen)
  double y = 0;
  bool operator==(const AbsoluteMove&) const = default;
};
struct RelativeMove {
  double dx = 0;  // pixels
  double dy = 0;
  bool operator==(const RelativeMove&) const = default;
};
struct ButtonAction {
  MouseButton button = MouseButton::Left;
  bool down = false;
  bool operator==(const ButtonAction&) const = default;
};
struct WheelAction {
  double vertical = 0;    // notches, positive scrolls down
  double horizontal = 0;  // notches, positive scrolls right
  bool operator==(const WheelAction&) const = default;
};
struct KeyDown {
  KeySpec key;
  bool operator==(const KeyDown&) const = default;
};
struct KeyUp {
  KeySpec key;
  bool operator==(const KeyUp&) const = default;
};
struct TextAction {
  std::string text;  // UTF-8
  bool operator==(const TextAction&) const = default;
};

using InputAction =
    std::variant<AbsoluteMove, RelativeMove, ButtonAction, WheelAction, KeyDown, KeyUp, TextAction>;

// Where absolute moves land once a monitor has been chosen: that monitor's rectangle, and the
// desktop that absolute coordinates span. Without one they cover the primary monitor.
struct PointerArea {
  DesktopRect monitor;
  DesktopRect desktop;
  bool operator==(const PointerArea&) const = default;
};

// Nearest integer with halves away from zero, clamped to 32 bits; not-a-number gives 0.
std::int32_t round_input(double value);

void append_records(const InputAction& action, std::vector<InputRecord>& out,
                    const std::optional<PointerArea>& pointer = std::nullopt);

// The desktop pixel that an absolute coordinate (0..65535) stands for on a span of the
// desktop, as the system reads it: origin + floor(value x size / 65536).
std::int32_t absolute_to_pixel(std::int32_t value, std::int32_t origin, std::uint32_t size);

}  // namespace ra
