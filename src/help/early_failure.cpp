/*
 * Words a failure for the customer and shows it in a box when the console will vanish. The short
 * overload supplies the real console check and window system to the longer one, which takes both
 * as arguments.
 */
#include "help/early_failure.hpp"

#include "help/console.hpp"
#include "help/error_box.hpp"

namespace ra {

std::string early_failure_text(EarlyFailure what, const std::string& error) {
  switch (what) {
    case EarlyFailure::HelpCode:
      return "VeskOS Remote Help could not get a help code from the help service (" + error +
             "). Check the network and open the app again.";
    case EarlyFailure::Session:
      return "VeskOS Remote Help could not open the remote session at the switch (" + error +
             "). Check the network and open the app again.";
  }
  // Reached only by a value outside the enumerators; the bare error is then the text.
  return error;
}

Failure show_early_failure(EarlyFailure what, Failure failure) {
  return show_early_failure(what, std::move(failure), console_alone(), window_system());
}

Failure show_early_failure(EarlyFailure what, Failure failure, bool console_alone,
                           WindowSystem& system) {
  // The text is built before failure is returned, so the caller gets its message without the added
  // wording.
  if (console_alone) show_error_box(early_failure_text(what, failure.message), system);
  return failure;
}

}  // namespace ra
