#include "control/input_state.hpp"

#include <thread>

#include "control/handler.hpp"
#include "clipboard/system.hpp"
#include "inject/system.hpp"
#include "util/log.hpp"

namespace ra {
namespace {

class DroppingSink final : public InputSink {
 public:
  void send(std::span<const InputRecord>) override {}
};

class NoClipboard final : public ClipboardAccess {
 public:
  ClipboardText get_text() override { return ClipboardError::Unavailable; }
  std::optional<ClipboardError> set_text(std::string_view) override {
    return ClipboardError::Unavailable;
  }
};

// Reports no local input at any time.
class NoLocalInput final : public LastInputSource {
 public:
  std::optional<Instant> last_local_input() override { return std::nullopt; }
};

// Unwraps an opened part, or logs its error and builds Fallback. T is deduced from the result, so
// a caller names only the fallback class.
template <class Fallback, class T>
std::unique_ptr<T> or_fallback(Result<std::unique_ptr<T>> opened, std::string_view what) {
  if (opened) return std::move(*opened);
  log_line(std::string(what) + " unavailable: " + opened.error());
  return std::make_unique<Fallback>();
}

}  // namespace

// injector_ and gate_ are built from *sink_ and *local_input_, so neither pointer may be null and
// both must be initialised earlier. The declaration order in the class decides that, not this
// list.
InputState::InputState(std::unique_ptr<InputSink> sink, std::unique_ptr<ClipboardAccess> clipboard,
                       std::unique_ptr<LastInputSource> local_input,
                       std::function<DesktopRect()> desktop_area)
    : sink_(std::move(sink)),
      clipboard_(std::move(clipboard)),
      local_input_(std::move(local_input)),
      desktop_area_(std::move(desktop_area)),
      injector_(*sink_),
      gate_(*local_input_) {}

std::unique_ptr<InputState> InputState::open_desktop() {
  return std::make_unique<InputState>(
      or_fallback<DroppingSink>(open_input_sink(), "input injection"),
      or_fallback<NoClipboard>(open_clipboard(), "clipboard"),
      or_fallback<NoLocalInput>(open_local_input_watch(), "local input watch"), desktop_area);
}

void InputState::set_monitor(const MonitorInfo& monitor) {
  // The desktop is asked now rather than once: the chosen monitor may sit in a layout that
  // changed since the session began.
  injector_.point_at(
      PointerArea{{monitor.x, monitor.y, monitor.width, monitor.height}, desktop_area_()});
}

std::vector<Json> InputState::handle(std::string_view message,
                                     std::chrono::steady_clock::time_point now) {
  // Asked once per message, so one answer holds for the whole batch.
  bool local_active = gate_.is_local_active(now);
  // The paste pause blocks the session thread on purpose: the keys must not overtake the
  // clipboard owner's answer.
  Pause pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return handle_input_message(message, *clipboard_, injector_, pause, local_active);
}

}  // namespace ra
