#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "inject/input_record.hpp"
#include "inject/keys.hpp"
#include "protocol/records.hpp"

namespace ra {

// The low-level steps one viewer event becomes.
struct AbsoluteMove {
  double x = 0;  // 0..1 across the primary monitor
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

// Nearest integer with halves away from zero, clamped to 32 bits; not-a-number gives 0.
std::int32_t round_input(double value);

void append_records(const InputAction& action, std::vector<InputRecord>& out);

}  // namespace ra
