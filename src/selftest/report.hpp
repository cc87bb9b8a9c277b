#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "selftest/capture_check.hpp"
#include "selftest/checks.hpp"

namespace ra {

struct ReportStreams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Writes the report, as text or as one JSON line, and returns the exit code: 0 when every
// check passed, 1 otherwise. `checks` ends with the capture check.
int write_report(const std::vector<SelftestCheck>& checks, const CaptureStats& capture,
                 std::uint32_t frames, bool json, const ReportStreams& streams);

}  // namespace ra
