/*
 * Turns the check results and capture measurements into text or one line of JSON, and derives the
 * exit code from the number of checks passed. One pass over the checks counts the successes and
 * writes the failures; after it the two formats part ways. All output goes through the caller's
 * two sinks, so nothing here touches a stream itself. The capture figures are only printed: they
 * affect the exit code solely through the capture check in the list.
 */
#include "selftest/report.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include "protocol/json.hpp"

namespace ra {

namespace {

std::string three_decimals(double value) {
  char text[64];
  // snprintf cuts off what does not fit and still terminates the text, so a huge value is
  // shortened rather than written past the buffer.
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Keeps an absent text apart from an empty one: null for the first, an empty string for the
// second.
Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The first check of that name wins. Null can mean either that no check has the name or that the
// check observed nothing.
Json vector_of(const std::vector<SelftestCheck>& checks, std::string_view name) {
  for (const SelftestCheck& c : checks) {
    if (c.name == name) return text_or_null(c.vector);
  }
  return nullptr;
}

std::string json_report(const std::vector<SelftestCheck>& checks, const CaptureStats& capture,
                        std::uint32_t frames, std::size_t passed) {
  Json per_frame = Json::array();
  for (const auto& [capture_ms, encode_ms] : capture.per_frame) {
    per_frame.push(Json::object({{"capture_ms", capture_ms}, {"encode_ms", encode_ms}}));
  }
  Json list = Json::array();
  for (const SelftestCheck& c : checks) {
    list.push(Json::object({{"detail", text_or_null(c.detail)},
                            {"name", c.name},
                            {"ok", c.ok},
                            {"vector", text_or_null(c.vector)}}));
  }
  // The outer frames is the number passed to write_report, while the one inside capture is the
  // number obtained; they differ when capture stopped early.
  const Json report = Json::object({
      {"capture", Json::object({{"capture_ms", capture.capture_ms},
                                {"detail", text_or_null(capture.detail)},
                                {"encode_ms", capture.encode_ms},
                                {"frames", capture.frames},
                                {"ok", capture.ok},
                                {"per_frame", per_frame},
                                {"ran", capture.ran},
                                {"requested", capture.requested}})},
      {"checks", list},
      {"frames", frames},
      {"ok", passed == checks.size()},
      {"passed", passed},
      {"total", checks.size()},
      {"vectors", Json::object({{"chunk_json_actual", vector_of(checks, "chunk-json")},
                                {"chunk_json_header", expected_chunk_json_header},
                                {"chunk_picture_actual", vector_of(checks, "chunk-picture")},
                                {"chunk_picture_header", expected_chunk_picture_header},
                                {"frame_header", expected_frame_header},
                                {"frame_header_actual", vector_of(checks, "frame-header")},
                                {"input_batch_events", expected_input_batch_events}})},
  });
  return report.dump() + "\n";
}

}  // namespace

int write_report(const std::vector<SelftestCheck>& checks, const CaptureStats& capture,
                 std::uint32_t frames, bool json, const ReportStreams& streams) {
  std::size_t passed = 0;
  for (const SelftestCheck& c : checks) {
    if (c.ok) {
      ++passed;
      // In JSON mode successes print nothing here, which keeps the report the only text on the out
      // sink. Failures are still written to err in both modes.
      if (json) continue;
      streams.out("ok " + c.name + "\n");
      if (c.vector) streams.out(c.name + " " + *c.vector + "\n");
    } else {
      streams.err("remote-agent: selftest " + c.name + " failed: " + c.detail.value_or("failed") +
                  "\n");
    }
  }
  // With 4 of 5 checks passed this is false and the exit code is 1; an empty list counts as
  // passed.
  const bool all = passed == checks.size();
  if (json) {
    streams.out(json_report(checks, capture, frames, passed));
    return all ? 0 : 1;
  }
  for (std::size_t i = 0; i < capture.per_frame.size(); ++i) {
    streams.out("capture frame " + std::to_string(i) +
                " capture_ms=" + three_decimals(capture.per_frame[i].first) +
                " encode_ms=" + three_decimals(capture.per_frame[i].second) + "\n");
  }
  // These two times are averages over the captured frames, unlike those in the lines above.
  streams.out("capture frames=" + std::to_string(capture.frames) +
              " capture_ms=" + three_decimals(capture.capture_ms) +
              " encode_ms=" + three_decimals(capture.encode_ms) + "\n");
  if (all) {
    streams.out("\nselftest: " + std::to_string(checks.size()) + " checks ok\n");
    return 0;
  }
  streams.err("\nselftest: " + std::to_string(passed) + " of " + std::to_string(checks.size()) +
              " checks ok\n");
  return 1;
}

}  // namespace ra
