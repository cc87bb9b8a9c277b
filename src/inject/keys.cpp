/*
 * Turns key text such as "ctrl+v" into the key specs that get pressed. parse_key_combo splits the
 * text at each plus sign, reads the pieces before the last one as modifier prefixes through
 * parse_modifier, and looks the last piece up in the constant table through find_key. Prefixes
 * ignore case while key names must match exactly. modifier_key gives the spec for a prefix on its
 * own, and its values have to agree with the table. Nothing here keeps state between calls, and
 * bad text gives an empty result.
 */
#include "inject/keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ra {
namespace {

struct NamedKey {
  std::string_view name;
  KeySpec key_spec;
};

// The virtual-key code comes first and the scan code second; both are 16-bit integers, so the
// compiler will not notice them swapped.
constexpr KeySpec scan(std::uint16_t vk, std::uint16_t code) {
  return {vk, code, false, true};
}
// The extended flag separates keys that share a scan code: KP_7 and Home are both 0x47, Return and
// KP_Enter both 0x1C, and only this flag tells them apart.
constexpr KeySpec ext(std::uint16_t vk, std::uint16_t code) {
  return {vk, code, true, true};
}

// Virtual-key codes of keys pressed by scan code are never sent; they only keep two
// names of the same physical key equal (Control_L and the ctrl prefix).
constexpr std::array<NamedKey, 104> vocabulary{{
    {"a", scan(0x41, 0x1E)},
    {"b", scan(0x42, 0x30)},
    {"c", scan(0x43, 0x2E)},
    {"d", scan(0x44, 0x20)},
    {"e", scan(0x45, 0x12)},
    {"f", scan(0x46, 0x21)},
    {"g", scan(0x47, 0x22)},
    {"h", scan(0x48, 0x23)},
    {"i", scan(0x49, 0x17)},
    {"j", scan(0x4A, 0x24)},
    {"k", scan(0x4B, 0x25)},
    {"l", scan(0x4C, 0x26)},
    {"m", scan(0x4D, 0x32)},
    {"n", scan(0x4E, 0x31)},
    {"o", scan(0x4F, 0x18)},
    {"p", scan(0x50, 0x19)},
    {"q", scan(0x51, 0x10)},
    {"r", scan(0x52, 0x13)},
    {"s", scan(0x53, 0x1F)},
    {"t", scan(0x54, 0x14)},
    {"u", scan(0x55, 0x16)},
    {"v", scan(0x56, 0x2F)},
    {"w", scan(0x57, 0x11)},
    {"x", scan(0x58, 0x2D)},
    {"y", scan(0x59, 0x15)},
    {"z", scan(0x5A, 0x2C)},
    {"1", scan(0x31, 0x02)},
    {"2", scan(0x32, 0x03)},
    {"3", scan(0x33, 0x04)},
    {"4", scan(0x34, 0x05)},
    {"5", scan(0x35, 0x06)},
    {"6", scan(0x36, 0x07)},
    {"7", scan(0x37, 0x08)},
    {"8", scan(0x38, 0x09)},
    {"9", scan(0x39, 0x0A)},
    {"0", scan(0x30, 0x0B)},
    {"F1", scan(0x70, 0x3B)},
    {"F2", scan(0x71, 0x3C)},
    {"F3", scan(0x72, 0x3D)},
    {"F4", scan(0x73, 0x3E)},
    {"F5", scan(0x74, 0x3F)},
    {"F6", scan(0x75, 0x40)},
    {"F7", scan(0x76, 0x41)},
    {"F8", scan(0x77, 0x42)},
    {"F9", scan(0x78, 0x43)},
    {"F10", scan(0x79, 0x44)},
    {"F11", scan(0x7A, 0x57)},
    {"F12", scan(0x7B, 0x58)},
    {"Escape", scan(0x1B, 0x01)},
    {"Tab", scan(0x09, 0x0F)},
    {"Return", scan(0x0D, 0x1C)},
    {"BackSpace", scan(0x08, 0x0E)},
    {"space", scan(0x20, 0x39)},
    {"minus", scan(0xBD, 0x0C)},
    {"equal", scan(0xBB, 0x0D)},
    {"bracketleft", scan(0xDB, 0x1A)},
    {"bracketright", scan(0xDD, 0x1B)},
    {"semicolon", scan(0xBA, 0x27)},
    {"apostrophe", scan(0xDE, 0x28)},
    {"grave", scan(0xC0, 0x29)},
    {"backslash", scan(0xDC, 0x2B)},
    {"comma", scan(0xBC, 0x33)},
    {"period", scan(0xBE, 0x34)},
    {"slash", scan(0xBF, 0x35)},
    {"Shift_L", scan(0x10, 0x2A)},
    {"Shift_R", scan(0xA1, 0x36)},
    {"Control_L", scan(0x11, 0x1D)},
    {"Control_R", ext(0xA3, 0x1D)},
    {"Alt_L", scan(0x12, 0x38)},
    {"Alt_R", ext(0xA5, 0x38)},
    {"Super_L", ext(0x5B, 0x5B)},
    {"Super_R", ext(0x5C, 0x5C)},
    {"Home", ext(0x24, 0x47)},
    {"End", ext(0x23, 0x4F)},
    {"Prior", ext(0x21, 0x49)},
    {"Next", ext(0x22, 0x51)},
    {"Insert", ext(0x2D, 0x52)},
    {"Delete", ext(0x2E, 0x53)},
    {"Left", ext(0x25, 0x4B)},
    {"Up", ext(0x26, 0x48)},
    {"Right", ext(0x27, 0x4D)},
    {"Down", ext(0x28, 0x50)},
    {"Print", ext(0x2C, 0x37)},
    {"Menu", ext(0x5D, 0x5D)},
    {"Num_Lock", ext(0x90, 0x45)},
    {"Scroll_Lock", scan(0x91, 0x46)},
    {"Caps_Lock", scan(0x14, 0x3A)},
    {"KP_Enter", ext(0x0D, 0x1C)},
    {"KP_Divide", ext(0x6F, 0x35)},
    {"KP_Multiply", scan(0x6A, 0x37)},
    {"KP_Subtract", scan(0x6D, 0x4A)},
    {"KP_Add", scan(0x6B, 0x4E)},
    {"KP_Decimal", scan(0x6E, 0x53)},
    {"KP_0", scan(0x60, 0x52)},
    {"KP_1", scan(0x61, 0x4F)},
    {"KP_2", scan(0x62, 0x50)},
    {"KP_3", scan(0x63, 0x51)},
    {"KP_4", scan(0x64, 0x4B)},
    {"KP_5", scan(0x65, 0x4C)},
    {"KP_6", scan(0x66, 0x4D)},
    {"KP_7", scan(0x67, 0x47)},
    {"KP_8", scan(0x68, 0x48)},
    {"KP_9", scan(0x69, 0x49)},
    {"Pause", KeySpec{0x13, 0, false, false}},
}};

// Spelled exactly as in the vocabulary, because the comparison is case-sensitive. A modifier key
// added there but not here would be accepted after a prefix.
constexpr std::array<std::string_view, 8> modifier_names{
    "Alt_L", "Alt_R", "Control_L", "Control_R", "Shift_L", "Shift_R", "Super_L", "Super_R"};

// Only these four short words count as prefixes, in upper, lower or mixed case. "Control_L" is a
// key name and not a prefix, so "Control_L+v" is refused.
std::optional<Modifier> parse_modifier(std::string_view piece) {
  std::string lower(piece);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "ctrl") return Modifier::Ctrl;
  if (lower == "alt") return Modifier::Alt;
  if (lower == "shift") return Modifier::Shift;
  if (lower == "super") return Modifier::Super;
  return std::nullopt;
}

// Covers the characters used by the vocabulary names plus the separator. A new key name with any
// other character could be found by find_key but never pass parse_key_combo.
bool allowed_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+';
}

}  // namespace

// Each result must equal the left-hand entry in the vocabulary, virtual-key code included, since
// KeySpec equality compares all fields. Change both places together.
KeySpec modifier_key(Modifier modifier) {
  switch (modifier) {
    case Modifier::Ctrl:
      return scan(0x11, 0x1D);
    case Modifier::Alt:
      return scan(0x12, 0x38);
    case Modifier::Shift:
      return scan(0x10, 0x2A);
    case Modifier::Super:
      return ext(0x5B, 0x5B);
  }
  // Reached only by a value outside the enumerators; the default spec has both codes zero.
  return {};
}

// A linear search that returns the first match, so a duplicate name later in the table would have
// no effect. The empty name matches no entry.
std::optional<KeySpec> find_key(std::string_view name) {
  for (const auto& key : vocabulary) {
    if (key.name == name) return key.key_spec;
  }
  return std::nullopt;
}

// For "ctrl+v" the plus is at 4, so the piece 0 to 4 is the prefix, start becomes 5, and the rest,
// "v", is the key. "ctrl+V" fails because letters are listed in lower case.
std::optional<KeyCombo> parse_key_combo(std::string_view text) {
  if (text.empty() || text.size() > 40 || !std::all_of(text.begin(), text.end(), allowed_char)) {
    return std::nullopt;
  }
  KeyCombo combo;
  std::size_t start = 0;
  for (std::size_t plus = text.find('+'); plus != std::string_view::npos;
       plus = text.find('+', start)) {
    auto modifier = parse_modifier(text.substr(start, plus - start));
    // An empty piece is no modifier either, so "+v" and "ctrl++v" end here.
    if (!modifier) return std::nullopt;
    // Repeated prefixes collapse: "ctrl+shift+CTRL+v" yields Ctrl, Shift.
    if (std::find(combo.modifiers.begin(), combo.modifiers.end(), *modifier) ==
        combo.modifiers.end()) {
      combo.modifiers.push_back(*modifier);
    }
    start = plus + 1;
  }
  // With no plus in the text, start is still 0 and the whole text is the key. A trailing plus, as
  // in "ctrl+", leaves an empty name that find_key rejects.
  combo.key = std::string(text.substr(start));
  auto key_spec = find_key(combo.key);
  if (!key_spec) return std::nullopt;
  // A modifier key is valid only alone: "Shift_L" parses, "ctrl+Shift_L" does not.
  if (!combo.modifiers.empty() &&
      std::find(modifier_names.begin(), modifier_names.end(), combo.key) != modifier_names.end()) {
    return std::nullopt;
  }
  combo.key_spec = *key_spec;
  return combo;
}

}  // namespace ra
