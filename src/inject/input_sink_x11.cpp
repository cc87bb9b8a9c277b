#include "inject/display_x11.hpp"
#include "inject/monitor_x11.hpp"
#include "inject/system.hpp"
#include "util/log.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ra {
namespace {

// Scan codes (with the E0 prefix as `extended`) and the XKB names of the keys in the
// same physical place. Going through the names keeps the mapping right whatever key
// code set the server uses; the server's layout then decides the symbol, as it would
// for the physical key.
struct ScanName {
  std::uint16_t scan;
  bool extended;
  const char* name;
};

constexpr ScanName scan_names[] = {
    {0x01, false, "ESC"},  {0x02, false, "AE01"}, {0x03, false, "AE02"}, {0x04, false, "AE03"},
    {0x05, false, "AE04"}, {0x06, false, "AE05"}, {0x07, false, "AE06"}, {0x08, false, "AE07"},
    {0x09, false, "AE08"}, {0x0A, false, "AE09"}, {0x0B, false, "AE10"}, {0x0C, false, "AE11"},
    {0x0D, false, "AE12"}, {0x0E, false, "BKSP"}, {0x0F, false, "TAB"},  {0x10, false, "AD01"},
    {0x11, false, "AD02"}, {0x12, false, "AD03"}, {0x13, false, "AD04"}, {0x14, false, "AD05"},
    {0x15, false, "AD06"}, {0x16, false, "AD07"}, {0x17, false, "AD08"}, {0x18, false, "AD09"},
    {0x19, false, "AD10"}, {0x1A, false, "AD11"}, {0x1B, false, "AD12"}, {0x1C, false, "RTRN"},
    {0x1D, false, "LCTL"}, {0x1E, false, "AC01"}, {0x1F, false, "AC02"}, {0x20, false, "AC03"},
    {0x21, false, "AC04"}, {0x22, false, "AC05"}, {0x23, false, "AC06"}, {0x24, false, "AC07"},
    {0x25, false, "AC08"}, {0x26, false, "AC09"}, {0x27, false, "AC10"}, {0x28, false, "AC11"},
    {0x29, false, "TLDE"}, {0x2A, false, "LFSH"}, {0x2B, false, "BKSL"}, {0x2C, false, "AB01"},
    {0x2D, false, "AB02"}, {0x2E, false, "AB03"}, {0x2F, false, "AB04"}, {0x30, false, "AB05"},
    {0x31, false, "AB06"}, {0x32, false, "AB07"}, {0x33, false, "AB08"}, {0x34, false, "AB09"},
    {0x35, false, "AB10"}, {0x36, false, "RTSH"}, {0x37, false, "KPMU"}, {0x38, false, "LALT"},
    {0x39, false, "SPCE"}, {0x3A, false, "CAPS"}, {0x3B, false, "FK01"}, {0x3C, false, "FK02"},
    {0x3D, false, "FK03"}, {0x3E, false, "FK04"}, {0x3F, false, "FK05"}, {0x40, false, "FK06"},
    {0x41, false, "FK07"}, {0x42, false, "FK08"}, {0x43, false, "FK09"}, {0x44, false, "FK10"},
    {0x45, false, "PAUS"}, {0x46, false, "SCLK"}, {0x47, false, "KP7"},  {0x48, false, "KP8"},
    {0x49, false, "KP9"},  {0x4A, false, "KPSU"}, {0x4B, false, "KP4"},  {0x4C, false, "KP5"},
    {0x4D, false, "KP6"},  {0x4E, false, "KPAD"}, {0x4F, false, "KP1"},  {0x50, false, "KP2"},
    {0x51, false, "KP3"},  {0x52, false, "KP0"},  {0x53, false, "KPDL"}, {0x56, false, "LSGT"},
    {0x57, false, "FK11"}, {0x58, false, "FK12"}, {0x1C, true, "KPEN"},  {0x1D, true, "RCTL"},
    {0x35, true, "KPDV"},  {0x37, true, "PRSC"},  {0x38, true, "RALT"},  {0x45, true, "NMLK"},
    {0x47, true, "HOME"},  {0x48, true, "UP"},    {0x49, true, "PGUP"},  {0x4B, true, "LEFT"},
    {0x4D, true, "RGHT"},  {0x4F, true, "END"},   {0x50, true, "DOWN"},  {0x51, true, "PGDN"},
    {0x52, true, "INS"},   {0x53, true, "DELE"},  {0x5B, true, "LWIN"},  {0x5C, true, "RWIN"},
};

constexpr std::uint16_t vk_pause = 0x13;

std::uint32_t scan_key(std::uint16_t scan, bool extended) {
  return scan | (extended ? 0x10000u : 0u);
}

std::unordered_map<std::uint32_t, KeyCode> keycodes_by_scan(Display* display) {
  std::unordered_map<std::uint32_t, KeyCode> out;
  XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!xkb) return out;
  if (XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
    std::unordered_map<std::string, KeyCode> by_name;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      const char* name = xkb->names->keys[code].name;
      by_name.emplace(std::string(name, strnlen(name, XkbKeyNameLength)), KeyCode(code));
    }
    for (const ScanName& entry : scan_names) {
      auto found = by_name.find(entry.name);
      if (found != by_name.end()) out[scan_key(entry.scan, entry.extended)] = found->second;
    }
    // The menu key is named COMP in most sets and MENU in some.
    for (const char* name : {"COMP", "MENU"}) {
      auto found = by_name.find(name);
      if (found == by_name.end()) continue;
      out.emplace(scan_key(0x5D, true), found->second);
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

// Key codes that carry no symbol at all: free to bind to a character while typing.
std::vector<KeyCode> spare_keycodes(Display* display) {
  int min = 0;
  int max = 0;
  XDisplayKeycodes(display, &min, &max);
  int per_code = 0;
  KeySym* syms = XGetKeyboardMapping(display, KeyCode(min), max - min + 1, &per_code);
  std::vector<KeyCode> out;
  if (!syms) return out;
  for (int code = min; code <= max; ++code) {
    const KeySym* row = syms + (code - min) * per_code;
    if (std::all_of(row, row + per_code, [](KeySym s) { return s == NoSymbol; })) {
      out.push_back(KeyCode(code));
    }
  }
  XFree(syms);
  return out;
}

KeySym keysym_for(char32_t cp) {
  if (cp == U'\r' || cp == U'\n') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return NoSymbol;
  if (cp < 0x100) return cp;  // Latin-1 key symbols equal their code points
  return 0x01000000 | cp;
}

bool is_high_surrogate(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

struct KeyboardFree {
  void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using KeyboardDesc = std::unique_ptr<XkbDescRec, KeyboardFree>;

class XTestSink final : public InputSink {
 public:
  explicit XTestSink(DisplayPtr display)
      : display_(std::move(display)), keycodes_(keycodes_by_scan(display_.get())) {
    for (KeyCode code : spare_keycodes(display_.get())) pool_.push_back({code, NoSymbol, 0, {}});
  }

  // Bindings stay for the connection's life: clients fetch a changed keymap lazily,
  // and undoing a binding right after its key event could make them read the key
  // with the binding already gone.
  ~XTestSink() override {
    for (const Binding& b : pool_) {
      if (b.sym != NoSymbol) bind(b.code, NoSymbol);
    }
    XSync(display_.get(), False);
  }

  void send(std::span<const InputRecord> records) override {
    std::u32string text;
    std::uint16_t high = 0;
    root_.reset();
    primary_.reset();
    for (const InputRecord& r : records) {
      if (r.kind == InputRecord::Kind::Keyboard && (r.flags & key_flag::unicode)) {
        if (r.flags & key_flag::up) continue;  // each character is typed on its down
        if (is_high_surrogate(r.scan)) {
          high = r.scan;
        } else if (is_low_surrogate(r.scan)) {
          if (high) text.push_back(0x10000 + ((high - 0xD800) << 10) + (r.scan - 0xDC00));
          high = 0;
        } else {
          text.push_back(r.scan);
          high = 0;
        }
        continue;
      }
      type_text(text);
      text.clear();
      if (r.kind == InputRecord::Kind::Mouse) {
        mouse(r);
      } else {
        key(r);
      }
    }
    type_text(text);
    XFlush(display_.get());
    discard_events();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto rebind_settle = std::chrono::milliseconds(100);

  struct Binding {
    KeyCode code;
    KeySym sym = NoSymbol;
    std::uint64_t last_use = 0;
    Clock::time_point used_at;
  };

  // Every keymap change is announced to all clients, this one included; nothing here
  // needs those notices, but left unread they would pile up for the session's life.
  void discard_events() {
    XEvent event;
    while (XPending(display_.get())) XNextEvent(display_.get(), &event);
  }

  // What absolute coordinates span: the whole root window, or the primary monitor. Asked once
  // per call: a batch of moves asks the server once, and the next call sees a changed layout.
  const DesktopRect& absolute_area(bool whole_desktop) {
    std::optional<DesktopRect>& area = whole_desktop ? root_ : primary_;
    if (!area) {
      if (whole_desktop) {
        area = root_area(display_.get());
      } else {
        const MonitorInfo primary = read_monitors(display_.get()).front();
        area = DesktopRect{primary.x, primary.y, primary.width, primary.height};
      }
    }
    return *area;
  }

  void mouse(const InputRecord& r) {
    Display* d = display_.get();
    if (r.flags & mouse_flag::move) {
      if (r.flags & mouse_flag::absolute) {
        const DesktopRect& area = absolute_area(r.flags & mouse_flag::virtual_desk);
        XTestFakeMotionEvent(d, DefaultScreen(d), absolute_to_pixel(r.dx, area.x, area.width),
                             absolute_to_pixel(r.dy, area.y, area.height), CurrentTime);
      } else {
        XTestFakeRelativeMotionEvent(d, r.dx, r.dy, CurrentTime);
      }
    }
    struct Edge {
      std::uint32_t flag;
      unsigned button;
      bool down;
    };
    static constexpr Edge edges[] = {
        {mouse_flag::left_down, 1, true},   {mouse_flag::left_up, 1, false},
        {mouse_flag::right_down, 3, true},  {mouse_flag::right_up, 3, false},
        {mouse_flag::middle_down, 2, true}, {mouse_flag::middle_up, 2, false},
    };
    for (const Edge& e : edges) {
      if (r.flags & e.flag) XTestFakeButtonEvent(d, e.button, e.down, CurrentTime);
    }
    if (r.flags & mouse_flag::wheel) scroll(vertical_rest_, r.mouse_data, 4, 5);
    if (r.flags & mouse_flag::hwheel) scroll(horizontal_rest_, r.mouse_data, 7, 6);
  }

  // X has no wheel amounts, only button clicks per notch; parts of a notch add up.
  void scroll(std::int64_t& rest, std::int32_t amount, unsigned positive, unsigned negative) {
    rest += amount;
    std::int64_t notches = rest / wheel_delta;
    rest -= notches * wheel_delta;
    unsigned button = notches > 0 ? positive : negative;
    for (std::int64_t i = 0; i < (notches < 0 ? -notches : notches); ++i) {
      XTestFakeButtonEvent(display_.get(), button, True, CurrentTime);
      XTestFakeButtonEvent(display_.get(), button, False, CurrentTime);
    }
  }

  void key(const InputRecord& r) {
    std::uint32_t lookup;
    if (r.flags & key_flag::scancode) {
      lookup = scan_key(r.scan, r.flags & key_flag::extended);
    } else if (r.vk == vk_pause) {
      lookup = scan_key(0x45, false);
    } else {
      return;  // only Pause is sent by virtual key
    }
    auto found = keycodes_.find(lookup);
    if (found == keycodes_.end()) return;
    XTestFakeKeyEvent(display_.get(), found->second, !(r.flags & key_flag::up), CurrentTime);
  }

  // Characters the current layout has on a key are typed with that key (and Shift
  // where needed); the others through a spare key code bound to the character.
  void type_text(const std::u32string& text) {
    if (text.empty()) return;
    Display* d = display_.get();
    // The layout and the held modifiers may have changed since the last text.
    KeyboardDesc xkb(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (xkb) keep_unclaimed_spares(xkb.get());
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    const unsigned held = XkbBuildCoreState(state.mods, state.group);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    char32_t previous = 0;
    for (char32_t cp : text) {
      bool line_feed_after_return = cp == U'\n' && previous == U'\r';
      previous = cp;
      if (line_feed_after_return) continue;
      KeySym sym = keysym_for(cp);
      if (sym == NoSymbol) continue;
      if (auto code = layout_key(xkb.get(), sym, held)) {
        tap(*code);
      } else if (auto shifted = layout_key(xkb.get(), sym, held | ShiftMask);
                 shifted && shift && !(held & ShiftMask)) {
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
        tap(*shifted);
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
      } else if (auto spare = code_for(sym)) {
        tap(*spare);
      }
    }
  }

  // A new layout may have put symbols of its own on a key code we took as spare;
  // that key code is the layout's again.
  void keep_unclaimed_spares(XkbDescPtr xkb) {
    std::erase_if(pool_, [&](const Binding& b) {
      KeySym current =
          XkbKeyNumSyms(xkb, b.code) > 0 ? XkbKeySymEntry(xkb, b.code, 0, 0) : NoSymbol;
      return current != b.sym;
    });
  }

  void tap(KeyCode code) {
    XTestFakeKeyEvent(display_.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display_.get(), code, False, CurrentTime);
  }

  // A key of the layout that gives `sym` with the modifier state `mods`; spare key
  // codes do not count, their binding is ours and temporary.
  std::optional<KeyCode> layout_key(XkbDescPtr xkb, KeySym sym, unsigned mods) {
    if (!xkb) return std::nullopt;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      bool spare =
          std::any_of(pool_.begin(), pool_.end(), [&](const Binding& b) { return b.code == code; });
      if (spare) continue;
      unsigned consumed = 0;
      KeySym out = NoSymbol;
      if (XkbTranslateKeyCode(xkb, KeyCode(code), mods, &consumed, &out) && out == sym) {
        return KeyCode(code);
      }
    }
    return std::nullopt;
  }

  // A spare key code carrying `sym`, reusing an existing binding or replacing the one
  // used longest ago.
  std::optional<KeyCode> code_for(KeySym sym) {
    if (pool_.empty()) {
      if (!warned_) log_line("no spare key code to type text with");
      warned_ = true;
      return std::nullopt;
    }
    ++uses_;
    auto slot =
        std::find_if(pool_.begin(), pool_.end(), [&](const Binding& b) { return b.sym == sym; });
    if (slot == pool_.end()) {
      slot = std::min_element(pool_.begin(), pool_.end(), [](const Binding& a, const Binding& b) {
        return a.last_use < b.last_use;
      });
      settle(*slot);
      slot->sym = sym;
      bind(slot->code, sym);
    }
    slot->last_use = uses_;
    slot->used_at = Clock::now();
    return slot->code;
  }

  // Clients look a key code up in the keymap when they handle its event, and many
  // fetch a changed keymap only then: a key code rebound right after its event would
  // be read with the new character. Before rebinding one used moments ago, let the
  // server deliver what was sent and give clients a moment to handle it.
  void settle(const Binding& slot) {
    auto age = Clock::now() - slot.used_at;
    if (slot.sym == NoSymbol || age >= rebind_settle) return;
    XSync(display_.get(), False);
    std::this_thread::sleep_for(rebind_settle - age);
  }

  void bind(KeyCode code, KeySym sym) {
    // The same symbol on both levels, so Shift or Caps Lock cannot change the character.
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(display_.get(), code, 2, syms, 1);
  }

  DisplayPtr display_;
  std::unordered_map<std::uint32_t, KeyCode> keycodes_;
  std::vector<Binding> pool_;
  std::uint64_t uses_ = 0;
  bool warned_ = false;
  std::optional<DesktopRect> root_;
  std::optional<DesktopRect> primary_;
  std::int64_t vertical_rest_ = 0;
  std::int64_t horizontal_rest_ = 0;
};

}  // namespace

Result<std::unique_ptr<InputSink>> open_input_sink() {
  auto display = open_display();
  if (!display) return display.failure();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor)) {
    return fail("the X server has no XTEST extension");
  }
  std::unique_ptr<InputSink> sink = std::make_unique<XTestSink>(std::move(*display));
  return sink;
}

}  // namespace ra
