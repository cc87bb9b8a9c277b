#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "inject/gate.hpp"
#include "inject/injector.hpp"
#include "protocol/json.hpp"

namespace ra {

// Everything a session needs to apply the viewer's input batches: the injector with the
// keys and buttons the viewer holds, the local-activity gate and the clipboard.
class InputState {
 public:
  InputState(std::unique_ptr<InputSink> sink, std::unique_ptr<ClipboardAccess> clipboard,
             std::unique_ptr<LastInputSource> local_input);

  // Opens the desktop's input queue, clipboard and local-input watch. A part that cannot
  // be opened is logged once and replaced by one that does nothing (input) or reports
  // the clipboard unavailable, so pictures and control still work.
  static std::unique_ptr<InputState> open_desktop();

  // Applies one "input" message and returns the replies, in order.
  std::vector<Json> handle(std::string_view message, std::chrono::steady_clock::time_point now);

  void release_all() { injector_.release_all(); }

 private:
  std::unique_ptr<InputSink> sink_;
  std::unique_ptr<ClipboardAccess> clipboard_;
  std::unique_ptr<LastInputSource> local_input_;
  Injector injector_;
  LocalInputGate gate_;
};

}  // namespace ra
