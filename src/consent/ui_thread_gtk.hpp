#pragma once

#include <functional>

#include "util/result.hpp"

namespace ra {

// Every GTK window of the process lives on one UI thread, "veskos-agent-ui", started on
// first use; GTK is initialised on that thread and touched from no other.

// Starts the UI thread if it is not running yet. Fails only when the thread itself could
// not be started.
Status start_ui_thread();

// Whether windows can be shown: fails when there is no X display to show them on.
Status ui_display();

// Queues task to run on the UI thread; called on the UI thread itself, it runs at once.
void invoke_on_ui(std::function<void()> task);

}  // namespace ra
