// A small X client that records the key and button events its window receives.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace ra::test {

struct SeenEvent {
  int type = 0;           // KeyPress, KeyRelease, ButtonPress, ButtonRelease
  unsigned code = 0;      // key code or button number
  KeySym sym = NoSymbol;  // for keys, as this client's keymap reads it
  unsigned state = 0;     // modifier state
  bool operator==(const SeenEvent&) const = default;
};

class RecordingWindow {
 public:
  RecordingWindow() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) throw std::runtime_error("cannot open display");
    int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                  DisplayWidth(display_, screen), DisplayHeight(display_, screen),
                                  0, 0, 0);
    XSelectInput(
        display_, window_,
        KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    XEvent event;
    do XNextEvent(display_, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // Xlib fetches a client's keymap, and asks to hear of changes to it, only at its first key
    // lookup. Met by the injector binding spare key codes at that moment, the window was seen to
    // hear of no later change at all; an application that has handled keys before has its
    // keymap already, so this one takes it now.
    XKeysymToKeycode(display_, XK_space);
    XSync(display_, False);
  }
  ~RecordingWindow() { XCloseDisplay(display_); }

  // Collects events until `count` key or button events have arrived (or a generous
  // limit passes).
  std::vector<SeenEvent> collect(std::size_t count) {
    return collect_until([&](const std::vector<SeenEvent>& seen) { return seen.size() >= count; });
  }

  // Collects key and button events until `done` holds for those seen so far.
  template <class Done>
  std::vector<SeenEvent> collect_until(Done done) {
    std::vector<SeenEvent> seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done(seen) && std::chrono::steady_clock::now() < end) {
      if (!XPending(display_)) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      } else if (event.type == KeyPress || event.type == KeyRelease) {
        KeySym sym = NoSymbol;
        char text[16];
        XLookupString(&event.xkey, text, sizeof text, &sym, nullptr);
        seen.push_back({event.type, event.xkey.keycode, sym, event.xkey.state});
      } else if (event.type == ButtonPress || event.type == ButtonRelease) {
        seen.push_back({event.type, event.xbutton.button, NoSymbol, event.xbutton.state});
      }
    }
    return seen;
  }

  Display* display() const { return display_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

// The character a key symbol stands for, as typed text would carry it.
inline char32_t character_of(KeySym sym) {
  if (sym == XK_Return) return U'\n';
  if (sym == XK_Tab) return U'\t';
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return char32_t(sym);
  if ((sym & 0xFF000000) == 0x01000000) return char32_t(sym & 0x00FFFFFF);
  return U'?';
}

}  // namespace ra::test
