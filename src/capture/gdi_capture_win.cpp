/*
 * Captures a monitor by GDI on a thread of its own, which waits until a grab is due, takes it with
 * gdi_grab and hands a view of it to the sink. In live mode a fingerprint decides whether the grab
 * is handed on and how soon the next one follows. stop() and note_input() only set flags under the
 * mutex and wake the thread. A failed grab ends the loop for good, and the sink is let go on the
 * way out.
 */
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/fingerprint.hpp"
#include "capture/gdi_capture_win.hpp"
#include "capture/poll_pace.hpp"
#include "capture/thread_name.hpp"
#include "util/log.hpp"

namespace ra {
namespace {

using Clock = std::chrono::steady_clock;

class GdiCapture final : public ContinuousCapture {
 public:
  GdiCapture(MonitorInfo monitor, CaptureSettings settings, FrameSink sink,
             std::optional<std::uint64_t> first_print)
      : monitor_(std::move(monitor)),
        settings_(settings),
        sink_(std::move(sink)),
        last_print_(first_print) {
    // Started in the constructor body, when the members that run() uses are already built.
    thread_ = std::thread([this] { run(); });
  }
  ~GdiCapture() override { stop(); }

  void stop() override {
    // Makes a second stop harmless, such as the destructor's after an explicit one. The sink must
    // not call stop(), as it runs on the very thread that is joined here.
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, so the change cannot fall between the thread's check of the flag and
      // its wait, where the wake-up would be lost.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void note_input() override {
    {
      std::lock_guard lock(mutex_);
      input_ = true;
    }
    wake_.notify_all();
  }

 private:
  void run() {
    name_this_thread("vesk-capture");
    std::optional<std::string> ended;
    const bool live = settings_.mode == CaptureMode::Live;
    PollPace pace(settings_.min_interval);
    // Without input, the first grab comes one full interval after the start.
    Clock::time_point next = Clock::now() + settings_.min_interval;
    while (!ended) {
      {
        std::unique_lock lock(mutex_);
        // Input brings the next grab forward; only the time being up, or a stop, ends the wait.
        for (;;) {
          wake_.wait_until(lock, next, [this] { return stopping_ || input_; });
          // No input and no stop means the time is up. After input the loop waits again for the
          // new time, which ends at once if that has already passed.
          if (stopping_ || !input_) break;
          input_ = false;
          next = pace.input(Clock::now(), next);
        }
        if (stopping_) break;
      }
      const Clock::time_point started = Clock::now();
      Result<GdiGrab> grab = gdi_grab(monitor_);
      if (!grab) {
        ended = grab.failure().message;
        break;
      }
      if (!live) {
        // Counted from the start of the grab, so its cost is not added to the interval: at 100 ms,
        // a grab and sink taking 30 ms leave a wait of 70 ms.
        next = started + settings_.min_interval;
        sink_(view_of(*grab));
        continue;
      }
      // Each grab costs the same whether or not the screen changed, so an unchanged one
      // slows the pace down.
      const std::uint64_t print = frame_fingerprint(grab->pixels);
      // An empty last_print_ differs from every value, so without a first print the first grab
      // counts as changed.
      const bool changed = print != last_print_;
      next = pace.grabbed(started, changed);
      if (!changed) continue;
      last_print_ = print;
      sink_(view_of(*grab));
    }
    if (ended) log_line("live capture ended: " + *ended);
    // Letting go of the sink tells the worker that no frame will come any more.
    sink_ = nullptr;
  }

  MonitorInfo monitor_;
  CaptureSettings settings_;
  // Once the thread has started, only that thread touches the sink and last_print_.
  FrameSink sink_;
  std::optional<std::uint64_t> last_print_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Both flags are guarded by mutex_.
  bool stopping_ = false;
  bool input_ = false;
  std::thread thread_;
};

}  // namespace

// Copies the screen into a memory bitmap and then reads the bitmap's pixels into the buffer. Each
// early return first frees the GDI handles obtained so far.
Result<GdiGrab> gdi_grab(const MonitorInfo& monitor) {
  // The primary monitor's size is asked at each grab, as it always was: a change of resolution
  // is followed, and a system without a screen says 0x0.
  const bool primary = monitor.index == 0;
  const int left = primary ? 0 : monitor.x;
  const int top = primary ? 0 : monitor.y;
  const int width = primary ? GetSystemMetrics(SM_CXSCREEN) : static_cast<int>(monitor.width);
  const int height = primary ? GetSystemMetrics(SM_CYSCREEN) : static_cast<int>(monitor.height);
  if (width <= 0 || height <= 0) {
    return fail(monitor_name(monitor) + " is " + std::to_string(width) + "x" +
                std::to_string(height));
  }
  HDC screen = GetDC(nullptr);
  if (!screen) return fail("GetDC failed");
  HDC memory = CreateCompatibleDC(screen);
  if (!memory) {
    ReleaseDC(nullptr, screen);
    return fail("CreateCompatibleDC failed");
  }
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  if (!bitmap) {
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return fail("CreateCompatibleBitmap failed");
  }
  HGDIOBJ previous = SelectObject(memory, bitmap);
  const BOOL copied = BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
  // Taken right after the copy, so the time spent reading the pixels out does not make the frame
  // look newer.
  const Clock::time_point captured_at = Clock::now();

  // At 4 bytes per pixel a row always meets the 4-byte alignment of bitmap rows, so there is no
  // padding: 1920x1080 takes 8,294,400 bytes.
  GdiGrab grab{std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4), captured_at,
               static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // rows top to bottom
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;

  auto release = [&] {
    // The old bitmap is selected back first, because a bitmap still selected into a device context
    // cannot be deleted.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
  };
  if (!copied) {
    release();
    return fail("BitBlt of " + monitor_phrase(monitor) + " failed");
  }
  const int lines = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), grab.pixels.data(),
                              &info, DIB_RGB_COLORS);
  release();
  if (lines != height) {
    return fail("GetDIBits returned " + std::to_string(lines) + " of " + std::to_string(height) +
                " lines");
  }
  return grab;
}

// The view borrows the grab's pixels, so the grab must outlive its use.
FrameView view_of(const GdiGrab& grab) {
  return {grab.pixels.data(), grab.width, grab.height, std::size_t{grab.width} * 4};
}

Result<std::unique_ptr<ContinuousCapture>> start_gdi_capture(
    const MonitorInfo& monitor, const CaptureSettings& settings, FrameSink sink,
    std::optional<std::uint64_t> first_print) {
  try {
    return std::unique_ptr<ContinuousCapture>(
        std::make_unique<GdiCapture>(monitor, settings, std::move(sink), first_print));
  } catch (const std::system_error& e) {
    // std::thread throws when the system cannot start a thread; the caller gets that as an
    // ordinary failure.
    return fail("start capture: " + e.code().message());
  }
}

}  // namespace ra
