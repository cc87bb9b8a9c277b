/*
 * Checks the translation of input events into the mouse and keyboard records that Windows-style
 * injection takes, down to exact flags, scan codes and order. Events go through one injector into
 * a fake sink that keeps each call as its own batch, so tests can check both the records and how
 * they were grouped. The injector remembers held keys and buttons between events, which is why
 * later expectations in a test depend on the earlier calls. Other tests call the rounding and
 * pointer mapping directly and turn records back into desktop pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inject/injector.hpp"
#include "inject/input_fake.hpp"

namespace ra {
namespace {

InputRecord mouse(std::int32_t dx, std::int32_t dy, std::int32_t data, std::uint32_t flags) {
  return {InputRecord::Kind::Mouse, dx, dy, data, 0, 0, flags};
}
// Adds the scancode flag itself, so callers pass just the extended and up bits. The fifth value,
// the virtual key, stays 0 because the scan code identifies the key.
InputRecord key(std::uint16_t scan, std::uint32_t flags) {
  return {InputRecord::Kind::Keyboard, 0, 0, 0, 0, scan, key_flag::scancode | flags};
}
InputRecord down(std::uint16_t scan) {
  return key(scan, 0);
}
InputRecord up(std::uint16_t scan) {
  return key(scan, key_flag::up);
}
// For text, the scan field carries a UTF-16 unit instead of a scan code, and the unicode flag
// replaces the scancode flag that key() would add.
InputRecord unicode(std::uint16_t unit, bool is_up) {
  return {InputRecord::Kind::Keyboard,
          0,
          0,
          0,
          0,
          unit,
          key_flag::unicode | (is_up ? key_flag::up : 0u)};
}

// Leaving out the second argument makes a tap, meaning press and release in one event; true only
// presses and false only releases.
InputEvent key_event(std::string k, std::optional<bool> d = std::nullopt) {
  return {InputEvent::Key{std::move(k), d}};
}
InputEvent button(MouseButton b, bool d) {
  return {InputEvent::Button{b, d}};
}

// The sink must stay declared before the injector: members are built in declaration order, and the
// injector is constructed from the sink.
struct InjectorTest : ::testing::Test {
  FakeInputSink sink;
  Injector injector{sink};

  // Clears the sink first, so the result holds the records of this one event, joined across calls.
  // The injector is not reset, so what it holds carries over to the next apply. Afterwards
  // sink.calls still shows how the records were batched.
  std::vector<InputRecord> apply(const InputEvent& event) {
    sink.calls.clear();
    injector.apply(event);
    return sink.all();
  }
};

TEST(Rounding, HalvesAwayFromZeroClampedAndNaN) {
  struct Case {
    double in;
    std::int32_t out;
  };
  // The values just past the 32-bit range and NaN matter because converting such a double straight
  // to an integer is undefined in C++. Large values stop at the nearest limit, infinity does the
  // same, and NaN becomes 0.
  const Case cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {1.49, 1},
      {-2.5, -3},
      {32767.5, 32768},
      {1e12, 2147483647},
      {-1e12, -2147483647 - 1},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(round_input(c.in), c.out) << c.in;
}

TEST_F(InjectorTest, AbsoluteMovesRoundAndClamp) {
  struct Case {
    double x, y;
    std::int32_t dx, dy;
  };
  // Without a chosen monitor a fraction is scaled by 65535: 0.5 gives 32767.5, which rounds to
  // 32768, and 0.25 gives 16383.75, which rounds to 16384. Fractions outside 0 to 1 stop at the
  // ends.
  const Case cases[] = {
      {0.5, 0.25, 32768, 16384},
      {1.5, -0.2, 65535, 0},
      {1.0, 0.0, 65535, 0},
      {std::nan(""), 0.5, 0, 32768},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply({InputEvent::Move{c.x, c.y}}), std::vector{mouse(c.dx, c.dy, 0, 0x8001)})
        << c.x << "," << c.y;
  }
}

// Desktop pixel where a record lands, read as the system reads absolute coordinates: over the
// primary monitor, or over the whole desktop when the record says so.
std::pair<std::int32_t, std::int32_t> landing(const InputRecord& r, const DesktopRect& primary,
                                              const DesktopRect& desktop) {
  // The same number means different pixels depending on the flag: 32768 is column 960 on a primary
  // 1920 wide, but column 320 on a desktop 3200 wide that starts at -1280.
  const DesktopRect& over = (r.flags & mouse_flag::virtual_desk) ? desktop : primary;
  return {absolute_to_pixel(r.dx, over.x, over.width),
          absolute_to_pixel(r.dy, over.y, over.height)};
}

TEST_F(InjectorTest, AChosenMonitorTakesPositionsOverTheWholeDesktop) {
  constexpr std::uint32_t virtual_move = 0xC001;  // move | absolute | virtual desk
  const DesktopRect primary{0, 0, 1920, 1080};
  struct Case {
    const char* what;
    DesktopRect monitor;
    DesktopRect desktop;
    double x, y;
    InputRecord record;
    std::pair<std::int32_t, std::int32_t> pixel;
  };
  // The virtual desk records equal the pixel's offset in the desktop, divided by the desktop size,
  // times 65536 and rounded up. For the monitor above the primary, column 1000 of 1920 gives
  // 33333.3 scaled to 34133.3, so 34134; rounding to the nearest would give 34133, which falls
  // just short of that column. A fraction of 1 means the last pixel, not the one after it, hence
  // -1 and 719 for the bottom-right corner.
  const Case cases[] = {
      {"the only monitor: the primary's coordinates as always",
       primary,
       primary,
       0.5,
       0.25,
       mouse(32768, 16384, 0, 0x8001),
       {960, 270}},
      {"right of the primary",
       {1920, 0, 1280, 1024},
       {0, 0, 3200, 1080},
       0.5,
       0.5,
       mouse(52429, 31069, 0, virtual_move),
       {2560, 512}},
      {"left of the primary, top-left corner",
       {-1280, 0, 1280, 720},
       {-1280, 0, 3200, 1080},
       0,
       0,
       mouse(0, 0, 0, virtual_move),
       {-1280, 0}},
      {"left of the primary, bottom-right corner",
       {-1280, 0, 1280, 720},
       {-1280, 0, 3200, 1080},
       1,
       1,
       mouse(26194, 43630, 0, virtual_move),
       {-1, 719}},
      {"outside the picture is held at its edges",
       {-1280, 0, 1280, 720},
       {-1280, 0, 3200, 1080},
       1.5,
       -0.2,
       mouse(26194, 0, 0, virtual_move),
       {-1, 0}},
      {"above the primary and offset",
       {200, -900, 1600, 900},
       {0, -900, 1920, 1980},
       0.5,
       0.5,
       mouse(34134, 14895, 0, virtual_move),
       {1000, -450}},
      {"the primary beside a monitor on its left",
       primary,
       {-1280, 0, 3200, 1080},
       0.5,
       0.5,
       mouse(45876, 32768, 0, virtual_move),
       {960, 540}},
      {"not a number is the monitor's left edge",
       primary,
       {-1280, 0, 3200, 1080},
       std::nan(""),
       1,
       mouse(26215, 65476, 0, virtual_move),
       {0, 1079}},
  };
  for (const Case& c : cases) {
    // Set again for each case because the injector keeps the area for later moves. When monitor
    // and desktop are the same rectangle, the record goes without the virtual desk flag.
    injector.point_at({c.monitor, c.desktop});
    const std::vector<InputRecord> records = apply({InputEvent::Move{c.x, c.y}});
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0], c.record) << c.what;
    EXPECT_EQ(landing(records[0], primary, c.desktop), c.pixel) << c.what;
  }
}

// Guards against rounding that skips or doubles a pixel. The layouts include negative origins and
// a width of 1366, which does not divide 65536 evenly, so an error of one unit would show up at
// some column or row.
TEST(PointerArea, EveryPixelOfAChosenMonitorCanBeReached) {
  struct Layout {
    DesktopRect monitor;
    DesktopRect desktop;
  };
  const Layout layouts[] = {
      {{1920, 0, 1280, 1024}, {0, 0, 3200, 1080}},
      {{-2560, -400, 2560, 1440}, {-2560, -400, 6400, 2160}},
      {{3840, 0, 1366, 768}, {0, 0, 5206, 2160}},
  };
  for (const Layout& l : layouts) {
    // The middle of each pixel of the picture lands on that pixel of the monitor.
    for (std::uint32_t i = 0; i < l.monitor.width; ++i) {
      std::vector<InputRecord> out;
      // Aiming at the middle of a pixel keeps the fraction away from the pixel's edges, so
      // floating-point error in the division cannot move the target to a neighbour.
      append_records(AbsoluteMove{(i + 0.5) / l.monitor.width, 0.5}, out,
                     PointerArea{l.monitor, l.desktop});
      ASSERT_EQ(absolute_to_pixel(out[0].dx, l.desktop.x, l.desktop.width),
                l.monitor.x + static_cast<std::int32_t>(i))
          << "column " << i << " of the monitor at " << l.monitor.x;
    }
    for (std::uint32_t i = 0; i < l.monitor.height; ++i) {
      std::vector<InputRecord> out;
      append_records(AbsoluteMove{0.5, (i + 0.5) / l.monitor.height}, out,
                     PointerArea{l.monitor, l.desktop});
      ASSERT_EQ(absolute_to_pixel(out[0].dy, l.desktop.y, l.desktop.height),
                l.monitor.y + static_cast<std::int32_t>(i))
          << "row " << i << " of the monitor at " << l.monitor.y;
    }
  }
}

// One wheel step is 120 units. The first wheel value is vertical and changes sign, so 1 becomes
// -120 and -0.5 becomes 60; the second is horizontal and keeps its sign, so 2 becomes 240. An axis
// at zero adds no record.
TEST_F(InjectorTest, RelativeMoveAndWheel) {
  EXPECT_EQ(apply({InputEvent::MoveRel{2.5, -3.4}}), std::vector{mouse(3, -3, 0, 0x0001)});
  EXPECT_EQ(apply({InputEvent::Wheel{1, 0}}), std::vector{mouse(0, 0, -120, 0x0800)});
  EXPECT_EQ(apply({InputEvent::Wheel{-0.5, 2}}),
            (std::vector{mouse(0, 0, 60, 0x0800), mouse(0, 0, 240, 0x1000)}));
  EXPECT_EQ(apply({InputEvent::Wheel{0, 0}}), std::vector<InputRecord>{});
  EXPECT_TRUE(sink.calls.empty());  // nothing pending means no call at all
}

TEST_F(InjectorTest, ButtonFlagsAndRelease) {
  const std::pair<MouseButton, std::pair<std::uint32_t, std::uint32_t>> flags[] = {
      {MouseButton::Left, {0x0002, 0x0004}},
      {MouseButton::Middle, {0x0020, 0x0040}},
      {MouseButton::Right, {0x0008, 0x0010}},
  };
  for (auto [b, f] : flags) {
    EXPECT_EQ(apply(button(b, true)), std::vector{mouse(0, 0, 0, f.first)});
    EXPECT_EQ(apply(button(b, false)), std::vector{mouse(0, 0, 0, f.second)});
  }
  apply(button(MouseButton::Right, true));
  // Release needs no button name: the injector finds the right button in its own list of held ones
  // and sends the matching up flag.
  EXPECT_EQ(apply({InputEvent::Release{}}), std::vector{mouse(0, 0, 0, 0x0010)});
  EXPECT_TRUE(injector.held_buttons().empty());
}

TEST_F(InjectorTest, TapPressesAndReleasesAroundTheKey) {
  EXPECT_EQ(apply(key_event("ctrl+v")), (std::vector{down(0x1D), down(0x2F), up(0x2F), up(0x1D)}));
  EXPECT_TRUE(injector.held_keys().empty());
  // Press and release share a single call, so the four records reach the sink as one batch.
  EXPECT_EQ(sink.calls.size(), 1u);
}

TEST_F(InjectorTest, HeldKeysBookkeeping) {
  EXPECT_EQ(apply(key_event("shift+a", true)), (std::vector{down(0x2A), down(0x1E)}));
  // Pressing a held key again repeats its down record, as a keyboard's auto-repeat does, but the
  // held modifier is not sent again and the list does not grow.
  EXPECT_EQ(apply(key_event("shift+a", true)), std::vector{down(0x1E)});
  EXPECT_EQ(injector.held_keys().size(), 2u);
  // Naming just the key leaves shift held, so the later Release still has one record to send.
  EXPECT_EQ(apply(key_event("a", false)), std::vector{up(0x1E)});
  EXPECT_EQ(apply(key_event("a", false)), std::vector<InputRecord>{});  // not held
  EXPECT_EQ(apply({InputEvent::Release{}}), std::vector{up(0x2A)});
  EXPECT_TRUE(injector.held_keys().empty());
}

TEST_F(InjectorTest, TapOfAHeldKeyDoesNothingAndHeldModifiersStay) {
  apply(key_event("shift+Up", true));
  EXPECT_EQ(apply(key_event("shift+Up")), std::vector<InputRecord>{});
  // Shift was already down, so the tap neither presses nor releases it; ctrl was pressed for this
  // tap and is therefore lifted again. Releasing shift here would break the hold started by the
  // first event.
  EXPECT_EQ(apply(key_event("ctrl+shift+Home")),
            (std::vector{down(0x1D), key(0x47, key_flag::extended),
                         key(0x47, key_flag::extended | key_flag::up), up(0x1D)}));
  EXPECT_EQ(injector.held_keys().size(), 2u);
}

TEST_F(InjectorTest, UpReleasesModifiersInReverseOrder) {
  apply(key_event("ctrl+alt+Delete", true));
  // An up event lifts the key first and then the modifiers backwards, alt before ctrl, mirroring
  // the order in which they went down.
  EXPECT_EQ(apply(key_event("ctrl+alt+Delete", false)),
            (std::vector{key(0x53, key_flag::extended | key_flag::up), up(0x38), up(0x1D)}));
}

TEST_F(InjectorTest, ExtendedAndVirtualKeys) {
  EXPECT_EQ(apply(key_event("Up", true)), std::vector{key(0x48, key_flag::extended)});
  EXPECT_EQ(apply(key_event("super+e")),
            (std::vector{key(0x5B, key_flag::extended), down(0x12), up(0x12),
                         key(0x5B, key_flag::extended | key_flag::up)}));
  // Pause is the exception that goes by virtual key 0x13: its scan code is 0 and the scancode flag
  // is absent, so key() cannot build it.
  InputRecord pause_down{InputRecord::Kind::Keyboard, 0, 0, 0, 0x13, 0, 0};
  InputRecord pause_up{InputRecord::Kind::Keyboard, 0, 0, 0, 0x13, 0, key_flag::up};
  EXPECT_EQ(apply(key_event("Pause")), (std::vector{pause_down, pause_up}));
}

TEST_F(InjectorTest, UnparseableKeysAreIgnored) {
  EXPECT_EQ(apply(key_event("ctrl+V", true)), std::vector<InputRecord>{});
  // This combination is 41 characters long, one over the limit the key parser accepts. A refused
  // combination must not leave its modifiers pressed, so nothing is sent and nothing is held.
  EXPECT_EQ(apply(key_event("ctrl+alt+shift+super+ctrl+alt+shift+Prior", true)),
            std::vector<InputRecord>{});
  EXPECT_TRUE(injector.held_keys().empty());
}

TEST_F(InjectorTest, ReleaseAllGoesLastPressedFirstKeysBeforeButtons) {
  apply(button(MouseButton::Left, true));
  apply(key_event("ctrl+x", true));
  apply(button(MouseButton::Right, true));
  apply(button(MouseButton::Left, true));  // already held: not added twice
  sink.calls.clear();
  injector.release_all();
  // Presses came as left, ctrl, x, right. Keys are released first, x before ctrl, and then
  // buttons, right before left, although the right button was the last thing pressed.
  EXPECT_EQ(sink.all(),
            (std::vector{up(0x2D), up(0x1D), mouse(0, 0, 0, 0x0010), mouse(0, 0, 0, 0x0004)}));
  sink.calls.clear();
  injector.release_all();
  EXPECT_TRUE(sink.calls.empty());
}

// Each UTF-16 unit is pressed and released before the next one starts. The two-byte letter is the
// single unit 00E9, while the four-byte character needs the pair D83D and DE00, making six records
// in total.
TEST_F(InjectorTest, TextGivesUnicodeUnitsWithSurrogatePairs) {
  // An accented letter, then a character outside the basic plane.
  EXPECT_EQ(apply({InputEvent::Type{"\xC3\xA9\xF0\x9F\x98\x80"}}),
            (std::vector{unicode(0x00E9, false), unicode(0x00E9, true), unicode(0xD83D, false),
                         unicode(0xD83D, true), unicode(0xDE00, false), unicode(0xDE00, true)}));
}

// Each character here is one unit and gives a down and an up record, so 40 become 80 and 500
// become 1000. Text is not cut into blocks of 64 as a release is, so one string stays one batch.
TEST_F(InjectorTest, TextIsOneCallWhateverItsLength) {
  apply({InputEvent::Type{std::string(40, 'q')}});
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].size(), 80u);
  apply({InputEvent::Type{std::string(500, 'q')}});
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].size(), 1000u);
}

TEST_F(InjectorTest, ReleaseOfManyKeysIsSentInBlocksOf64) {
  // Seventy held keys: the release goes out as 64 records, then the remaining 6.
  const char* names[] = {"a",         "b",           "c",
                         "d",         "e",           "f",
                         "g",         "h",           "i",
                         "j",         "k",           "l",
                         "m",         "n",           "o",
                         "p",         "q",           "r",
                         "s",         "t",           "u",
                         "v",         "w",           "x",
                         "y",         "z",           "0",
                         "1",         "2",           "3",
                         "4",         "5",           "6",
                         "7",         "8",           "9",
                         "F1",        "F2",          "F3",
                         "F4",        "F5",          "F6",
                         "F7",        "F8",          "F9",
                         "F10",       "F11",         "F12",
                         "Escape",    "Tab",         "Return",
                         "BackSpace", "space",       "minus",
                         "equal",     "bracketleft", "bracketright",
                         "semicolon", "apostrophe",  "grave",
                         "backslash", "comma",       "period",
                         "slash",     "Home",        "End",
                         "Prior",     "Next",        "Insert",
                         "Delete"};
  // Pressed one by one without a release, so the held list grows to one entry per name; a name the
  // vocabulary refused would make the count of 70 fail.
  for (const char* n : names) apply(key_event(n, true));
  ASSERT_EQ(injector.held_keys().size(), 70u);
  sink.calls.clear();
  injector.release_all();
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[0].size(), 64u);
  EXPECT_EQ(sink.calls[1].size(), 6u);
  // Delete was pressed last, so it opens the first block: the newest-first order is kept across
  // the block boundary.
  EXPECT_EQ(sink.calls[0].front(), key(0x53, key_flag::extended | key_flag::up));
}

}  // namespace
}  // namespace ra
