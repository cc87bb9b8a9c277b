#pragma once

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "clipboard/clipboard.hpp"
#include "inject/injector.hpp"
#include "protocol/json.hpp"

namespace ra {

// Waits for the given time; the sessions block their own thread.
using Pause = std::function<void(std::chrono::milliseconds)>;

// The pause the sessions pass: a plain wait of the calling thread.
void blocking_pause(std::chrono::milliseconds duration);

// Applies one viewer "input" message completely and returns the replies to send, in
// the order they arose. While the local person is active (the gate's answer for this
// batch) their input wins: held keys are let go and only releases and clipboard
// requests are carried out.
std::vector<Json> handle_input_message(std::string_view bytes, ClipboardAccess& clipboard,
                                       InputTarget& injector, const Pause& pause,
                                       bool local_active);

}  // namespace ra
