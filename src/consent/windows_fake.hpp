#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "consent/window.hpp"

namespace ra {

// Windows that exist only as records, for tests: every box and window is kept, and the
// test plays the person (clicks, closes) and the UI thread (when a window comes up).
class FakeWindows final : public WindowSystem {
 public:
  struct Window {
    WindowSpec layout;
    std::shared_ptr<WindowSlot> slot;
    std::unique_ptr<WindowProcedure> procedure;
    std::function<void(Status)> opened;
    std::vector<std::string> texts;  // each control's current text
    std::vector<unsigned> posts;     // posted messages that reached the window
    bool destroyed = false;
  };

  Result<int> message_box(const MessageBoxSpec& box) override;
  Status open(WindowSpec layout, std::shared_ptr<WindowSlot> slot,
              std::unique_ptr<WindowProcedure> procedure,
              std::function<void(Status)> opened) override;
  void post(const std::shared_ptr<WindowSlot>& slot, unsigned message) override;

  // Brings up a window that was left pending, or reports its failure.
  void finish_open(std::size_t window, Status status = {});
  // The person presses a button or the window's close button.
  void click(std::size_t window, int id);
  void close_by_person(std::size_t window);

  // How the fake answers; changed by tests before the call.
  Result<int> box_answer = win::id_no;
  bool open_at_once = true;
  std::optional<std::string> thread_failure;
  std::optional<std::string> window_failure;

  std::vector<MessageBoxSpec> boxes;
  std::vector<std::unique_ptr<Window>> windows;

 private:
  void destroy(Window& window);
};

}  // namespace ra
