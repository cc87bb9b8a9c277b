#pragma once

#include <cstdint>

namespace ra {

// One record in the shape the Windows input queue takes (an INPUT structure without
// its always-zero time and extra information). Every backend consumes these, so the
// translation rules live in one place and are tested here.
struct InputRecord {
  enum class Kind : std::uint8_t { Mouse, Keyboard };
  Kind kind = Kind::Mouse;
  // Mouse: dx, dy, mouse data (wheel amount) and the MOUSEEVENTF_* flags.
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;
  // Keyboard: virtual key, scan code (or UTF-16 unit) and the KEYEVENTF_* flags.
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  bool operator==(const InputRecord&) const = default;
};

namespace mouse_flag {
inline constexpr std::uint32_t move = 0x0001;
inline constexpr std::uint32_t left_down = 0x0002;
inline constexpr std::uint32_t left_up = 0x0004;
inline constexpr std::uint32_t right_down = 0x0008;
inline constexpr std::uint32_t right_up = 0x0010;
inline constexpr std::uint32_t middle_down = 0x0020;
inline constexpr std::uint32_t middle_up = 0x0040;
inline constexpr std::uint32_t wheel = 0x0800;
inline constexpr std::uint32_t hwheel = 0x1000;
// Absolute coordinates span the whole virtual desktop rather than the primary monitor.
inline constexpr std::uint32_t virtual_desk = 0x4000;
inline constexpr std::uint32_t absolute = 0x8000;
}  // namespace mouse_flag

namespace key_flag {
inline constexpr std::uint32_t extended = 0x0001;
inline constexpr std::uint32_t up = 0x0002;
inline constexpr std::uint32_t unicode = 0x0004;
inline constexpr std::uint32_t scancode = 0x0008;
}  // namespace key_flag

// One wheel notch in mouse data units.
inline constexpr std::int32_t wheel_delta = 120;

}  // namespace ra
