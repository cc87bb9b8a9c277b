// Chunks arrive from the data channel. The input is a sequence of chunks, each preceded
// by a two-byte length; they are pushed in order into one reassembler, and every
// message it completes must cut back into the very chunks of a well-formed message.
#include <cstdlib>

#include "chunk/chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ra::Reassembler reassembler;
  std::size_t offset = 0;
  while (offset + 2 <= size) {
    const std::size_t length =
        std::min<std::size_t>(data[offset] | (data[offset + 1] << 8), size - offset - 2);
    const std::span<const std::uint8_t> chunk(data + offset + 2, length);
    offset += 2 + length;

    auto result = ra::push_chunk(reassembler, chunk);
    const auto* message = std::get_if<ra::ReassembledMessage>(&result);
    if (message == nullptr) continue;
    if (message->bytes.empty() || message->bytes.size() > ra::max_chunked_message) std::abort();

    auto cut = ra::encode_chunks(message->kind, message->message_id, message->bytes);
    const auto* chunks = std::get_if<ra::ChunkList>(&cut);
    if (chunks == nullptr) std::abort();
    ra::Reassembler fresh;
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      auto again = ra::push_chunk(fresh, (*chunks)[i]);
      const bool last = i + 1 == chunks->size();
      const auto* whole = std::get_if<ra::ReassembledMessage>(&again);
      if (last ? (whole == nullptr || *whole != *message)
               : !std::holds_alternative<ra::ChunkPending>(again)) {
        std::abort();
      }
    }
  }
  return 0;
}
