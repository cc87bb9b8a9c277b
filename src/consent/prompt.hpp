#pragma once

#include <string>

#include "consent/consent_mode.hpp"
#include "consent/names.hpp"
#include "consent/window.hpp"

namespace ra {

// The six-line question of the consent box.
std::string consent_text(const ConsentNames& names);

MessageBoxSpec consent_box(const ConsentNames& names);

// Asks the local person whether the other side may view and control the screen; blocks
// the calling thread until answered. Only Yes allows; a box that cannot be shown declines.
// With ConsentMode::None nothing is shown and the session goes on.
bool ask_consent(ConsentMode mode, const ConsentNames& names,
                 WindowSystem& system = window_system());

}  // namespace ra
