/*
 * Words the question put to the local person and reduces the outcome to a bool: ask_consent shows
 * the box built from consent_text and compares the answer with Yes, unless the mode skips asking.
 */
#include "consent/prompt.hpp"

#include "util/log.hpp"

namespace ra {

std::string consent_text(const ConsentNames& names) {
  return "Allow \"" + names.name + "\" to view and control this screen?\n\nRoom: " + names.room +
         "\n\nAllow shares this screen with them until you press Stop.\n"
         "Deny stays private: nothing is shared and the agent exits.";
}

MessageBoxSpec consent_box(const ConsentNames& names) {
  // The second button, No, is the default, so pressing Enter without reading declines.
  return {"VeskOS remote session", consent_text(names),
          win::mb_yesno | win::mb_iconwarning | win::mb_defbutton2 | win::mb_setforeground |
              win::mb_topmost};
}

bool ask_consent(ConsentMode mode, const ConsentNames& names, WindowSystem& system) {
  if (mode == ConsentMode::None) {
    log_line("consent skipped (--consent=none); joining without asking the local person");
    return true;
  }
  auto answer = system.message_box(consent_box(names));
  if (!answer) {
    // Nobody could answer, so nobody agreed; say why rather than look like a No.
    log_line("the consent prompt could not be shown: " + answer.error());
    return false;
  }
  return *answer == win::id_yes;
}

}  // namespace ra
