/*
 * Cuts a logical message into framed chunks and puts such chunks back together. Sending goes
 * through ChunkEncoder::encode, which supplies the message id, to encode_chunks, which writes
 * headers and payload slices into one buffer that ChunkList then indexes. Receiving goes through
 * push_chunk, which checks one chunk and updates the state kept for its kind in the Reassembler.
 * Both directions rely on the same header offsets: magic at 0, kind at 4, id at 5, part index at
 * 9, part count at 11.
 */
#include "chunk/chunk.hpp"

#include <algorithm>
#include <cstring>

namespace ra {
namespace {

// Four bytes with no terminating zero, so it must be copied and compared with an explicit length
// of 4.
constexpr std::uint8_t magic[4] = {'V', 'R', 'C', '1'};

void put_u16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* in) {
  // Each byte is widened to unsigned before shifting; a top byte of 0x80 or more shifted by 24 as
  // an int would reach the sign bit.
  return std::uint32_t{in[0]} | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
         (std::uint32_t{in[3]} << 24);
}

ChunkError error(ChunkError::Code code, std::string text) {
  return {code, std::move(text)};
}

ChunkError too_many_parts(std::size_t parts) {
  return error(ChunkError::Code::TooManyParts, "message needs " + std::to_string(parts) +
                                                   " parts; the cap is " +
                                                   std::to_string(max_chunk_parts));
}

}  // namespace

// The views cannot be copied along, since they would still point into the other list's buffer;
// they are rebuilt once the bytes are in place.
ChunkList& ChunkList::operator=(const ChunkList& other) {
  if (this != &other) {
    buffer_ = other.buffer_;
    index();
  }
  return *this;
}

// Steps by 16397 bytes, header plus full payload. A message of 20000 bytes makes a buffer of
// 20026, giving one chunk of 16397 at offset 0 and one of 3629 at 16397.
void ChunkList::index() {
  constexpr std::size_t stride = chunk_header_size + max_chunk_payload;
  chunks_.clear();
  for (std::size_t offset = 0; offset < buffer_.size(); offset += stride) {
    chunks_.push_back(Chunk(buffer_).subspan(offset, std::min(stride, buffer_.size() - offset)));
  }
}

const char* kind_name(ChunkKind kind) {
  return kind == ChunkKind::Json ? "Json" : "Picture";
}

std::variant<ChunkList, ChunkError> encode_chunks(ChunkKind kind, std::uint32_t message_id,
                                                  std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return error(ChunkError::Code::EmptyMessage, "a logical message cannot be empty");
  }
  // Rounds up: 16384 bytes need 1 part, 16385 need 2. It is computed before the size check because
  // the error text reports it.
  const std::size_t parts = (bytes.size() + max_chunk_payload - 1) / max_chunk_payload;
  if (bytes.size() > max_chunked_message) return too_many_parts(parts);

  std::vector<std::uint8_t> buffer;
  buffer.reserve(parts * chunk_header_size + bytes.size());
  for (std::size_t i = 0; i < parts; ++i) {
    const std::size_t offset = i * max_chunk_payload;
    const std::size_t length = std::min(max_chunk_payload, bytes.size() - offset);
    std::uint8_t header[chunk_header_size];
    std::memcpy(header, magic, 4);
    header[4] = static_cast<std::uint8_t>(kind);
    put_u32(&header[5], message_id);
    put_u16(&header[9], static_cast<std::uint16_t>(i));
    // The size check above keeps parts at 1024 or fewer, so index and count both fit in 16 bits.
    put_u16(&header[11], static_cast<std::uint16_t>(parts));
    buffer.insert(buffer.end(), header, header + chunk_header_size);
    buffer.insert(buffer.end(), bytes.data() + offset, bytes.data() + offset + length);
  }
  return ChunkList(std::move(buffer));
}

std::variant<ChunkList, ChunkError> ChunkEncoder::encode(ChunkKind kind,
                                                         std::span<const std::uint8_t> bytes) {
  auto chunks = encode_chunks(kind, next_id_, bytes);
  if (std::holds_alternative<ChunkList>(chunks)) ++next_id_;
  return chunks;
}

// Chunks that are too short, or have a wrong magic or kind, are refused before any state is
// touched. Later failures concern a known kind and id, so they also drop that kind's partial
// message and poison the id.
ChunkPushResult push_chunk(Reassembler& reassembler, std::span<const std::uint8_t> chunk) {
  using Code = ChunkError::Code;
  if (chunk.size() < chunk_header_size) {
    return error(Code::TooShort,
                 "chunk is shorter than " + std::to_string(chunk_header_size) + " bytes");
  }
  if (std::memcmp(chunk.data(), magic, 4) != 0) {
    return error(Code::BadMagic, "chunk magic is not VRC1");
  }
  const std::uint8_t kind_byte = chunk[4];
  // This also bounds the index into kinds_, which has two entries.
  if (kind_byte > 1) return error(Code::BadKind, "unknown chunk kind " + std::to_string(kind_byte));
  const auto kind = static_cast<ChunkKind>(kind_byte);
  const std::uint32_t id = get_u32(&chunk[5]);
  const std::uint16_t index = get_u16(&chunk[9]);
  const std::uint16_t count = get_u16(&chunk[11]);
  const auto payload = chunk.subspan(chunk_header_size);
  // State is separate for each kind, so a Json message and a Picture message can interleave
  // without evicting each other.
  Reassembler::KindState& state = reassembler.kinds_[kind_byte];

  // A broken message is dropped whole: its later chunks are ignored until a newer id.
  auto reset_and_poison = [&](ChunkError failure) -> ChunkPushResult {
    state.partial.reset();
    state.poisoned_id = id;
    return failure;
  };
  if (payload.empty()) return reset_and_poison(error(Code::EmptyPayload, "chunk payload is empty"));
  if (payload.size() > max_chunk_payload) {
    return reset_and_poison(error(Code::PayloadTooLarge,
                                  "chunk payload is " + std::to_string(payload.size()) +
                                      " bytes; the cap is " + std::to_string(max_chunk_payload)));
  }
  if (count == 0) return reset_and_poison(error(Code::ZeroParts, "parts is zero"));
  if (count > max_chunk_parts) return reset_and_poison(too_many_parts(count));
  if (index >= count) {
    return reset_and_poison(
        error(Code::PartOutOfRange,
              "part " + std::to_string(index) + " is not below parts " + std::to_string(count)));
  }

  if (!state.current_id) {
    state.current_id = id;
  } else if (id != *state.current_id) {
    // Ids wrap around: the sign of the 32-bit difference tells older from newer.
    if (static_cast<std::int32_t>(id - *state.current_id) < 0) return ChunkPending{};
    // With 0xFFFFFFFF current, id 0 gives a difference of 1 and gets here as newer; the other way
    // round gives -1 and is ignored.
    state.partial.reset();
    state.current_id = id;
    // The new id may already be poisoned, when its first chunk to arrive was malformed; that mark
    // must survive the switch.
    if (state.poisoned_id != id) state.poisoned_id.reset();
  }
  if (state.poisoned_id == id) return ChunkPending{};

  if (!state.partial) {
    state.partial.emplace();  // value-initialised: nothing received yet
    state.partial->count = count;
    // Room for the largest message this count allows, so appending parts does not reallocate.
    state.partial->bytes.reserve(count * max_chunk_payload);
  } else if (state.partial->count != count) {
    const std::size_t earlier = state.partial->count;
    return reset_and_poison(
        error(Code::PartCountChanged,
              "parts changed from " + std::to_string(earlier) + " to " + std::to_string(count)));
  }

  Reassembler::Partial& partial = *state.partial;
  auto& early = partial.early;
  // Both tests are needed: entries of early are emptied once appended, so parts below in_order are
  // recognised by index alone, and early stays empty until the first gap.
  const bool seen = index < partial.in_order || (index < early.size() && early[index]);
  if (seen) return ChunkPending{};  // a duplicate; the first copy stays
  if (index == partial.in_order) {
    partial.bytes.insert(partial.bytes.end(), payload.begin(), payload.end());
    ++partial.in_order;
    // The part just appended may have closed a gap. If parts arrive as 0, 2, 1, part 2 waits in
    // early; part 1 is then appended, this loop adds part 2, and in_order ends at 3.
    while (partial.in_order < early.size() && early[partial.in_order]) {
      auto& waiting = *early[partial.in_order];
      partial.bytes.insert(partial.bytes.end(), waiting.begin(), waiting.end());
      early[partial.in_order].reset();
      ++partial.in_order;
    }
  } else {
    // Sized once for the whole message; index is below count, and count cannot change within a
    // partial message.
    if (early.size() <= index) early.resize(count);
    early[index].emplace(payload.begin(), payload.end());
  }
  // Duplicates returned earlier, so received counts distinct parts. When it reaches count, no gap
  // is left and bytes holds the whole message in order.
  if (++partial.received < count) return ChunkPending{};

  ReassembledMessage message{kind, id, std::move(partial.bytes)};
  state.partial.reset();
  return message;
}

}  // namespace ra
