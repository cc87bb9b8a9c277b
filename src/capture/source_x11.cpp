#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capture/fingerprint.hpp"
#include "capture/frame_handler.hpp"
#include "capture/source.hpp"
#include "capture/thread_name.hpp"
#include "capture/x_server_x11.hpp"
#include "util/log.hpp"

namespace ra {

namespace {

using Clock = std::chrono::steady_clock;
using x11::area_or_failure;
using x11::check_format;
using x11::Damage;
using x11::lost_display;
using x11::Rect;
using x11::Reply;
using x11::SharedImage;
using x11::shm_grab;
using x11::watch_damage;
using x11::x_failure;
using x11::XConnection;

class X11Capture : public ContinuousCapture {
 public:
  // Damage reported before the request numbered `stale_before` (its low 16 bits, as events
  // carry them) is already in the first frame.
  X11Capture(XConnection x, Rect area, SharedImage image, std::optional<Damage> damage,
             std::optional<std::uint16_t> stale_before, int stop_fd, CaptureSettings settings,
             FrameSink sink, std::optional<std::uint64_t> first_print)
      : x_(std::move(x)),
        area_(area),
        image_(std::move(image)),
        damage_(damage),
        stale_before_(stale_before),
        stop_fd_(stop_fd),
        settings_(settings),
        sink_(std::move(sink)),
        last_print_(first_print) {
    thread_ = std::thread([this] { run(); });
  }
  ~X11Capture() override {
    stop();
    if (!x_.lost()) {
      if (damage_) xcb_damage_destroy(x_.get(), damage_->id);
      xcb_shm_detach(x_.get(), image_.segment());
      xcb_flush(x_.get());
    }
    close(stop_fd_);
  }

  void stop() override {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }

 private:
  void run();
  // Waits until the X connection has something to read, the deadline passes (none: no
  // deadline) or a stop is asked for; false on a stop.
  bool wait(std::optional<Clock::time_point> deadline);
  // Grabs the monitor and hands the frame on; an error text ends capture.
  std::optional<std::string> grab();
  bool stale(std::uint16_t sequence) const {
    return stale_before_ && static_cast<std::int16_t>(sequence - *stale_before_) < 0;
  }

  XConnection x_;
  Rect area_;
  SharedImage image_;
  std::optional<Damage> damage_;  // none: the server has no DAMAGE, so poll
  // Until this thread makes requests of its own: sequence numbers wrap at 16 bits.
  std::optional<std::uint16_t> stale_before_;
  int stop_fd_;
  CaptureSettings settings_;
  FrameSink sink_;
  // The fingerprint of the last frame handed on, starting with the one-shot grab's.
  std::optional<std::uint64_t> last_print_;
  std::thread thread_;
};

bool X11Capture::wait(std::optional<Clock::time_point> deadline) {
  xcb_flush(x_.get());
  pollfd fds[2] = {{xcb_get_file_descriptor(x_.get()), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  timespec timeout{};
  if (deadline) {
    const auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  }
  if (ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return false;
  return !(fds[1].revents & POLLIN);
}

std::optional<std::string> X11Capture::grab() {
  xcb_connection_t* c = x_.get();
  // Subtracting before the grab means a change made during the grab raises a new event.
  if (damage_) xcb_damage_subtract(c, damage_->id, XCB_NONE, XCB_NONE);
  stale_before_.reset();
  if (auto failed = shm_grab(x_, area_, image_, "screen grab")) return failed;
  const FrameView view{image_.data(), area_.width, area_.height, std::size_t{area_.width} * 4};
  if (settings_.mode == CaptureMode::Live) {
    // Only a change is worth a frame. DAMAGE also reports repaints with the same pixels, and
    // the whole screen once when it is set up; without DAMAGE every interval is grabbed.
    const std::uint64_t print =
        frame_fingerprint({view.data, view.stride * static_cast<std::size_t>(view.height)});
    if (print == last_print_) return std::nullopt;
    last_print_ = print;
  }
  sink_(view);
  return std::nullopt;
}

void X11Capture::run() {
  name_this_thread("vesk-capture");
  const bool every_interval = settings_.mode == CaptureMode::EveryInterval || !damage_;
  bool changed = every_interval;
  Clock::time_point next = Clock::now() + settings_.min_interval;
  std::optional<std::string> ended;
  while (!ended) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x_.get())}) {
      if (damage_ && damage_->reports(*event) && !stale(event->sequence)) changed = true;
    }
    if (x_.lost()) {
      ended = lost_display;
      break;
    }
    if (changed && Clock::now() >= next) {
      next = Clock::now() + settings_.min_interval;
      ended = grab();
      changed = every_interval;
      continue;
    }
    if (!wait(changed ? std::optional(next) : std::nullopt)) break;
  }
  if (ended) log_line("live capture ended: " + *ended);
  // Letting go of the sink tells the worker that no frame will come any more.
  sink_ = nullptr;
}

class X11Source : public CaptureSource {
 public:
  explicit X11Source(MonitorInfo monitor) : monitor_(std::move(monitor)) {}

  std::string_view first_frame_name() const override { return "X11 first frame"; }
  Status prepare() override;
  Result<RawFrame> first_frame() override;
  Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                   FrameSink sink) override;

 private:
  // The monitor's area on a connection that is open and speaks the supported pixel format.
  Result<Rect> connect();
  // Shared memory for `area` on the open connection, where the server offers MIT-SHM.
  Status attach(Rect area);
  // Starts watching for damage on the connection, unless it already is.
  void watch();

  // The one-shot grab's connection, handed on to the capture thread: an X server whose last
  // client leaves resets itself, and a grab that disconnected just before capture connects
  // could otherwise hit that reset.
  std::optional<XConnection> x_;
  // The one-shot grab's shared memory, which capture goes on using.
  std::optional<SharedImage> image_;
  // Paged-in memory for the one-shot grab's frame.
  std::vector<std::uint8_t> storage_;
  std::optional<std::uint64_t> first_print_;
  // Watched from the preparation on: the server reports the whole screen as damaged when
  // watching starts, and the frame grabbed after that report makes it stale. Caught later,
  // at capture's start, the report would cost a second grab of a screen that did not change,
  // while the first picture is on its way.
  std::optional<Damage> damage_;
  std::optional<std::uint16_t> stale_before_;
  MonitorInfo monitor_;
};

Result<Rect> X11Source::connect() {
  if (x_ && x_->lost()) {
    image_.reset();
    damage_.reset();
    x_.reset();
  }
  if (!x_) {
    Result<XConnection> opened = XConnection::open();
    if (!opened) return opened.failure();
    x_.emplace(std::move(*opened));
  }
  if (Status format = check_format(*x_); !format) return format.failure();
  return area_or_failure(*x_, monitor_);
}

Status X11Source::attach(Rect area) {
  // The segment belongs to the connection it was attached on.
  const std::size_t size = std::size_t{area.width} * area.height * 4;
  if (image_ && image_->size() == size) return {};
  if (image_) xcb_shm_detach(x_->get(), image_->segment());
  image_.reset();
  Result<SharedImage> image = SharedImage::attach(*x_, size);
  if (!image) return image.failure();
  image_.emplace(std::move(*image));
  return {};
}

Status X11Source::prepare() {
  const Result<Rect> area = connect();
  if (!area) return area.failure();
  if (Status attached = attach(*area); !attached) return attached;
  // Memory is paged in on first touch, by each process that maps it, and on some machines that
  // costs several times the grab itself: one grab now has the server touch the shared memory,
  // and the frame's own memory is touched as it is sized.
  if (auto failed = shm_grab(*x_, *area, *image_, "grab of the screen")) return fail(*failed);
  storage_.assign(image_->size(), 0);
  watch();
  return {};
}

void X11Source::watch() {
  // Without DAMAGE, asking again costs nothing: XCB keeps the extension's absence.
  if (!damage_) damage_ = watch_damage(*x_);
}

Result<RawFrame> X11Source::first_frame() {
  const Result<Rect> found = connect();
  if (!found) return found.failure();
  const XConnection& x = *x_;
  const Rect area = *found;
  const std::string grab_name = "grab of " + monitor_phrase(monitor_);
  watch();
  // What was damaged before this frame is in it; a first frame that fails leaves the report to
  // capture, which then grabs at once.
  std::optional<std::uint16_t> stale_before;
  stale_before_.reset();
  if (damage_) {
    stale_before = static_cast<std::uint16_t>(
        xcb_damage_subtract(x.get(), damage_->id, XCB_NONE, XCB_NONE).sequence);
  }
  // Through the memory capture uses next, where the server offers it: the server writes the
  // grab straight into it, where a plain GetImage sends the whole screen through the socket
  // into a buffer of its own and pages in 8 MB more at 1920x1080.
  if (attach(area)) {
    if (auto failed = shm_grab(x, area, *image_, grab_name.c_str())) return fail(*failed);
    RawFrame frame = make_raw_frame(
        FrameView{image_->data(), area.width, area.height, std::size_t{area.width} * 4},
        Clock::now(), std::move(storage_));
    first_print_ = frame.fingerprint;
    stale_before_ = stale_before;
    return frame;
  }
  xcb_connection_t* c = x.get();
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_image_reply_t> image(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen().root, area.x,
                                        area.y, area.width, area.height, ~0u),
                          &error));
  const Clock::time_point captured_at = Clock::now();
  if (!image) return fail(x_failure(x, grab_name.c_str(), error));
  const std::size_t length = xcb_get_image_data_length(image.get());
  const std::size_t stride = area.height ? length / area.height : 0;
  if (stride < std::size_t{area.width} * 4) {
    return fail(grab_name + " returned " + std::to_string(length) + " bytes for " +
                std::to_string(area.width) + "x" + std::to_string(area.height) + " pixels");
  }
  RawFrame frame =
      make_raw_frame(FrameView{xcb_get_image_data(image.get()), area.width, area.height, stride},
                     captured_at, std::move(storage_));
  first_print_ = frame.fingerprint;
  stale_before_ = stale_before;
  return frame;
}

Result<std::unique_ptr<ContinuousCapture>> X11Source::start(const CaptureSettings& settings,
                                                            FrameSink sink) {
  const Result<Rect> found = connect();
  if (!found) return found.failure();
  const Rect area = *found;
  if (Status attached = attach(area); !attached) return attached.failure();
  watch();
  if (!damage_) log_line("the X server has no DAMAGE; live capture polls the screen");
  std::optional<XConnection> x = std::exchange(x_, std::nullopt);
  std::optional<SharedImage> image = std::exchange(image_, std::nullopt);
  std::optional<Damage> damage = std::exchange(damage_, std::nullopt);

  const int stop_fd = eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) return fail(std::string("capture thread: ") + std::strerror(errno));
  try {
    return std::unique_ptr<ContinuousCapture>(std::make_unique<X11Capture>(
        std::move(*x), area, std::move(*image), damage, std::exchange(stale_before_, std::nullopt),
        stop_fd, settings, std::move(sink), first_print_));
  } catch (const std::system_error& e) {
    close(stop_fd);
    return fail("capture thread: " + e.code().message());
  }
}

}  // namespace

std::unique_ptr<CaptureSource> make_screen_source(const MonitorInfo& monitor) {
  return std::make_unique<X11Source>(monitor);
}

}  // namespace ra
