/*
 * Builds three lines of protocol output from fixed inputs and prints them. The hello and the
 * picture header come from the functions that build them for real use, and the sample batch is
 * parsed and then written back from the parsed events, so the last line shows a round trip and not
 * the source text.
 */
#include "main/check.hpp"

#include <cstdio>

#include "protocol/input_batch.hpp"
#include "stream/picture.hpp"
#include "util/hex.hpp"

namespace ra {
namespace {

constexpr std::string_view sample_batch =
    "{\"type\":\"input\",\"events\":[\n"
    "  {\"t\":\"move\",\"x\":0.5,\"y\":0.25},\n"
    "  {\"t\":\"button\",\"b\":\"left\",\"d\":1},\n"
    "  {\"t\":\"button\",\"b\":\"left\",\"d\":0},\n"
    "  {\"t\":\"type\",\"s\":\"hello\"},\n"
    "  {\"t\":\"key\",\"k\":\"ctrl+v\"}\n"
    "]}";

}  // namespace

Result<std::string> check_output(const BuildTarget& target) {
  std::string out = "hello " + hello_json(build_hello("check-agent", 1920, 1080, target)).dump();

  // No picture bytes are given, so the dump holds just what picture_frame puts in front of them.
  const auto frame = picture_frame(12.5, 2, {});
  out += "\nheader " + hex_dump(frame) + "\n";

  auto batch = parse_input_batch(sample_batch);
  if (const auto* error = std::get_if<InputBatchError>(&batch)) {
    return fail("sample batch: " + std::string(error_text(*error)));
  }
  const auto& events = std::get<std::vector<InputEvent>>(batch);
  Json written = Json::array();
  for (const auto& event : events) written.push(input_event_json(event));
  out += "input " + std::to_string(events.size()) + " events ok " + written.dump() + "\n";
  return out;
}

Status run_check() {
  auto output = check_output(this_build());
  if (!output) return output.failure();
  std::fwrite(output->data(), 1, output->size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace ra
