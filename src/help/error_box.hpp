#pragma once

#include <string>

#include "consent/window.hpp"

namespace ra {

MessageBoxSpec error_box(const std::string& text);

// Tells the customer what went wrong and waits for OK. A box that cannot be shown is
// written to standard error instead, so the text is never lost.
void show_error_box(const std::string& text, WindowSystem& system = window_system());

}  // namespace ra
