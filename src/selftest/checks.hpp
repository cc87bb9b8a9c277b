#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ra {

struct SelftestCheck {
  std::string name;
  bool ok = false;
  // The observed value in printable form (a hex dump or an event count).
  std::optional<std::string> vector;
  // Why the check failed.
  std::optional<std::string> detail;
};

// What the vector checks must observe, as hex dumps.
inline constexpr const char* expected_frame_header =
    "44 49 56 4D 00 00 00 00 00 00 29 40 02 00 00 00";
inline constexpr const char* expected_chunk_json_header = "56 52 43 31 00 07 00 00 00 00 00 01 00";
inline constexpr const char* expected_chunk_picture_header =
    "56 52 43 31 01 08 00 00 00 00 00 02 00";
inline constexpr unsigned expected_input_batch_events = 5;

// The four fixed-input checks of the wire formats, in report order: frame-header,
// input-batch, chunk-json, chunk-picture.
std::vector<SelftestCheck> run_vector_checks();

}  // namespace ra
