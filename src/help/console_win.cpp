/*
 * Counts the processes attached to the console; a failed call gives 0, hence false.
 */
#include <windows.h>

#include "help/console.hpp"

namespace ra {

bool console_alone() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace ra
