#pragma once

#include <string>

#include "consent/window.hpp"
#include "util/result.hpp"

namespace ra {

// What failed before help or session mode had any window of its own.
enum class EarlyFailure {
  HelpCode,  // no help code: the help service was not reached, refused, or answered wrongly
  Session,   // the session token could not be redeemed at the switch
};

// The error box's text for such a failure: what failed, its cause, and what to do.
std::string early_failure_text(EarlyFailure what, const std::string& error);

// A program started by double-clicking it has a console of its own, which closes as the
// program exits: the customer would see a window flash and vanish. There the failure is also
// shown in the error box, so that it can be read and passed on to the helper. Answers the
// failure unchanged, for the caller to return.
Failure show_early_failure(EarlyFailure what, Failure failure);
Failure show_early_failure(EarlyFailure what, Failure failure, bool console_alone,
                           WindowSystem& system);

}  // namespace ra
