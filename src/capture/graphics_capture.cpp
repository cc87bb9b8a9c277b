#include "capture/graphics_capture.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "capture/frame_gate.hpp"
#include "capture/frame_handler.hpp"
#include "capture/thread_name.hpp"
#include "util/log.hpp"

namespace ra {
namespace {

using Clock = GraphicsSystem::Clock;
using Wake = GraphicsSystem::Wake;

class GraphicsCapture final : public ContinuousCapture {
 public:
  GraphicsCapture(std::unique_ptr<GraphicsSystem> system, CaptureSettings settings, FrameSink sink,
                  CaptureFailed failed, std::optional<std::uint64_t> first_print)
      : system_(std::move(system)),
        settings_(settings),
        sink_(std::move(sink)),
        failed_(std::move(failed)),
        last_print_(first_print) {}
  ~GraphicsCapture() override { stop(); }

  // Runs the set-up on the capture thread and waits for its outcome; after a failure the
  // thread has ended and the sink is still here to be taken back.
  Result<RateKeeper> begin() {
    std::promise<Result<RateKeeper>> started;
    std::future<Result<RateKeeper>> outcome = started.get_future();
    thread_ = std::thread([this, started = std::move(started)]() mutable { run(started); });
    Result<RateKeeper> rate = outcome.get();
    if (!rate) thread_.join();
    return rate;
  }

  FrameSink take_sink() { return std::move(sink_); }

  void stop() override {
    if (!thread_.joinable()) return;
    system_->stop_soon();
    thread_.join();
  }

 private:
  void run(std::promise<Result<RateKeeper>>& started) {
    name_this_thread("vesk-capture");
    Result<RateKeeper> rate = set_up();
    if (!rate) {
      system_->close();
      started.set_value(std::move(rate));
      return;
    }
    started.set_value(*rate);
    std::optional<std::string> failure = capture(*rate);
    system_->close();
    if (failure && failed_) {
      failed_(std::move(*failure), std::move(sink_));
    } else if (failure) {
      log_line("live capture ended: " + *failure);
    }
    // Letting go of the sink tells the worker that no frame will come any more.
    sink_ = nullptr;
  }

  Result<RateKeeper> set_up() {
    for (Status (GraphicsSystem::*step)() :
         {&GraphicsSystem::supported, &GraphicsSystem::create_item,
          &GraphicsSystem::create_session}) {
      if (Status status = ((*system_).*step)(); !status) return status.failure();
    }
    const RateKeeper rate = system_->set_min_update_interval(settings_.min_interval)
                                ? RateKeeper::System
                                : RateKeeper::FrameGate;
    if (Status status = system_->start(); !status) return status.failure();
    return rate;
  }

  // Until stopped (nothing) or failed (what failed). The system delivers a frame only when
  // the screen changed. In live mode that is all that is wanted; when a frame is wanted every
  // interval, the last one is handed on again.
  std::optional<std::string> capture(RateKeeper rate) {
    const bool every_interval = settings_.mode == CaptureMode::EveryInterval;
    FrameGate gate(rate == RateKeeper::FrameGate ? settings_.min_interval
                                                 : std::chrono::nanoseconds::zero());
    const Clock::time_point first_due = system_->now() + first_frame_limit;
    bool seen = false;
    std::optional<Clock::time_point> repeat_due;
    for (;;) {
      std::optional<Clock::time_point> until;
      if (!seen) until = first_due;
      for (std::optional<Clock::time_point> due : {gate.due(), repeat_due}) {
        if (due) until = until ? std::min(*until, *due) : *due;
      }
      Result<Wake> woke = system_->wait(until);
      if (!woke) return woke.error();
      if (*woke == Wake::Stop) return std::nullopt;
      const Clock::time_point now = system_->now();
      bool hand_on = false;
      if (*woke == Wake::Frame) {
        Result<bool> taken = system_->take_newest();
        if (!taken) return taken.error();
        if (!*taken) continue;
        seen = true;
        hand_on = gate.arrive(now);
      } else if (!seen) {
        return "no first frame within " + std::to_string(first_frame_limit.count()) + " s";
      } else {
        hand_on = gate.release(now) || (repeat_due && now >= *repeat_due);
      }
      if (!hand_on) continue;
      if (std::optional<std::string> failure = deliver()) return failure;
      if (every_interval) repeat_due = now + settings_.min_interval;
    }
  }

  std::optional<std::string> deliver() {
    Status read = system_->read([this](const FrameView& view) {
      if (settings_.mode == CaptureMode::Live) {
        const std::uint64_t print = view_fingerprint(view);
        if (print == last_print_) return;
        last_print_ = print;
      }
      sink_(view);
    });
    if (!read) return read.error();
    return std::nullopt;
  }

  std::unique_ptr<GraphicsSystem> system_;
  CaptureSettings settings_;
  FrameSink sink_;
  CaptureFailed failed_;
  std::optional<std::uint64_t> last_print_;
  std::thread thread_;
};

}  // namespace

Result<GraphicsStarted> start_graphics_capture(std::unique_ptr<GraphicsSystem> system,
                                               const CaptureSettings& settings, FrameSink& sink,
                                               CaptureFailed failed,
                                               std::optional<std::uint64_t> first_print) {
  auto capture = std::make_unique<GraphicsCapture>(std::move(system), settings, std::move(sink),
                                                   std::move(failed), first_print);
  Result<RateKeeper> rate = [&]() -> Result<RateKeeper> {
    try {
      return capture->begin();
    } catch (const std::system_error& e) {
      return fail("capture thread: " + e.code().message());
    }
  }();
  if (!rate) {
    sink = capture->take_sink();
    return rate.failure();
  }
  return GraphicsStarted{std::move(capture), *rate};
}

}  // namespace ra
