#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ra {

// Logical messages cross the data channel cut into chunks: a 13-byte header ("VRC1",
// kind, message id, part index, part count; little-endian) and up to 16 KiB of payload.

enum class ChunkKind : std::uint8_t { Json = 0, Picture = 1 };

inline constexpr std::size_t chunk_header_size = 13;
inline constexpr std::size_t max_chunk_payload = 16384;
inline constexpr std::size_t max_chunk_parts = 1024;
inline constexpr std::size_t max_chunked_message = max_chunk_payload * max_chunk_parts;

// "Json" or "Picture".
const char* kind_name(ChunkKind kind);

struct ChunkError {
  enum class Code {
    TooShort,
    BadMagic,
    BadKind,
    EmptyPayload,
    PayloadTooLarge,
    EmptyMessage,
    TooManyParts,
    ZeroParts,
    PartOutOfRange,
    PartCountChanged,
  };
  Code code;
  std::string text;
  bool operator==(const ChunkError&) const = default;
};

// One chunk: a view into the ChunkList that owns it.
using Chunk = std::span<const std::uint8_t>;

// The chunks of one message, kept back to back in a single buffer: one allocation per
// message instead of one per chunk.
class ChunkList {
 public:
  ChunkList() = default;
  ChunkList(ChunkList&&) = default;
  ChunkList& operator=(ChunkList&&) = default;
  ChunkList(const ChunkList& other) : buffer_(other.buffer_) { index(); }
  ChunkList& operator=(const ChunkList& other);

  std::size_t size() const { return chunks_.size(); }
  bool empty() const { return chunks_.empty(); }
  const Chunk& operator[](std::size_t i) const { return chunks_[i]; }
  const Chunk& front() const { return chunks_.front(); }
  const Chunk& back() const { return chunks_.back(); }
  std::vector<Chunk>::const_iterator begin() const { return chunks_.begin(); }
  std::vector<Chunk>::const_iterator end() const { return chunks_.end(); }

 private:
  explicit ChunkList(std::vector<std::uint8_t> buffer) : buffer_(std::move(buffer)) { index(); }
  // Finds the chunks in the buffer: each but the last is header plus a full payload.
  void index();
  friend std::variant<ChunkList, ChunkError> encode_chunks(ChunkKind kind, std::uint32_t message_id,
                                                           std::span<const std::uint8_t> bytes);

  std::vector<std::uint8_t> buffer_;
  std::vector<Chunk> chunks_;  // views into buffer_, which a move keeps in place
};

// Cuts one logical message; fails for an empty message or one above 16 MiB.
std::variant<ChunkList, ChunkError> encode_chunks(ChunkKind kind, std::uint32_t message_id,
                                                  std::span<const std::uint8_t> bytes);

// The message ids of one data channel: one counter for both kinds, taken only by
// messages that were cut successfully, wrapping from 0xFFFFFFFF to 0.
class ChunkEncoder {
 public:
  std::variant<ChunkList, ChunkError> encode(ChunkKind kind, std::span<const std::uint8_t> bytes);
  std::uint32_t next_id() const { return next_id_; }

 private:
  std::uint32_t next_id_ = 0;
};

struct ReassembledMessage {
  ChunkKind kind;
  std::uint32_t message_id;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ReassembledMessage&) const = default;
};

// The chunk was taken, or ignored (older, poisoned or duplicate), and no message is
// complete yet.
struct ChunkPending {
  bool operator==(const ChunkPending&) const = default;
};

using ChunkPushResult = std::variant<ChunkPending, ReassembledMessage, ChunkError>;

// Puts messages back together, one unfinished message per kind at most. A newer id
// evicts the unfinished older message, so a lost chunk costs exactly one message.
class Reassembler {
 private:
  // Parts that arrive in order go straight into the message; only a part that comes
  // early waits in its own entry until the gap before it is filled.
  struct Partial {
    std::uint16_t count;
    std::uint16_t received;
    std::vector<std::uint8_t> bytes;  // parts 0 .. in_order-1, concatenated
    std::uint16_t in_order;
    std::vector<std::optional<std::vector<std::uint8_t>>> early;  // by part index
  };
  struct KindState {
    std::optional<Partial> partial;
    std::optional<std::uint32_t> current_id;
    std::optional<std::uint32_t> poisoned_id;
  };
  std::array<KindState, 2> kinds_;

  friend ChunkPushResult push_chunk(Reassembler& reassembler, std::span<const std::uint8_t> chunk);
};

// Chunks of one data channel are pushed in arrival order.
ChunkPushResult push_chunk(Reassembler& reassembler, std::span<const std::uint8_t> chunk);

}  // namespace ra
