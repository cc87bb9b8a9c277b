/*
 * Builds a topmost error box with an OK button and shows it through the given window system,
 * logging the text and the reason when that fails.
 */
#include "help/error_box.hpp"

#include "util/log.hpp"

namespace ra {

MessageBoxSpec error_box(const std::string& text) {
  return {"VeskOS Remote Help", text,
          win::mb_ok | win::mb_iconerror | win::mb_setforeground | win::mb_topmost};
}

void show_error_box(const std::string& text, WindowSystem& system) {
  if (auto shown = system.message_box(error_box(text)); !shown) {
    log_line("could not show the message \"" + text + "\": " + shown.error());
  }
}

}  // namespace ra
