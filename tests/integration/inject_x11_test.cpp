// The injector's records delivered to a real X server (Xvfb) through XTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <regex>

#include "inject/system.hpp"
#include "util/text.hpp"

#include "x_server.hpp"
#include "x_window.hpp"

#include <X11/extensions/Xrandr.h>

namespace ra {
namespace {

using test::SeenEvent;

// With `d` left empty the key is tapped, a press and a release; true presses it and leaves it held
// until something releases it.
InputEvent key_event(std::string k, std::optional<bool> d = std::nullopt) {
  return {InputEvent::Key{std::move(k), d}};
}

// Each test gets a server of its own, so monitors, locks and key mappings changed by one test
// cannot reach the next. Members are destroyed in reverse order: the injector first, then the sink
// it is built on, then the server.
class InjectX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // DISPLAY must be set before the sink is opened, because open_input_sink takes no display
    // name. The xdotool runs and XOpenDisplay(nullptr) in the tests find the server the same way.
    setenv("DISPLAY", server_.name().c_str(), 1);
    auto sink = open_input_sink();
    ASSERT_TRUE(sink) << sink.error();
    sink_ = std::move(*sink);
    injector_ = std::make_unique<Injector>(*sink_);
  }

  // Where xdotool finds the pointer; the query also proves earlier requests were seen.
  std::pair<int, int> pointer() {
    auto out = test::run({"xdotool", "getmouselocation"});
    std::smatch m;
    // Output that does not match gives (-1,-1), a position no test expects, so a failed query
    // shows up as a failed comparison.
    if (!std::regex_search(out.text, m, std::regex("x:(-?\\d+) y:(-?\\d+)"))) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
  }

  // The expected positions below all follow from this size of 1280x800.
  test::XServer server_{{"Xvfb", "-screen", "0", "1280x800x24"}};
  std::unique_ptr<InputSink> sink_;
  std::unique_ptr<Injector> injector_;
};

TEST_F(InjectX11, PointerMovesLandWhereExpected) {
  struct Step {
    InputEvent event;
    std::pair<int, int> expected;
  };
  // The steps build on one another. 0.5 of 1280 and 0.25 of 800 give (640,200), and the relative
  // step of +10,-5 leads on to (650,195). Fractions outside 0 to 1 stop at the edge, so 1.5 gives
  // 1279 and -0.2 gives 0, while exactly 1 means the last pixel, 799. The final step starts at
  // (0,799): x cannot go below 0 and y becomes 795.
  const Step steps[] = {
      {{InputEvent::Move{0.5, 0.25}}, {640, 200}}, {{InputEvent::MoveRel{10, -5}}, {650, 195}},
      {{InputEvent::Move{1.5, -0.2}}, {1279, 0}},  {{InputEvent::Move{0, 1}}, {0, 799}},
      {{InputEvent::MoveRel{-3, -4}}, {0, 795}},
  };
  for (const auto& step : steps) {
    injector_->apply(step.event);
    EXPECT_EQ(pointer(), step.expected);
  }
}

TEST_F(InjectX11, AbsoluteMovesCoverTheMonitorAtTheOrigin) {
  // Split the screen into a right and a left monitor; the left one holds (0,0).
  Display* d = XOpenDisplay(nullptr);
  Window root = DefaultRootWindow(d);
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  ASSERT_GE(resources->noutput, 1);
  RROutput output = resources->outputs[0];
  XRRMonitorInfo left{};
  left.name = XInternAtom(d, "LEFT", False);
  left.x = 0, left.y = 0, left.width = 640, left.height = 800;
  left.mwidth = 170, left.mheight = 210;
  // LEFT claims the screen's output and RIGHT below claims none, so the output belongs to one
  // monitor only.
  left.noutput = 1;
  left.outputs = &output;
  // The copy keeps y, both sizes and the physical dimensions; only the name, x and the outputs
  // differ.
  XRRMonitorInfo right = left;
  right.name = XInternAtom(d, "RIGHT", False);
  right.x = 640;
  right.noutput = 0;
  right.outputs = nullptr;
  // RIGHT is set first, so the expected result does not rest on LEFT being defined first.
  XRRSetMonitor(d, root, &right);
  XRRSetMonitor(d, root, &left);
  // XSync returns once the server has handled both requests. Without it the injector, which has
  // its own connection, could move the pointer before the monitors exist.
  XSync(d, False);
  XRRFreeScreenResources(resources);
  XCloseDisplay(d);

  // Half of LEFT's 640x800 is (320,400); measured over the whole screen it would be (640,400).
  // Likewise (1,1) below ends at x 639 and not 1279.
  injector_->apply({InputEvent::Move{0.5, 0.5}});
  EXPECT_EQ(pointer(), std::pair(320, 400));
  injector_->apply({InputEvent::Move{1, 1}});
  EXPECT_EQ(pointer(), std::pair(639, 799));
}

TEST_F(InjectX11, ButtonsAndWheelNotches) {
  test::RecordingWindow window;
  // X delivers a button event to the window under the pointer, so the pointer is placed before the
  // first press.
  injector_->apply({InputEvent::Move{0.5, 0.5}});
  for (MouseButton b : {MouseButton::Left, MouseButton::Middle, MouseButton::Right}) {
    injector_->apply({InputEvent::Button{b, true}});
    injector_->apply({InputEvent::Button{b, false}});
  }
  // X reports the wheel as buttons: 4 is up, 5 down, 6 left and 7 right. Each full notch is one
  // press and one release.
  injector_->apply({InputEvent::Wheel{1, 0}});    // down
  injector_->apply({InputEvent::Wheel{-2, 0}});   // up twice
  injector_->apply({InputEvent::Wheel{0, 1}});    // right
  injector_->apply({InputEvent::Wheel{0, -1}});   // left
  injector_->apply({InputEvent::Wheel{0.5, 0}});  // half a notch: nothing yet
  injector_->apply({InputEvent::Wheel{0.5, 0}});  // the second half completes it
  // The right button is left down on purpose, so that its release can only come from release_all.
  injector_->apply({InputEvent::Button{MouseButton::Right, true}});
  injector_->release_all();

  std::vector<unsigned> presses;
  // Twenty events are due: 6 from the three clicks, 12 from six full notches (the two halves count
  // as one), and 2 from the right button's press and its release by release_all.
  for (const SeenEvent& e : window.collect(20)) {
    if (e.type == ButtonPress) presses.push_back(e.code);
  }
  EXPECT_EQ(presses, (std::vector<unsigned>{1, 2, 3, 5, 4, 4, 7, 6, 5, 3}));
}

// Every key of the vocabulary, pressed by scan code, arrives as the key code that
// carries its name's symbol in the server's (US) layout.
TEST_F(InjectX11, EveryVocabularyKeyReachesItsKey) {
  const char* names[] = {"a",           "b",           "c",
                         "d",           "e",           "f",
                         "g",           "h",           "i",
                         "j",           "k",           "l",
                         "m",           "n",           "o",
                         "p",           "q",           "r",
                         "s",           "t",           "u",
                         "v",           "w",           "x",
                         "y",           "z",           "0",
                         "1",           "2",           "3",
                         "4",           "5",           "6",
                         "7",           "8",           "9",
                         "F1",          "F2",          "F3",
                         "F4",          "F5",          "F6",
                         "F7",          "F8",          "F9",
                         "F10",         "F11",         "F12",
                         "Escape",      "Tab",         "Return",
                         "BackSpace",   "space",       "minus",
                         "equal",       "bracketleft", "bracketright",
                         "semicolon",   "apostrophe",  "grave",
                         "backslash",   "comma",       "period",
                         "slash",       "Shift_L",     "Shift_R",
                         "Control_L",   "Control_R",   "Alt_L",
                         "Alt_R",       "Super_L",     "Super_R",
                         "Home",        "End",         "Prior",
                         "Next",        "Insert",      "Delete",
                         "Left",        "Up",          "Right",
                         "Down",        "Print",       "Menu",
                         "Num_Lock",    "Scroll_Lock", "Caps_Lock",
                         "KP_Enter",    "KP_Divide",   "KP_Multiply",
                         "KP_Subtract", "KP_Add",      "KP_Decimal",
                         "KP_0",        "KP_1",        "KP_2",
                         "KP_3",        "KP_4",        "KP_5",
                         "KP_6",        "KP_7",        "KP_8",
                         "KP_9",        "Pause"};
  // The count guards the table: a name lost in an edit would otherwise only shrink the coverage
  // without a failure.
  ASSERT_EQ(std::size(names), 104u);
  test::RecordingWindow window;
  for (const char* name : names) injector_->apply(key_event(name));
  auto seen = window.collect(2 * std::size(names));
  // This has to stop the test when events are missing, since the loop below indexes up to 2 * 104
  // - 1 = 207.
  ASSERT_EQ(seen.size(), 2 * std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // The keypad's decimal key carries KP_Delete first; KP_Decimal also sits on a key
    // of its own in this layout.
    std::string_view name = names[i];
    KeySym sym = XStringToKeysym(name == "KP_Decimal" ? "KP_Delete" : names[i]);
    // Key codes are compared and not symbols, because the list taps Num_Lock and Caps_Lock on its
    // way, which can change the symbol a later key yields but not its code. Tap i occupies entries
    // 2i and 2i + 1, so "c", the third name, is at 4 and 5.
    KeyCode expected = XKeysymToKeycode(window.display(), sym);
    EXPECT_EQ(seen[2 * i].type, KeyPress) << names[i];
    EXPECT_EQ(seen[2 * i].code, expected) << names[i];
    EXPECT_EQ(seen[2 * i + 1].type, KeyRelease) << names[i];
    EXPECT_EQ(seen[2 * i + 1].code, expected) << names[i];
  }
}

TEST_F(InjectX11, CombinationsCarryTheirModifiers) {
  test::RecordingWindow window;
  injector_->apply(key_event("ctrl+shift+a"));
  injector_->apply(key_event("alt+Up", true));
  injector_->apply({InputEvent::Release{}});
  // The first combination gives six events: Control, Shift and A down, then A, Shift and Control
  // up. The held one adds Alt and Up down at 6 and 7, and the release adds the two at 8 and 9.
  auto seen = window.collect(10);
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen[0].sym, XK_Control_L);
  EXPECT_EQ(seen[1].sym, XK_Shift_L);
  EXPECT_EQ(seen[2].type, KeyPress);
  EXPECT_EQ(seen[2].sym, XK_A);
  // An event's state holds the modifiers that were down just before it. The mask leaves out other
  // bits, such as locks.
  EXPECT_EQ(seen[2].state & (ShiftMask | ControlMask), unsigned(ShiftMask | ControlMask));
  EXPECT_EQ(seen[5].sym, XK_Control_L);
  EXPECT_EQ(seen[8].type, KeyRelease);  // the release lets go of Up, then Alt
  EXPECT_EQ(seen[8].sym, XK_Up);
  EXPECT_EQ(seen[9].sym, XK_Alt_L);
}

// The characters the presses stand for; modifiers and the closing F12 left out.
std::u32string typed_text(const std::vector<SeenEvent>& seen) {
  std::u32string out;
  for (const SeenEvent& e : seen) {
    // Releases are skipped, so a character typed by a press and a release counts once.
    if (e.type != KeyPress || IsModifierKey(e.sym) || e.sym == XK_Caps_Lock || e.sym == XK_F12) {
      continue;
    }
    out.push_back(test::character_of(e.sym));
  }
  return out;
}

std::u32string u32(std::string_view utf8) {
  auto decoded = decode_utf8(utf8);
  // Bytes that do not decode give an empty string, which then fails the comparison with any text
  // that was typed.
  return decoded ? std::u32string(decoded->begin(), decoded->end()) : U"";
}

// Types through the injector, then taps F12 so the window knows when all has arrived.
std::u32string typed_through(test::RecordingWindow& window, Injector& injector,
                             const std::vector<InputEvent>& events) {
  // The window handles its events while they come, as applications do.
  auto collecting = std::async(std::launch::async, [&] {
    // Waiting for the release of F12 and not just its press leaves no event behind for the next
    // call on the same window.
    return window.collect_until([](const std::vector<SeenEvent>& seen) {
      return !seen.empty() && seen.back().sym == XK_F12 && seen.back().type == KeyRelease;
    });
  });
  // The events and the closing F12 go through the same injector in order, so once F12 is seen the
  // text before it has arrived too.
  for (const InputEvent& event : events) injector.apply(event);
  injector.apply(key_event("F12"));
  return typed_text(collecting.get());
}

TEST_F(InjectX11, UnicodeTextArrivesIntactWhateverIsHeld) {
  test::RecordingWindow window;
  // The text mixes UTF-8 characters of two, three and four bytes with shifted ASCII, a tab and a
  // CR LF pair. The literal is split before "e" because a hex escape takes in every hex digit that
  // follows it.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e, \xE4\xB8\x96\xE7\x95\x8C! \xF0\x9F\x98\x80 ok\tA\r\nB ~{}";
  // The CR LF pair is expected as a single newline; everything else arrives unchanged.
  const std::u32string expected =
      u32("Gr\xC3\xBC\xC3\x9F"
          "e, \xE4\xB8\x96\xE7\x95\x8C! \xF0\x9F\x98\x80 ok\tA\nB ~{}");
  EXPECT_EQ(typed_through(window, *injector_, {{InputEvent::Type{text}}}), expected);
  // Neither a Shift held by the viewer nor Caps Lock changes what text types.
  EXPECT_EQ(typed_through(
                window, *injector_,
                {key_event("Shift_L", true), {InputEvent::Type{"aB1!"}}, {InputEvent::Release{}}}),
            U"aB1!");
  // The second tap switches Caps Lock off again, after the text has been typed with it on.
  EXPECT_EQ(
      typed_through(window, *injector_,
                    {key_event("Caps_Lock"), {InputEvent::Type{"aB1!"}}, key_event("Caps_Lock")}),
      U"aB1!");
}

TEST_F(InjectX11, SpareKeyCodesAreRestoredWhenTheConnectionCloses) {
  test::RecordingWindow window;
  // Takes a copy of the server's whole key table, `per` symbols for each key code from min to max.
  // With codes 8 to 255 and 7 symbols each that would be 248 * 7 = 1736 entries.
  auto symbols = [&] {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(window.display(), &min, &max);
    KeySym* syms = XGetKeyboardMapping(window.display(), KeyCode(min), max - min + 1, &per);
    std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
    XFree(syms);
    return out;
  };
  const auto before = symbols();
  EXPECT_EQ(typed_through(window, *injector_, {{InputEvent::Type{"\xE2\x82\xAC\xE4\xB8\x96"}}}),
            U"\u20AC\u4E16");
  // The two characters must have changed the table; otherwise the final comparison would pass
  // without anything having been restored.
  EXPECT_NE(symbols(), before);
  // The injector is built on the sink, so it goes first; destroying the sink then ends its
  // connection. The window's own connection stays open to read the table afterwards.
  injector_.reset();
  sink_.reset();
  EXPECT_EQ(symbols(), before);
}

}  // namespace
}  // namespace ra
