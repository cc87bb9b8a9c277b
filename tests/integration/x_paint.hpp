// Drawing on a test's own X server, and pointing DISPLAY at it.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace ra::test {

// Points DISPLAY at a server for as long as it lives.
class UseDisplay {
 public:
  explicit UseDisplay(const char* name)
      : old_(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {
    if (name) {
      setenv("DISPLAY", name, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~UseDisplay() {
    if (old_.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", old_.c_str(), 1);
    }
  }

 private:
  std::string old_;
};

// Draws solid rectangles on the root window.
class Painter {
 public:
  explicit Painter(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    EXPECT_EQ(xcb_connection_has_error(c_), 0);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    gc_ = xcb_generate_id(c_);
    xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
  }
  ~Painter() { xcb_disconnect(c_); }

  void fill(std::uint32_t rgb, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h) {
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rect{x, y, w, h};
    xcb_poly_fill_rectangle(c_, screen_->root, gc_, 1, &rect);
  }
  // Returns once the server has drawn everything asked so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return screen_->root; }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_gcontext_t gc_ = 0;
};

}  // namespace ra::test
