/*
 * Turns a monitor's index into text: 2 gives "monitor 2" from both functions, 0 "primary monitor"
 * or "the primary monitor".
 */
#include "capture/source.hpp"

namespace ra {

std::string monitor_name(const MonitorInfo& monitor) {
  if (monitor.index == 0) return "primary monitor";
  return "monitor " + std::to_string(monitor.index);
}

std::string monitor_phrase(const MonitorInfo& monitor) {
  return monitor.index == 0 ? "the " + monitor_name(monitor) : monitor_name(monitor);
}

}  // namespace ra
