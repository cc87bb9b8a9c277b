#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "inject/gate.hpp"
#include "inject/injector.hpp"
#include "inject/screen.hpp"
#include "protocol/json.hpp"

namespace ra {

// Everything a session needs to apply the viewer's input batches: the injector with the
// keys and buttons the viewer holds, the local-activity gate and the clipboard.
class InputState {
 public:
  // `desktop_area` tells what absolute pointer positions span when a monitor is chosen.
  InputState(std::unique_ptr<InputSink> sink, std::unique_ptr<ClipboardAccess> clipboard,
             std::unique_ptr<LastInputSource> local_input,
             std::function<DesktopRect()> desktop_area);

  // Opens the desktop's input queue, clipboard and local-input watch. A part that cannot
  // be opened is logged once and replaced by one that does nothing (input) or reports
  // the clipboard unavailable, so pictures and control still work.
  static std::unique_ptr<InputState> open_desktop();

  // Applies one "input" message and returns the replies, in order.
  std::vector<Json> handle(std::string_view message, std::chrono::steady_clock::time_point now);

  void release_all() { injector_.release_all(); }

  // From now on the viewer's positions (0 to 1 from the top-left of the picture) land inside
  // this monitor; until then they land on the primary one.
  void set_monitor(const MonitorInfo& monitor);

 private:
  std::unique_ptr<InputSink> sink_;
  std::unique_ptr<ClipboardAccess> clipboard_;
  std::unique_ptr<LastInputSource> local_input_;
  std::function<DesktopRect()> desktop_area_;
  Injector injector_;
  LocalInputGate gate_;
};

}  // namespace ra
