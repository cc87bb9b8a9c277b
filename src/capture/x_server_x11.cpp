#include "capture/x_server_x11.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture/source.hpp"

namespace ra::x11 {

namespace {

// The part of the monitor on the screen: a monitor reaching past it would make every grab
// fail. Nothing when none of it is.
std::optional<Rect> area_of(const XConnection& x, const MonitorInfo& monitor) {
  const std::int64_t left = std::max<std::int64_t>(monitor.x, 0);
  const std::int64_t top = std::max<std::int64_t>(monitor.y, 0);
  const std::int64_t right =
      std::min<std::int64_t>(std::int64_t{monitor.x} + monitor.width, x.screen().width_in_pixels);
  const std::int64_t bottom =
      std::min<std::int64_t>(std::int64_t{monitor.y} + monitor.height, x.screen().height_in_pixels);
  if (right <= left || bottom <= top) return std::nullopt;
  return Rect{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
              static_cast<std::uint16_t>(right - left), static_cast<std::uint16_t>(bottom - top)};
}

}  // namespace

Result<XConnection> XConnection::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return fail("no X display: DISPLAY is not set");
  int number = 0;
  xcb_connection_t* c = xcb_connect(name, &number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return fail("no X display: cannot connect to " + std::string(name));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return fail("no X display: " + std::string(name) + " has no screen " + std::to_string(number));
  }
  return XConnection(c, it.data);
}

Status check_format(const XConnection& x) {
  const xcb_setup_t* setup = xcb_get_setup(x.get());
  const xcb_screen_t& screen = x.screen();
  int bits = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
    if (it.data->depth == screen.root_depth) bits = it.data->bits_per_pixel;
  }
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem && !visual; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen.root_visual) visual = v.data;
    }
  }
  if (bits == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST && visual &&
      visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff) {
    return {};
  }
  return fail("the X screen's pixel format is not supported (depth " +
              std::to_string(screen.root_depth) + ", " + std::to_string(bits) + " bits per pixel)");
}

Result<Rect> area_or_failure(const XConnection& x, const MonitorInfo& monitor) {
  std::optional<Rect> area = area_of(x, monitor);
  if (!area) return fail(monitor_phrase(monitor) + " lies outside the X screen");
  return *area;
}

std::string x_failure(const XConnection& x, const char* step, xcb_generic_error_t* error) {
  const int code = error ? error->error_code : 0;
  std::free(error);
  if (x.lost()) return std::string(step) + ": " + lost_display;
  return std::string(step) + " failed (X error " + std::to_string(code) + ")";
}

SharedImage::~SharedImage() {
  if (data_) munmap(data_, size_);
}

Result<SharedImage> SharedImage::attach(const XConnection& x, std::size_t size) {
  xcb_connection_t* c = x.get();
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!shm || !shm->present) return fail("the X server does not offer MIT-SHM");
  Reply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!version) return fail("the X server does not offer MIT-SHM");
  // Memory passed as a descriptor works even where the server and this process do not share
  // System V IPC, as between containers.
  if (version->major_version == 1 && version->minor_version < 2) {
    return fail("the X server's MIT-SHM is older than 1.2");
  }
  const int fd = memfd_create("remote-agent-capture", MFD_CLOEXEC);
  if (fd < 0) return fail(std::string("shared memory: ") + std::strerror(errno));
  void* data = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(size)) == 0) {
    // Populated at once: paging it in on first read, one fault per page, takes ten times as
    // long on some machines.
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  }
  if (data == MAP_FAILED) {
    const int error = errno;
    close(fd);
    return fail(std::string("shared memory: ") + std::strerror(error));
  }
  const std::uint32_t segment = xcb_generate_id(c);
  SharedImage image(data, size, segment);
  // XCB closes the descriptor once it has been sent.
  if (xcb_generic_error_t* error =
          xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 0))) {
    return fail(x_failure(x, "MIT-SHM attach", error));
  }
  return image;
}

std::optional<std::string> shm_grab(const XConnection& x, Rect area, const SharedImage& image,
                                    const char* step) {
  xcb_connection_t* c = x.get();
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, x.screen().root, area.x, area.y, area.width, area.height, ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, image.segment(), 0),
      &error));
  if (!reply) return x_failure(x, step, error);
  return std::nullopt;
}

std::optional<Damage> watch_damage(const XConnection& x) {
  xcb_connection_t* c = x.get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
  if (!ext || !ext->present) return std::nullopt;
  Reply<xcb_damage_query_version_reply_t> version(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const Damage damage{xcb_generate_id(c),
                      static_cast<std::uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY)};
  if (!version || Reply<xcb_generic_error_t>(xcb_request_check(
                      c, xcb_damage_create_checked(c, damage.id, x.screen().root,
                                                   XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)))) {
    return std::nullopt;
  }
  return damage;
}

}  // namespace ra::x11
