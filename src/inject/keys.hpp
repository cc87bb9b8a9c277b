#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ra {

// One key as the injector presses it: by hardware scan code (layout independent),
// except the few keys that only exist as a virtual-key code.
struct KeySpec {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  bool extended = false;
  bool by_scan = true;
  bool operator==(const KeySpec&) const = default;
};

enum class Modifier : std::uint8_t { Ctrl, Alt, Shift, Super };

struct KeyCombo {
  std::vector<Modifier> modifiers;  // distinct, in the order first named
  std::string key;
  KeySpec key_spec;
  bool operator==(const KeyCombo&) const = default;
};

// The key pressed for a modifier prefix; the same key as "Control_L", "Alt_L", ...
KeySpec modifier_key(Modifier modifier);

// The key named in the vocabulary (case-sensitive), or nothing.
std::optional<KeySpec> find_key(std::string_view name);

// "ctrl+v", "CTRL+Shift+Escape", "Control_L"; nothing when the text is not a valid
// combination.
std::optional<KeyCombo> parse_key_combo(std::string_view text);

}  // namespace ra
