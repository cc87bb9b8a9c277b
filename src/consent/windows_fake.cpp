/*
 * Keeps each opened window as a record and runs its procedure directly in the caller's call, with
 * no thread of its own. open stores the record, and finish_open publishes it in the slot and
 * reports the outcome. After that, post, click and close_by_person drive the procedure until
 * destroy clears the slot. A destroyed record stays in the vector, so indexes never shift.
 */
#include "consent/windows_fake.hpp"

#include <utility>

namespace ra {
namespace {

class FakeUi final : public WindowUi {
 public:
  explicit FakeUi(FakeWindows::Window& window) : window_(window) {}
  void set_text(std::size_t control, std::string_view text) override {
    window_.texts.at(control) = text;
  }

 private:
  FakeWindows::Window& window_;
};

}  // namespace

Result<int> FakeWindows::message_box(const MessageBoxSpec& box) {
  boxes.push_back(box);
  return box_answer;
}

Status FakeWindows::open(WindowSpec layout, std::shared_ptr<WindowSlot> slot,
                         std::unique_ptr<WindowProcedure> procedure,
                         std::function<void(Status)> opened) {
  if (thread_failure) return fail(*thread_failure);
  auto window = std::make_unique<Window>();
  for (const auto& control : layout.controls) window->texts.push_back(control.text);
  window->layout = std::move(layout);
  window->slot = std::move(slot);
  window->procedure = std::move(procedure);
  window->opened = std::move(opened);
  windows.push_back(std::move(window));
  // A set window_failure wins over open_at_once. With neither, the window stays pending until
  // finish_open is called for it.
  if (window_failure) {
    finish_open(windows.size() - 1, fail(*window_failure));
  } else if (open_at_once) {
    finish_open(windows.size() - 1);
  }
  return {};
}

void FakeWindows::finish_open(std::size_t index, Status status) {
  Window& window = *windows.at(index);
  // Filled before the callback: an opener that gave up posts wm_close from inside it, and post
  // finds the window only through the slot.
  if (status) window.slot->window.store(&window);
  window.opened(std::move(status));
}

void FakeWindows::post(const std::shared_ptr<WindowSlot>& slot, unsigned message) {
  auto* window = static_cast<Window*>(slot->window.load());
  if (!window || window->destroyed) return;
  window->posts.push_back(message);
  if (message == win::wm_close) {
    // Must come before destroy, which frees the procedure.
    window->procedure->close();
    destroy(*window);
    return;
  }
  FakeUi ui(*window);
  window->procedure->app_message(message, ui);
}

void FakeWindows::click(std::size_t index, int id) {
  Window& window = *windows.at(index);
  if (window.destroyed) return;
  FakeUi ui(window);
  if (window.procedure->command(id, ui)) destroy(window);
}

void FakeWindows::close_by_person(std::size_t index) {
  Window& window = *windows.at(index);
  if (window.destroyed) return;
  window.procedure->close();
  destroy(window);
}

void FakeWindows::destroy(Window& window) {
  window.destroyed = true;
  window.slot->window.store(nullptr);
  window.procedure.reset();
}

}  // namespace ra
