#include "consent/window_handle.hpp"

#include <optional>

namespace ra {
namespace {

// The one report of whether a window opened, kept until the opener takes it. The opener
// stops listening when it gives up; a window that opens after that is closed again.
class OpenReport {
 public:
  explicit OpenReport(net::concurrent_channel<>& wake) : wake_(&wake) {}

  // Window side. False when the opener no longer waits.
  bool deliver(Status status) {
    std::lock_guard lock(mutex_);
    if (!wake_) return false;
    status_ = std::move(status);
    wake_->try_send(net::error_code{});
    return true;
  }

  // Opener side: stops listening and gives what was delivered so far.
  std::optional<Status> finish() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
    return status_;
  }

 private:
  std::mutex mutex_;
  net::concurrent_channel<>* wake_;
  std::optional<Status> status_;
};

}  // namespace

net::awaitable<Result<std::shared_ptr<WindowSlot>>> open_window(
    WindowSystem& system, WindowSpec layout, std::unique_ptr<WindowProcedure> procedure,
    OpenMessages messages, std::chrono::steady_clock::duration limit) {
  using namespace net::asio::experimental::awaitable_operators;
  auto executor = co_await net::asio::this_coro::executor;
  net::concurrent_channel<> wake(executor, 1);
  auto report = std::make_shared<OpenReport>(wake);
  // Whatever way this coroutine ends, the window side must stop touching `wake`.
  struct Finish {
    OpenReport& report;
    ~Finish() { report.finish(); }
  } finish_guard{*report};

  auto slot = std::make_shared<WindowSlot>();
  auto opened = [&system, report, slot](Status status) {
    if (!report->deliver(status) && status.ok()) system.post(slot, win::wm_close);
  };
  if (auto started = system.open(std::move(layout), slot, std::move(procedure), opened); !started) {
    co_return fail(messages.thread_failure + ": " + started.error());
  }

  net::asio::steady_timer timer(executor, limit);
  co_await (wake.async_receive(net::use_tuple) || timer.async_wait(net::use_tuple));
  auto status = report->finish();
  if (!status) co_return fail(messages.too_late);
  if (!*status) co_return fail(messages.window_failure + ": " + status->error());
  co_return slot;
}

}  // namespace ra
