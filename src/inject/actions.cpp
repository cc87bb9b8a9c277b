/*
 * Translates input steps into mouse and keyboard records. append_records picks the rule for the
 * step's type and adds its records to the end of the caller's list, leaving earlier ones in place.
 * Absolute moves go through fraction, pixel and absolute coordinate when a monitor was chosen, and
 * absolute_to_pixel is the inverse that this rounding is matched to.
 */
#include "inject/actions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/text.hpp"

namespace ra {
namespace {

InputRecord mouse(std::int32_t dx, std::int32_t dy, std::int32_t data, std::uint32_t flags) {
  InputRecord r;
  r.kind = InputRecord::Kind::Mouse;
  r.dx = dx;
  r.dy = dy;
  r.mouse_data = data;
  r.flags = flags;
  return r;
}

InputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  InputRecord r;
  r.kind = InputRecord::Kind::Keyboard;
  r.vk = vk;
  r.scan = scan;
  r.flags = flags;
  return r;
}

// A key is named either by scan code, with vk left 0, or by virtual key, with scan left 0. The
// extended flag is set only in the scan code form.
InputRecord key_record(const KeySpec& key, bool up) {
  std::uint32_t up_flag = up ? key_flag::up : 0;
  if (!key.by_scan) return keyboard(key.vk, 0, up_flag);
  return keyboard(0, key.scan,
                  key_flag::scancode | (key.extended ? key_flag::extended : 0) | up_flag);
}

std::uint32_t button_flags(MouseButton button, bool down) {
  switch (button) {
    case MouseButton::Left:
      return down ? mouse_flag::left_down : mouse_flag::left_up;
    case MouseButton::Middle:
      return down ? mouse_flag::middle_down : mouse_flag::middle_up;
    case MouseButton::Right:
      return down ? mouse_flag::right_down : mouse_flag::right_up;
  }
  // Reached by a value that matches no case; a record without flags presses nothing.
  return 0;
}

// Maps 0..1 onto the absolute range 0..65535.
std::int32_t absolute(double fraction) {
  if (std::isnan(fraction)) return 0;
  // For example, 0.5 gives 32767.5, which rounds to 32768.
  return round_input(std::clamp(fraction, 0.0, 1.0) * 65535.0);
}

// The pixel of a span of `size` pixels that 0..1 falls on.
std::int64_t pixel_in(double fraction, std::uint32_t size) {
  if (std::isnan(fraction) || size == 0) return 0;
  const auto pixel = static_cast<std::int64_t>(std::clamp(fraction, 0.0, 1.0) * size);
  // A fraction of 1.0 on 1920 pixels gives 1920, one past the end, and is brought back to 1919.
  return std::min<std::int64_t>(pixel, std::int64_t{size} - 1);
}

// The absolute coordinate that the system reads back as `pixel` (see absolute_to_pixel):
// the smallest value at or past the pixel's left edge.
std::int32_t pixel_to_absolute(std::int64_t pixel, std::int32_t origin, std::uint32_t size) {
  if (size == 0) return 0;
  const std::int64_t offset = std::clamp<std::int64_t>(pixel - origin, 0, std::int64_t{size} - 1);
  // Divides rounding up, because absolute_to_pixel rounds down. Pixel 1 of 1920 gives 35, which
  // reads back as 67200 / 65536 = 1, while 34 would read back as 0.
  const std::int64_t value = (offset * 65536 + size - 1) / size;
  return static_cast<std::int32_t>(std::min<std::int64_t>(value, 65535));
}

InputRecord absolute_move(const AbsoluteMove& a, const std::optional<PointerArea>& pointer) {
  // Covering the whole desktop, the monitor needs no more than the primary monitor's
  // coordinates, which stay as they always were.
  if (!pointer || pointer->monitor == pointer->desktop) {
    return mouse(absolute(a.x), absolute(a.y), 0, mouse_flag::move | mouse_flag::absolute);
  }
  const DesktopRect& m = pointer->monitor;
  const DesktopRect& d = pointer->desktop;
  // With two 1920-pixel monitors side by side, x = 0.5 on the right one is its pixel 960, desktop
  // pixel 2880 of 3840, and so absolute 49152.
  return mouse(pixel_to_absolute(m.x + pixel_in(a.x, m.width), d.x, d.width),
               pixel_to_absolute(m.y + pixel_in(a.y, m.height), d.y, d.height), 0,
               mouse_flag::move | mouse_flag::absolute | mouse_flag::virtual_desk);
}

}  // namespace

std::int32_t round_input(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // halves away from zero
  // A double holds both limits exactly, so the clamped value always fits; converting one out of
  // range would be undefined behaviour.
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(rounded, lo, hi));
}

std::int32_t absolute_to_pixel(std::int32_t value, std::int32_t origin, std::uint32_t size) {
  // Held in 64 bits so that the product with size cannot overflow. The top value 65535 on 1920
  // pixels gives 1919, still inside the span.
  const std::int64_t v = std::clamp<std::int32_t>(value, 0, 65535);
  return static_cast<std::int32_t>(origin + v * size / 65536);
}

void append_records(const InputAction& action, std::vector<InputRecord>& out,
                    const std::optional<PointerArea>& pointer) {
  struct Visitor {
    std::vector<InputRecord>& out;
    const std::optional<PointerArea>& pointer;
    void operator()(const AbsoluteMove& a) { out.push_back(absolute_move(a, pointer)); }
    void operator()(const RelativeMove& a) {
      out.push_back(mouse(round_input(a.dx), round_input(a.dy), 0, mouse_flag::move));
    }
    void operator()(const ButtonAction& a) {
      out.push_back(mouse(0, 0, 0, button_flags(a.button, a.down)));
    }
    void operator()(const WheelAction& a) {
      // Positive means down here but up in the record, hence the negated delta: 1 notch gives -120
      // and half a notch -60. The horizontal sign is the same on both sides.
      if (a.vertical != 0) {
        out.push_back(mouse(0, 0, round_input(a.vertical * -wheel_delta), mouse_flag::wheel));
      }
      if (a.horizontal != 0) {
        out.push_back(mouse(0, 0, round_input(a.horizontal * wheel_delta), mouse_flag::hwheel));
      }
    }
    void operator()(const KeyDown& a) { out.push_back(key_record(a.key, false)); }
    void operator()(const KeyUp& a) { out.push_back(key_record(a.key, true)); }
    void operator()(const TextAction& a) {
      // A character outside the basic plane is two UTF-16 units and so becomes four records, a
      // down and an up for each surrogate in turn.
      for (char16_t unit : utf16_from_utf8(a.text)) {
        out.push_back(keyboard(0, unit, key_flag::unicode));
        out.push_back(keyboard(0, unit, key_flag::unicode | key_flag::up));
      }
    }
  };
  std::visit(Visitor{out, pointer}, action);
}

}  // namespace ra
