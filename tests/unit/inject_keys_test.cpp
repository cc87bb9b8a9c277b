/*
 * Checks the text form of key combinations and the table of key names behind it. Parsing splits a
 * combination into modifiers and one final key, then looks that key up to get its codes. The
 * injector tests rely on the same names and scan codes.
 */
#include <gtest/gtest.h>

#include "inject/keys.hpp"

namespace ra {
namespace {

TEST(KeyCombo, AcceptsAndRefuses) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  // Modifier words ignore case, but key names do not: "CTRL" passes while "return" and "ctrl+V"
  // fail. A modifier key such as Control_L may stand alone but not follow a prefix. The length
  // limit counts the raw text, so repeated modifiers use it up even though they are accepted.
  const Case cases[] = {
      {"ctrl+v", true},
      {"CTRL+Shift+Escape", true},
      {"Control_L", true},
      {"Pause", true},
      {"super+e", true},
      {"ctrl+V", false},  // no upper-case letters in the vocabulary
      {"ctrl+", false},
      {"win+e", false},
      {"ctrl+Shift_L", false},
      {"a+b", false},
      {"+a", false},
      {"ctrl++a", false},
      {"", false},
      {"ctrl+-", false},
      {"ctrl v", false},
      {"return", false},
      {"ctrl+alt+shift+super+ctrl+alt+shift+Home", true},    // 40 characters
      {"ctrl+alt+shift+super+ctrl+alt+shift+Prior", false},  // 41 characters
      {"ctrl+alt+shift+super+ctrl+alt+shift+super+a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_key_combo(c.text).has_value(), c.valid) << c.text;
}

TEST(KeyCombo, ModifiersKeepFirstPositionOnce) {
  auto combo = parse_key_combo("Shift+ctrl+SHIFT+Up");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->modifiers, (std::vector<Modifier>{Modifier::Shift, Modifier::Ctrl}));
  EXPECT_EQ(combo->key, "Up");
  // The spec holds virtual key 0x26 and scan code 0x48, marked as extended and as sent by scan
  // code.
  EXPECT_EQ(combo->key_spec, (KeySpec{0x26, 0x48, true, true}));
}

TEST(KeyVocabulary, ScanCodes) {
  struct Case {
    std::string_view name;
    std::uint16_t scan;
    bool extended;
  };
  // Several pairs share a scan code and differ just in the extended bit: 0x1C is Return or
  // KP_Enter, 0x49 is KP_9 or Prior, and 0x37 is KP_Multiply or Print. Losing that bit would press
  // the other key.
  const Case cases[] = {
      {"a", 0x1E, false},        {"z", 0x2C, false},           {"1", 0x02, false},
      {"0", 0x0B, false},        {"F10", 0x44, false},         {"F11", 0x57, false},
      {"F12", 0x58, false},      {"Return", 0x1C, false},      {"KP_Enter", 0x1C, true},
      {"Control_R", 0x1D, true}, {"Num_Lock", 0x45, true},     {"Scroll_Lock", 0x46, false},
      {"Super_R", 0x5C, true},   {"KP_Multiply", 0x37, false}, {"Print", 0x37, true},
      {"KP_9", 0x49, false},     {"Prior", 0x49, true},        {"Menu", 0x5D, true},
  };
  for (const auto& c : cases) {
    auto key = find_key(c.name);
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(key->scan, c.scan) << c.name;
    EXPECT_EQ(key->extended, c.extended) << c.name;
    EXPECT_TRUE(key->by_scan) << c.name;
  }
  EXPECT_EQ(find_key("Pause"), (KeySpec{0x13, 0, false, false}));
  EXPECT_FALSE(find_key("A"));
}

TEST(KeyVocabulary, PrefixesAreTheLeftModifierKeys) {
  EXPECT_EQ(modifier_key(Modifier::Ctrl), find_key("Control_L"));
  EXPECT_EQ(modifier_key(Modifier::Alt), find_key("Alt_L"));
  EXPECT_EQ(modifier_key(Modifier::Shift), find_key("Shift_L"));
  EXPECT_EQ(modifier_key(Modifier::Super), find_key("Super_L"));
  // Left and right control share scan code 0x1D, so this shows that the comparisons above can tell
  // the two sides apart.
  EXPECT_NE(find_key("Control_L"), find_key("Control_R"));
}

}  // namespace
}  // namespace ra
