/*
 * Tests the self-test from its checks to its report. The first part runs the built-in vector
 * checks and compares their names and observations. The second drives the capture check with a
 * fake screen and a trivial encoder, covering a delivered frame, a timeout and a failed start. The
 * third feeds check results and capture figures to write_report and compares the output streams
 * and the exit code exactly. The report tests build on the real vector checks and change entries
 * by position, so the order of the checks matters throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/source_fake.hpp"
#include "selftest/capture_check.hpp"
#include "selftest/checks.hpp"
#include "selftest/report.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;

TEST(SelftestVectors, AllPassWithTheExpectedObservations) {
  const std::vector<SelftestCheck> checks = run_vector_checks();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"frame-header", "44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00"},
      {"input-batch", "5 events"},
      {"chunk-json", "56 52 43 31 00 07 00 00 00 00 00 01 00"},
      {"chunk-picture", "56 52 43 31 01 08 00 00 00 00 00 02 00"},
  };
  // Stops the test on a different count, because the loop indexes both lists with the same i.
  ASSERT_EQ(checks.size(), expected.size());
  for (std::size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(checks[i].name, expected[i].first);
    EXPECT_TRUE(checks[i].ok) << checks[i].detail.value_or("");
    EXPECT_EQ(checks[i].vector, expected[i].second);
    EXPECT_FALSE(checks[i].detail);
  }
}

// The capture check on a fake screen with a one-byte "JPEG" per frame.
struct FakeCheck {
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  // Initialised from screen, so it has to stay declared after it. The shared pointer lets a test
  // look at the same screen that the source uses.
  FakeSource source{screen};

  // Runs the real capture check with a factory that starts capture on the executor it is handed.
  // The factory uses source by reference, so the FakeCheck has to outlive the run.
  CaptureStats run(std::uint32_t frames, std::chrono::milliseconds limit = 5s) {
    return run_capture_check(
        frames,
        [&](net::asio::any_io_executor executor) {
          return start_capture_with(
              executor, source,
              [](const RawFrame&, int) -> Result<std::vector<std::uint8_t>> {
                // A fixed byte stands in for the encoded picture, so the tests depend neither on a
                // JPEG encoder nor on pixel contents.
                return std::vector<std::uint8_t>{0xFF};
              },
              15, 75, CaptureMode::EveryInterval);
        },
        limit);
  }
};

RawFrame small_frame() {
  RawFrame frame;
  frame.width = 1;
  frame.height = 1;
  // Four bytes for the single pixel, matching the 1 by 1 size.
  frame.pixels = {1, 2, 3, 4};
  frame.captured_at = std::chrono::steady_clock::now();
  return frame;
}

TEST(SelftestCapture, OneFrameFromTheFirstGrab) {
  FakeCheck check;
  check.source.first = small_frame();
  const CaptureStats stats = check.run(1);
  EXPECT_TRUE(stats.ok);
  EXPECT_EQ(stats.frames, 1u);
  EXPECT_EQ(stats.requested, 1u);
  ASSERT_EQ(stats.per_frame.size(), 1u);
  // With a single frame the summary figure has to equal that frame's own capture time.
  EXPECT_EQ(stats.capture_ms, stats.per_frame[0].first);
  EXPECT_FALSE(stats.detail);
  // Shows that the mode given to start_capture_with in run() arrives at the screen.
  EXPECT_EQ(check.screen->settings()->mode, CaptureMode::EveryInterval);
  EXPECT_FALSE(check.screen->running()) << "the worker is stopped before the report";
}

// No first frame is set, so nothing arrives and the 50 ms limit ends the run with 0 of the 3
// requested frames.
TEST(SelftestCapture, ASourceThatNeverDeliversStopsAtTheFirstExpiry) {
  FakeCheck check;
  // Captured so that log lines stay out of the test output; the text itself is not checked.
  testing::internal::CaptureStderr();
  const CaptureStats stats = check.run(3, 50ms);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(stats.ok);
  EXPECT_EQ(stats.frames, 0u);
  // With no frames there is nothing to average, and the figures must still be plain zeros.
  EXPECT_EQ(stats.capture_ms, 0.0);
  EXPECT_EQ(stats.encode_ms, 0.0);
  EXPECT_EQ(stats.detail, "captured 0 of 3 frames");
}

TEST(SelftestCapture, AWorkerThatCannotStartFailsWithItsError) {
  FakeCheck check;
  check.source.start_error = "start capture: no screen";
  testing::internal::CaptureStderr();
  const CaptureStats stats = check.run(2);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(stats.ok);
  // The start error is passed on word for word and takes precedence over the "captured 0 of N
  // frames" text of a timeout.
  EXPECT_EQ(stats.detail, "start capture: no screen");
  EXPECT_TRUE(stats.per_frame.empty());
}

// The four vector checks in their fixed order, then capture as the fifth. Tests reach entries by
// position: 0 is frame-header, 1 is input-batch and back() is capture. The capture entry has no
// vector, which gives no vector line in text and null in JSON.
std::vector<SelftestCheck> passing_checks() {
  std::vector<SelftestCheck> checks = run_vector_checks();
  SelftestCheck capture;
  capture.name = "capture";
  capture.ok = true;
  checks.push_back(capture);
  return checks;
}

struct Written {
  std::string out;
  std::string err;
  // The lambdas hold this object's address, so it must stay alive and in place while the streams
  // are in use.
  ReportStreams streams() {
    return {[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; }};
  }
};

TEST(SelftestReport, TextForAPassingRun) {
  CaptureStats stats;
  stats.per_frame = {{12.3456, 4.0}};
  stats.capture_ms = 12.3456;
  stats.encode_ms = 4.0;
  stats.frames = stats.requested = 1;
  stats.ok = true;
  Written w;
  // The fourth argument selects JSON when true and text when false; the returned value is the exit
  // code.
  EXPECT_EQ(write_report(passing_checks(), stats, 1, false, w.streams()), 0);
  // A check with a vector prints a second line with it. Times are rounded to three decimals, so
  // 12.3456 becomes 12.346, and the per-frame line comes before the summary line.
  EXPECT_EQ(w.out,
            "ok frame-header\n"
            "frame-header 44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00\n"
            "ok input-batch\n"
            "input-batch 5 events\n"
            "ok chunk-json\n"
            "chunk-json 56 52 43 31 00 07 00 00 00 00 00 01 00\n"
            "ok chunk-picture\n"
            "chunk-picture 56 52 43 31 01 08 00 00 00 00 00 02 00\n"
            "ok capture\n"
            "capture frame 0 capture_ms=12.346 encode_ms=4.000\n"
            "capture frames=1 capture_ms=12.346 encode_ms=4.000\n"
            "\nselftest: 5 checks ok\n");
  EXPECT_EQ(w.err, "");
}

TEST(SelftestReport, TextForAFailedCapture) {
  std::vector<SelftestCheck> checks = passing_checks();
  checks.back().ok = false;
  checks.back().detail = "captured 0 of 3 frames";
  checks[1].ok = false;  // a failure without a detail
  checks[1].vector.reset();
  CaptureStats stats;
  stats.requested = 3;
  stats.detail = "captured 0 of 3 frames";
  Written w;
  EXPECT_EQ(write_report(checks, stats, 3, false, w.streams()), 1);
  // A failure without a detail falls back to the word "failed". Two of the five checks fail, so
  // the closing count is 3 of 5, and it goes to stderr instead of stdout.
  EXPECT_EQ(w.err,
            "remote-agent: selftest input-batch failed: failed\n"
            "remote-agent: selftest capture failed: captured 0 of 3 frames\n"
            "\nselftest: 3 of 5 checks ok\n");
  EXPECT_NE(w.out.find("ok chunk-picture\n"), std::string::npos);
  // The failed check leaves no trace on stdout: its result line goes to stderr and its vector was
  // cleared above.
  EXPECT_EQ(w.out.find("input-batch"), std::string::npos);
  // The capture figures are printed even when capture failed.
  EXPECT_TRUE(w.out.ends_with("capture frames=0 capture_ms=0.000 encode_ms=0.000\n"));
}

TEST(SelftestReport, JsonIsOneCanonicalLine) {
  std::vector<SelftestCheck> checks = passing_checks();
  checks[0].ok = false;
  checks[0].vector.reset();
  checks[0].detail = "expected x, got y";
  CaptureStats stats;
  stats.per_frame = {{1.0, 0.5}};
  stats.capture_ms = 1.0;
  stats.encode_ms = 0.5;
  stats.frames = stats.requested = 1;
  stats.ok = true;
  Written w;
  // One failed check is enough for exit code 1, although capture itself succeeded.
  EXPECT_EQ(write_report(checks, stats, 1, true, w.streams()), 1);
  // Failure lines still go to stderr in JSON mode, but without the closing count, so stdout holds
  // nothing but the JSON.
  EXPECT_EQ(w.err, "remote-agent: selftest frame-header failed: expected x, got y\n");
  // Keys are in alphabetical order and absent values are written as null. The frame-header check
  // lost its vector, so frame_header_actual is null while frame_header still shows the expected
  // bytes; passed is 4 of 5.
  EXPECT_EQ(
      w.out,
      R"({"capture":{"capture_ms":1.0,"detail":null,"encode_ms":0.5,"frames":1,"ok":true,)"
      R"("per_frame":[{"capture_ms":1.0,"encode_ms":0.5}],"ran":true,"requested":1},)"
      R"("checks":[{"detail":"expected x, got y","name":"frame-header","ok":false,"vector":null},)"
      R"({"detail":null,"name":"input-batch","ok":true,"vector":"5 events"},)"
      R"({"detail":null,"name":"chunk-json","ok":true,)"
      R"("vector":"56 52 43 31 00 07 00 00 00 00 00 01 00"},)"
      R"({"detail":null,"name":"chunk-picture","ok":true,)"
      R"("vector":"56 52 43 31 01 08 00 00 00 00 00 02 00"},)"
      R"({"detail":null,"name":"capture","ok":true,"vector":null}],)"
      R"("frames":1,"ok":false,"passed":4,"total":5,)"
      R"("vectors":{"chunk_json_actual":"56 52 43 31 00 07 00 00 00 00 00 01 00",)"
      R"("chunk_json_header":"56 52 43 31 00 07 00 00 00 00 00 01 00",)"
      R"("chunk_picture_actual":"56 52 43 31 01 08 00 00 00 00 00 02 00",)"
      R"("chunk_picture_header":"56 52 43 31 01 08 00 00 00 00 00 02 00",)"
      R"("frame_header":"44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00",)"
      R"("frame_header_actual":null,"input_batch_events":5}})"
      "\n");
}

}  // namespace
}  // namespace ra
