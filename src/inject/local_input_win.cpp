#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "inject/system.hpp"
#include "util/win_text.hpp"

namespace ra {
namespace {

using Clock = std::chrono::steady_clock;

// The last physical input, as steady-clock ticks; 0 while none was seen. Low-level hooks
// are process-wide, so one value serves every watch.
std::atomic<Clock::rep> last_physical{0};

void note_input() {
  last_physical.store(Clock::now().time_since_epoch().count());
}

LRESULT CALLBACK mouse_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    if (!(event->flags & (LLMHF_INJECTED | LLMHF_LOWER_IL_INJECTED))) note_input();
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION) {
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    if (!(event->flags & (LLKHF_INJECTED | LLKHF_LOWER_IL_INJECTED))) note_input();
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// GetLastInputInfo counts the input this program injects too, which would make the viewer
// hold itself back; low-level hooks see the injected flag and skip that input. The hooks
// are called on the thread that set them, which therefore runs a message loop.
class HookWatch final : public LastInputSource {
 public:
  static Result<std::unique_ptr<LastInputSource>> start() {
    auto watch = std::unique_ptr<HookWatch>(new HookWatch);
    std::promise<Status> ready;
    auto started = ready.get_future();
    try {
      watch->thread_ = std::thread([&watch = *watch, &ready] { watch.run(ready); });
    } catch (const std::system_error& e) {
      return fail("local input thread: " + e.code().message());
    }
    if (Status status = started.get(); !status) {
      watch->thread_.join();
      return status.failure();
    }
    return std::unique_ptr<LastInputSource>(std::move(watch));
  }

  ~HookWatch() override {
    if (!thread_.joinable()) return;
    PostThreadMessageW(thread_id_.load(), WM_QUIT, 0, 0);
    thread_.join();
  }

  std::optional<Instant> last_local_input() override {
    const Clock::rep ticks = last_physical.load();
    if (ticks == 0) return std::nullopt;
    return Instant(Clock::duration(ticks));
  }

 private:
  HookWatch() = default;

  void run(std::promise<Status>& ready) {
    MSG message;
    // Makes sure the thread has a message queue before anyone posts to it.
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_id_.store(GetCurrentThreadId());
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, instance, 0);
    if (!mouse) {
      ready.set_value(fail("SetWindowsHookExW (mouse): " + last_win_error()));
      return;
    }
    HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, instance, 0);
    if (!keyboard) {
      ready.set_value(fail("SetWindowsHookExW (keyboard): " + last_win_error()));
      UnhookWindowsHookEx(mouse);
      return;
    }
    ready.set_value({});
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    UnhookWindowsHookEx(keyboard);
    UnhookWindowsHookEx(mouse);
  }

  std::atomic<DWORD> thread_id_{0};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<LastInputSource>> open_local_input_watch() {
  return HookWatch::start();
}

}  // namespace ra
