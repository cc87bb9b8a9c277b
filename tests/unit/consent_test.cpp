/*
 * Checks how the consent prompt gets its wording, its place on the screen and its yes or no
 * answer. Raw text from URLs, subjects and member fields is cleaned into names for display, those
 * names go into the message box text, and the box's answer decides whether the session may go on.
 * The name and geometry rules are plain functions, tested through tables of input and expected
 * output. The decision tests pass a FakeWindows, which supplies the box answer and records the
 * boxes asked for, so no real dialog opens.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "consent/names.hpp"
#include "consent/prompt.hpp"
#include "consent/window.hpp"
#include "consent/windows_fake.hpp"

namespace ra {
namespace {

struct DisplayCase {
  std::string raw;
  std::string expected;
};

class DisplayText : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayText, CleansAndLimits) {
  // The second argument comes back when cleaning leaves no text, as for an empty string or one
  // made only of controls and blanks.
  EXPECT_EQ(display_text(GetParam().raw, "fallback"), GetParam().expected);
}

// Some literals are split before "b" because a \x escape takes in all hex digits that follow it,
// and b is one. In the last row, a byte that is not valid UTF-8 becomes the replacement character
// U+FFFD, and the text before it stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, DisplayText,
    testing::Values(DisplayCase{"Acme", "Acme"},
                    DisplayCase{"a\n\tb", "a b"},        // a run of controls is one space
                    DisplayCase{"\r\n a b\x7f", "a b"},  // leading and trailing vanish
                    DisplayCase{"a \nb", "a b"},         // no second space after a space
                    DisplayCase{"a\xC2\x85"
                                "b",
                                "a b"},  // C1 control U+0085
                    DisplayCase{"a\xC2\xA0"
                                "b",
                                "a\xC2\xA0"
                                "b"},  // no-break space is kept
                    DisplayCase{"", "fallback"}, DisplayCase{"\x01\x02 \t", "fallback"},
                    DisplayCase{std::string(100, 'x'), std::string(80, 'x')},
                    DisplayCase{[] {  // characters, not bytes
                                  // Each é takes two bytes in UTF-8, so 200 bytes go in and 160
                                  // come out. A limit counted in bytes would stop after 40
                                  // characters.
                                  std::string s;
                                  for (int i = 0; i < 100; ++i) s += "\xC3\xA9";
                                  return s;
                                }(),
                                [] {
                                  std::string s;
                                  for (int i = 0; i < 80; ++i) s += "\xC3\xA9";
                                  return s;
                                }()},
                    DisplayCase{"bad\xFF", "bad\xEF\xBF\xBD"}));

struct RoomCase {
  std::string url;
  // A subject with text replaces the name found in the URL. When it is absent or blank, the name
  // falls back to the URL segment.
  std::optional<std::string> subject;
  std::string name;
  std::string room;
};

class RoomNames : public testing::TestWithParam<RoomCase> {};

TEST_P(RoomNames, FromUrlAndSubject) {
  auto names = room_consent_names(GetParam().url, GetParam().subject);
  EXPECT_EQ(names.name, GetParam().name);
  EXPECT_EQ(names.room, GetParam().room);
}

// The query and fragment are cut off before the path is read, so a second /v1/rooms/ inside a
// query is not found. Both segments must be present and filled, or both names take their fixed
// defaults. Percent escapes are decoded before cleaning: %0A%0Ar becomes two line feeds and r,
// then just "r". Broken escapes stay as written, so 50%25%zz%4 gives 50%%zz%4.
INSTANTIATE_TEST_SUITE_P(
    Rules, RoomNames,
    testing::Values(
        RoomCase{"wss://sw.test/v1/rooms/acme%20co/r1/ws?grant=x", {}, "acme co", "r1"},
        RoomCase{"wss://sw.test/other/acme/r1", {}, "the house", "a remote session"},
        RoomCase{"wss://sw.test/v1/rooms/acme/r1/ws", "  Alice  ", "Alice", "r1"},
        RoomCase{"wss://sw.test/v1/rooms/acme/r1/ws", " \t ", "acme", "r1"},
        RoomCase{"wss://sw.test/v1/rooms/acme/r1/ws", "Bob\nSmith", "Bob Smith", "r1"},
        RoomCase{"wss://sw.test/v1/rooms/acme", {}, "the house", "a remote session"},
        RoomCase{"wss://sw.test/v1/rooms//r1/ws", {}, "the house", "a remote session"},
        RoomCase{"wss://sw.test/v1/rooms/acme/", {}, "the house", "a remote session"},
        RoomCase{"wss://sw.test/v1/rooms/h/r1", {}, "h", "r1"},
        RoomCase{"wss://sw.test/v1/rooms/h/r1#x/y", {}, "h", "r1"},
        RoomCase{"wss://sw.test/v1/rooms/h?x=/v1/rooms/a/b", {}, "the house", "a remote session"},
        RoomCase{"wss://sw.test/v1/rooms/50%25%zz%4/%C3%A9t%C3%A9/ws",
                 {},
                 "50%%zz%4",
                 "\xC3\xA9t\xC3\xA9"},
        RoomCase{"wss://sw.test/v1/rooms/%FFx/%0A%0Ar/ws", {}, "\xEF\xBF\xBDx", "r"}));

struct ServeCase {
  std::string url;
  std::string name;
};

class ServeNames : public testing::TestWithParam<ServeCase> {};

TEST_P(ServeNames, FromRelayHost) {
  auto names = serve_consent_names(GetParam().url);
  EXPECT_EQ(names.name, GetParam().name);
  // The URL has no influence on the room here; it is the same fixed text in every case.
  EXPECT_EQ(names.room, "a direct session");
}

// An IPv6 host loses its brackets and keeps its inner colons, while a port after the host is
// dropped. The host ends at the first /, ? or #, so the colon in ?x=a:b is not taken for a port.
// An empty host gives the default name.
INSTANTIATE_TEST_SUITE_P(
    Rules, ServeNames,
    testing::Values(ServeCase{"wss://[2001:db8::1]:8443/relay?g=1", "2001:db8::1"},
                    ServeCase{"wss://[::1]/relay", "::1"},
                    ServeCase{"wss://relay.test:443/x", "relay.test"},
                    ServeCase{"ws://relay.test", "relay.test"},
                    ServeCase{"relay.test:80#x", "relay.test"},
                    ServeCase{"wss://relay.test?x=a:b", "relay.test"},
                    ServeCase{"wss://:443/", "the viewer"}, ServeCase{"", "the viewer"}));

struct GeometryCase {
  Placement placement;
  Size window;
  Size screen;
  int x;
  int y;
};

class Geometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, PlacesOnScreen) {
  // Only placement and size are set, as the position depends on these and the screen.
  WindowSpec layout;
  layout.placement = GetParam().placement;
  layout.size = GetParam().window;
  // The size must come back unchanged even when the screen is smaller than the window; only the
  // position adapts.
  EXPECT_EQ(window_rect(layout, GetParam().screen),
            (Rect{GetParam().x, GetParam().y, GetParam().window.width, GetParam().window.height}));
}

constexpr Size indicator{360, 158};
constexpr Size code_window{540, 330};

// TopRight keeps a margin of 24: x is 1920 - 360 - 24 = 1536. On a screen 200 high, y shrinks to
// 200 - 158 - 24 = 18, and negative results become 0. Centered halves the free width but takes a
// third of the free height: (1920 - 540) / 2 = 690 and (1080 - 330) / 3 = 250. The last two rows
// fix the rounding down: a free height of 3 gives 1, and 2 gives 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, Geometry,
    testing::Values(GeometryCase{Placement::TopRight, indicator, {1920, 1080}, 1536, 24},
                    GeometryCase{Placement::TopRight, indicator, {384, 206}, 0, 24},
                    GeometryCase{Placement::TopRight, indicator, {300, 1080}, 0, 24},
                    GeometryCase{Placement::TopRight, indicator, {1920, 200}, 1536, 18},
                    GeometryCase{Placement::TopRight, indicator, {1920, 100}, 1536, 0},
                    GeometryCase{Placement::Centered, code_window, {1920, 1080}, 690, 250},
                    GeometryCase{Placement::Centered, code_window, {500, 300}, 0, 0},
                    GeometryCase{Placement::Centered, code_window, {542, 333}, 1, 1},
                    GeometryCase{Placement::Centered, code_window, {541, 332}, 0, 0}));

TEST(HouseName, FirstMemberWithText) {
  using M = std::vector<std::optional<std::string>>;
  // Order in the list is priority. A blank entry counts as missing, just like an absent one, so
  // the search moves on to the next.
  EXPECT_EQ(house_display_name(M{"  ", "Helpdesk", {}, {}, {}}), "Helpdesk");
  EXPECT_EQ(house_display_name(M{{}, {}, {}, {}, "@desk"}), "@desk");
  EXPECT_EQ(house_display_name(M{"\n\t", {}, " Ann\r\nB ", {}, {}}), "Ann B");
  EXPECT_EQ(house_display_name(M{std::string(90, 'h'), {}, {}, {}, {}}), std::string(80, 'h'));
  EXPECT_EQ(house_display_name(M{"", " ", {}, "\x01", {}}), "the person helping you");
  EXPECT_EQ(house_display_name(M{}), "the person helping you");
}

TEST(ConsentPrompt, BoxHasTheQuestionTitleAndFlags) {
  auto box = consent_box({"Acme", "r1"});
  EXPECT_EQ(box.title, "VeskOS remote session");
  EXPECT_EQ(box.text,
            "Allow \"Acme\" to view and control this screen?\n"
            "\n"
            "Room: r1\n"
            "\n"
            "Allow shares this screen with them until you press Stop.\n"
            "Deny stays private: nothing is shared and the agent exits.");
  // The flags are compared as one value, so an extra bit fails the test as much as a missing one.
  EXPECT_EQ(box.flags, 0x4u | 0x30u | 0x100u | 0x10000u | 0x40000u);
}

TEST(ConsentPrompt, OnlyYesAllows) {
  struct Case {
    // Holds either the id of the pressed button or the error that kept the box from showing.
    Result<int> answer;
    bool allowed;
  };
  // Anything but the yes id must deny, including an id of 0 and a box that failed to show, so an
  // error can never grant access.
  for (const Case& c :
       {Case{win::id_yes, true}, Case{win::id_no, false}, Case{win::id_cancel, false},
        Case{0, false}, Case{fail("no display"), false}}) {
    FakeWindows windows;
    windows.box_answer = c.answer;
    EXPECT_EQ(ask_consent(ConsentMode::Prompt, {"Acme", "r1"}, windows), c.allowed);
    // Exactly one box per question: a denial or failure must not make the prompt ask again.
    ASSERT_EQ(windows.boxes.size(), 1u);
  }
}

TEST(ConsentPrompt, FailureToShowSaysWhy) {
  FakeWindows windows;
  windows.box_answer = fail("no X display");
  // Capture has to start before the call, since the reason is written to stderr while ask_consent
  // runs.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ask_consent(ConsentMode::Prompt, {"Acme", "r1"}, windows));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "remote-agent: the consent prompt could not be shown: no X display\n");
}

TEST(ConsentPrompt, NoneOnlyWritesItsLine) {
  FakeWindows windows;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ask_consent(ConsentMode::None, {"Acme", "r1"}, windows));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "remote-agent: consent skipped (--consent=none); joining without asking the local "
            "person\n");
  // An empty list shows that this mode returns true without putting up a box at all.
  EXPECT_TRUE(windows.boxes.empty());
}

}  // namespace
}  // namespace ra
