#pragma once

#include <string>
#include <vector>

namespace ra::test {

// The texts of the buttons of this process's visible GTK window with exactly this title, in
// the order the window was laid out; none when there is no such window.
std::vector<std::string> button_labels(const std::string& title);

}  // namespace ra::test
