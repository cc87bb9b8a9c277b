// Asio first: it brings in the Windows headers in the order it needs.
#include "net/interrupt.hpp"

#include <windows.h>

#include <mutex>

namespace ra::net {
namespace {

// The console calls its handlers on a thread of its own and without context: the live watch
// is found here.
std::mutex live_mutex;
concurrent_channel<>* live = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  {
    std::lock_guard lock(live_mutex);
    if (!live) return FALSE;
    // A request already waiting says the same.
    live->try_send(error_code{});
  }
  // Windows ends the process as soon as a handler returns from a closed console; holding this
  // thread lets the session end in order first and exit on its own, within the seconds Windows
  // grants before it ends the process anyway.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// Asio's signal set reaches the console only through the C runtime's signal(), which hears
// Ctrl+C (and, in some runtimes, Ctrl+Break) and returns from the console handler at once; on a
// closed console Windows would then end the process before the session said goodbye. So the
// console handler is ours.
class Interrupts::Watch {
 public:
  explicit Watch(executor exec) : requests(std::move(exec), 1) {
    std::lock_guard lock(live_mutex);
    live = &requests;
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }
  ~Watch() {
    SetConsoleCtrlHandler(on_console_event, FALSE);
    std::lock_guard lock(live_mutex);
    live = nullptr;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  concurrent_channel<> requests;
};

Interrupts::Interrupts(executor exec) : watch_(std::make_unique<Watch>(std::move(exec))) {}

Interrupts::~Interrupts() = default;

awaitable<bool> Interrupts::requested() {
  if (!requested_) {
    auto [ec] = co_await watch_->requests.async_receive(use_tuple);
    requested_ = !ec;
  }
  co_return requested_;
}

}  // namespace ra::net
