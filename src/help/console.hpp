#pragma once

namespace ra {

// True when the console this process writes to belongs to it alone: the program was started
// by double-clicking it, and its console window closes as it exits. Started from a console
// (or on Linux, where the terminal stays), false.
bool console_alone();

}  // namespace ra
