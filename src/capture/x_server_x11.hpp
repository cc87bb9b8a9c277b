#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "protocol/records.hpp"
#include "util/result.hpp"

// What capture asks of the X server: a connection, memory shared with it, grabs into that
// memory and word of damage. X is spoken through XCB rather than Xlib: XCB reports a protocol
// error with the reply it belongs to and a lost server as a connection state, where Xlib would
// call process-wide handlers that exit by default. A vanished display must end capture, not
// the program.

namespace ra::x11 {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Rect {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

inline constexpr const char* lost_display = "the X display connection was lost";

// A connection of its own for each thread that talks to X.
class XConnection {
 public:
  static Result<XConnection> open();
  XConnection(XConnection&& other) noexcept
      : c_(std::exchange(other.c_, nullptr)), screen_(other.screen_) {}
  XConnection& operator=(XConnection&&) = delete;
  ~XConnection() {
    if (c_) xcb_disconnect(c_);
  }

  xcb_connection_t* get() const { return c_; }
  const xcb_screen_t& screen() const { return *screen_; }
  bool lost() const { return xcb_connection_has_error(c_) != 0; }

 private:
  XConnection(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// Grabs are used as they come, so the screen must already be 4-byte blue-green-red pixels.
Status check_format(const XConnection& x);

// The part of the monitor on the screen: a monitor reaching past it would make every grab
// fail. An error when none of it is.
Result<Rect> area_or_failure(const XConnection& x, const MonitorInfo& monitor);

// What `step` failing with `error` (freed here) comes to, a lost connection included.
std::string x_failure(const XConnection& x, const char* step, xcb_generic_error_t* error);

// Memory shared with the X server, which writes each grab straight into it.
class SharedImage {
 public:
  static Result<SharedImage> attach(const XConnection& x, std::size_t size);
  SharedImage(SharedImage&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(other.size_), segment_(other.segment_) {}
  SharedImage& operator=(SharedImage&&) = delete;
  ~SharedImage();

  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(data_); }
  std::size_t size() const { return size_; }
  std::uint32_t segment() const { return segment_; }

 private:
  SharedImage(void* data, std::size_t size, std::uint32_t segment)
      : data_(data), size_(size), segment_(segment) {}

  void* data_;
  std::size_t size_;
  std::uint32_t segment_;
};

// Grabs `area` into `image`; an error text when the server refuses.
std::optional<std::string> shm_grab(const XConnection& x, Rect area, const SharedImage& image,
                                    const char* step);

// What the DAMAGE extension tells of changes to the screen.
struct Damage {
  std::uint32_t id = 0;
  std::uint8_t event = 0;  // the code of its notify events

  bool reports(const xcb_generic_event_t& e) const { return (e.response_type & 0x7f) == event; }
};

// Damage tracked on the whole screen; nothing when the server has no DAMAGE.
std::optional<Damage> watch_damage(const XConnection& x);

}  // namespace ra::x11
