/*
 * Checks that show_early_failure opens one error box when the program has the console to itself
 * and none otherwise, and that it returns the failure either way.
 */
#include <gtest/gtest.h>

#include "consent/windows_fake.hpp"
#include "help/early_failure.hpp"

namespace ra {
namespace {

// An empty boxes list means that no box may open.
struct EarlyCase {
  EarlyFailure what;
  bool alone;
  std::vector<std::string> boxes;
};

TEST(EarlyFailure, AProgramWithAConsoleOfItsOwnShowsTheFailureInTheErrorBox) {
  const std::string refused = "cannot reach 127.0.0.1: Connection refused";
  const std::vector<EarlyCase> cases = {
      {EarlyFailure::HelpCode,
       true,
       {"VeskOS Remote Help could not get a help code from the help service (cannot reach "
        "127.0.0.1: Connection refused). Check the network and open the app again."}},
      {EarlyFailure::Session,
       true,
       {"VeskOS Remote Help could not open the remote session at the switch (cannot reach "
        "127.0.0.1: Connection refused). Check the network and open the app again."}},
      // Started from a console, whose window stays: the line on standard error is enough.
      {EarlyFailure::HelpCode, false, {}},
      {EarlyFailure::Session, false, {}},
  };
  for (const EarlyCase& c : cases) {
    FakeWindows windows;
    windows.box_answer = win::id_ok;
    Failure failure = show_early_failure(c.what, fail(refused), c.alone, windows);
    // The reason is wrapped in a full sentence only in the box; the caller gets the message back
    // unchanged.
    EXPECT_EQ(failure.message, refused);
    std::vector<std::string> shown;
    // Gathers the texts while checking each box, so the comparison after the loop covers both the
    // number of boxes and their wording.
    for (const MessageBoxSpec& box : windows.boxes) {
      EXPECT_EQ(box.title, "VeskOS Remote Help");
      EXPECT_EQ(box.flags,
                win::mb_ok | win::mb_iconerror | win::mb_setforeground | win::mb_topmost);
      shown.push_back(box.text);
    }
    EXPECT_EQ(shown, c.boxes);
  }
}

}  // namespace
}  // namespace ra
