/*
 * Checks the wire formats against fixed inputs whose encoded headers or event count are known in
 * advance. Encoders are compared by hex dump of their first bytes, and the chunk checks then feed
 * the chunks to a reassembler to prove that the message comes back. The checks share no state and
 * each builds its own result, leaving at the first mismatch with a detail text. What was observed
 * before the mismatch stays in the result, so a report can show it beside the expectation.
 */
#include "selftest/checks.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "chunk/chunk.hpp"
#include "protocol/input_batch.hpp"
#include "stream/picture.hpp"
#include "util/hex.hpp"

namespace ra {

namespace {

// Five events, the number that expected_input_batch_events holds; a press and a release of the
// button count as two.
constexpr std::string_view input_batch_text =
    "{\"type\":\"input\",\"events\":[\n"
    "  {\"t\":\"move\",\"x\":0.5,\"y\":0.25},\n"
    "  {\"t\":\"button\",\"b\":\"left\",\"d\":1},\n"
    "  {\"t\":\"button\",\"b\":\"left\",\"d\":0},\n"
    "  {\"t\":\"type\",\"s\":\"hello\"},\n"
    "  {\"t\":\"key\",\"k\":\"ctrl+v\"}\n"
    "]}";
// Pins the exact bytes of the input, so an accidental edit of the text stops the build instead of
// changing what is tested.
static_assert(input_batch_text.size() == 187);

constexpr std::string_view welcome_text = "{\"type\":\"welcome\"}";

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Takes the check by value: the caller's name and observed vector carry over into the failed
// result.
SelftestCheck failed(SelftestCheck check, std::string detail) {
  check.ok = false;
  check.detail = std::move(detail);
  return check;
}

SelftestCheck check_frame_header() {
  SelftestCheck check;
  check.name = "frame-header";
  // An empty picture leaves the header alone. 12.5 is the double 0x4029000000000000, stored low
  // byte first as 00 00 00 00 00 00 29 40, and the 2 follows as 02 00 00 00.
  const std::vector<std::uint8_t> frame = picture_frame(12.5, 2, {});
  // first() requires a count within the span, so a frame that came out too short is dumped whole
  // and fails the comparison.
  check.vector = hex_dump(std::span(frame).first(std::min(frame.size(), picture_header_size)));
  if (*check.vector != expected_frame_header) {
    return failed(check,
                  std::string("expected ") + expected_frame_header + ", got " + *check.vector);
  }
  check.ok = true;
  return check;
}

SelftestCheck check_input_batch() {
  SelftestCheck check;
  check.name = "input-batch";
  const InputBatch batch = parse_input_batch(input_batch_text);
  if (const auto* error = std::get_if<InputBatchError>(&batch)) {
    // Nothing was counted, so there is no observed value to show.
    return failed(check, "parse: " + std::string(error_text(*error)));
  }
  const std::size_t count = std::get<std::vector<InputEvent>>(batch).size();
  check.vector = std::to_string(count) + " events";
  if (count != expected_input_batch_events) {
    return failed(check, "parsed " + std::to_string(count) + " events, expected " +
                             std::to_string(expected_input_batch_events));
  }
  check.ok = true;
  return check;
}

// The chunks of a message, or the check's failure.
std::variant<ChunkList, SelftestCheck> chunks_of(const SelftestCheck& check, ChunkKind kind,
                                                 std::uint32_t id,
                                                 std::span<const std::uint8_t> bytes,
                                                 std::size_t expected_count) {
  auto encoded = encode_chunks(kind, id, bytes);
  if (const auto* error = std::get_if<ChunkError>(&encoded)) {
    return failed(check, "encode: " + error->text);
  }
  ChunkList chunks = std::get<ChunkList>(std::move(encoded));
  // Callers index chunks[0] without looking, which relies on this count check having passed.
  if (chunks.size() != expected_count) {
    return failed(check, "expected " + std::to_string(expected_count) +
                             (expected_count == 1 ? " chunk, got " : " chunks, got ") +
                             std::to_string(chunks.size()));
  }
  return chunks;
}

std::string header_dump(const Chunk& chunk) {
  return hex_dump(std::span(chunk).first(std::min(chunk.size(), chunk_header_size)));
}

// Message 7 in a single chunk: after the four leading bytes the expected header has kind 00, the
// id as 07 00 00 00, then 00 00 and the chunk count as 01 00.
SelftestCheck check_chunk_json() {
  SelftestCheck check;
  check.name = "chunk-json";
  auto cut = chunks_of(check, ChunkKind::Json, 7, as_bytes(welcome_text), 1);
  if (auto* failure = std::get_if<SelftestCheck>(&cut)) return *failure;
  const ChunkList& chunks = std::get<ChunkList>(cut);
  check.vector = header_dump(chunks[0]);
  if (*check.vector != expected_chunk_json_header) {
    return failed(check,
                  std::string("expected ") + expected_chunk_json_header + ", got " + *check.vector);
  }
  Reassembler reassembler;
  const ChunkPushResult pushed = push_chunk(reassembler, chunks[0]);
  if (const auto* error = std::get_if<ChunkError>(&pushed)) {
    return failed(check, "reassemble: " + error->text);
  }
  const auto* message = std::get_if<ReassembledMessage>(&pushed);
  // A push that gives neither an error nor a message means that the reassembler still waits for
  // more parts.
  if (!message) return failed(check, "a single chunk did not complete the message");
  const auto welcome = as_bytes(welcome_text);
  // The four-iterator form of equal also compares lengths, so a truncated or padded message fails
  // too.
  if (message->kind != ChunkKind::Json || message->message_id != 7 ||
      !std::equal(message->bytes.begin(), message->bytes.end(), welcome.begin(), welcome.end())) {
    return failed(check, std::string("reassembled kind ") + kind_name(message->kind) + " msg " +
                             std::to_string(message->message_id) + " with " +
                             std::to_string(message->bytes.size()) + " bytes");
  }
  check.ok = true;
  return check;
}

SelftestCheck check_chunk_picture() {
  SelftestCheck check;
  check.name = "chunk-picture";
  // With the 16 header bytes the frame is 16400 bytes long, and it must be cut into exactly two
  // chunks; the count in the expected header is therefore 02 00.
  const std::vector<std::uint8_t> jpeg(16384, 0);
  const std::vector<std::uint8_t> frame = picture_frame(12.5, 2, jpeg);
  auto cut = chunks_of(check, ChunkKind::Picture, 8, frame, 2);
  if (auto* failure = std::get_if<SelftestCheck>(&cut)) return *failure;
  const ChunkList& chunks = std::get<ChunkList>(cut);
  check.vector = header_dump(chunks[0]);
  if (*check.vector != expected_chunk_picture_header) {
    return failed(
        check, std::string("expected ") + expected_chunk_picture_header + ", got " + *check.vector);
  }
  Reassembler reassembler;
  std::optional<ReassembledMessage> message;
  for (const Chunk& chunk : chunks) {
    ChunkPushResult pushed = push_chunk(reassembler, chunk);
    if (const auto* error = std::get_if<ChunkError>(&pushed)) {
      return failed(check, "reassemble: " + error->text);
    }
    // The first part normally yields no message, so the result is kept when it appears and tested
    // after the loop.
    if (auto* done = std::get_if<ReassembledMessage>(&pushed)) message = std::move(*done);
  }
  if (!message) return failed(check, "the two parts did not complete the message");
  const std::vector<std::uint8_t>& bytes = message->bytes;
  // The size test comes first and keeps the four index reads within the buffer.
  const bool divm =
      bytes.size() > 3 && bytes[0] == 'D' && bytes[1] == 'I' && bytes[2] == 'V' && bytes[3] == 'M';
  if (message->kind != ChunkKind::Picture || message->message_id != 8 || !divm || bytes != frame) {
    return failed(check, "reassembled " + std::to_string(bytes.size()) +
                             " bytes that do not start with DIVM");
  }
  check.ok = true;
  return check;
}

}  // namespace

std::vector<SelftestCheck> run_vector_checks() {
  // A braced list is evaluated left to right, so the checks run in the order in which they are
  // reported.
  return {check_frame_header(), check_input_batch(), check_chunk_json(), check_chunk_picture()};
}

}  // namespace ra
