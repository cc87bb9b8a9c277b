/*
 * Runs the vector checks, then the live capture, and hands both to the report, whose exit code
 * becomes the result.
 */
#include "selftest/selftest.hpp"

#include <cstdio>

#include "capture/worker.hpp"
#include "inject/screen.hpp"
#include "selftest/capture_check.hpp"
#include "selftest/checks.hpp"
#include "selftest/report.hpp"

namespace ra {

namespace {

void write_to(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  // Flushing after each piece keeps stdout and stderr in the order written when both lead to the
  // same place.
  std::fflush(stream);
}

}  // namespace

Result<int> run_selftest(std::uint32_t frames, bool json) {
  std::vector<SelftestCheck> checks = run_vector_checks();
  // Every interval is grabbed, changed or not, so an idle desktop can be measured too.
  const CaptureStats capture = run_capture_check(frames, [](net::asio::any_io_executor executor) {
    return start_capture(executor, 15, 75, list_monitors().front(), CaptureMode::EveryInterval);
  });
  SelftestCheck check;
  check.name = "capture";
  check.ok = capture.ok;
  check.detail = capture.detail;
  // The capture check goes last, as write_report expects; the full measurements travel separately.
  checks.push_back(std::move(check));
  return write_report(checks, capture, frames, json,
                      {[](std::string_view text) { write_to(stdout, text); },
                       [](std::string_view text) { write_to(stderr, text); }});
}

}  // namespace ra
