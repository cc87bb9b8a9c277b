/*
 * Checks both directions of the chunk format: a message is split into parts behind a 13-byte
 * header, and a Reassembler joins the parts again. Well-formed chunks come from the encoder;
 * raw_chunk writes headers the encoder would not, to reach the error paths. Small helpers sort the
 * answer of push_chunk into pending, error or finished message. The reassembler remembers a
 * current id and its parts for each kind, so the order of pushes matters, and table rows start
 * with a fresh one.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "chunk/chunk.hpp"
#include "util/hex.hpp"

namespace ra {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // i * 7 alone repeats every 256 bytes, and a part is 64 times that long, so the parts would look
  // the same. The second term sets them apart: byte 0 is 0, while byte 16384 is 65. Swapped parts
  // therefore show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A chunk with any header values, for cases encode_chunks never produces.
std::vector<std::uint8_t> raw_chunk(std::uint8_t kind, std::uint32_t id, std::uint16_t index,
                                    std::uint16_t count, std::size_t payload_size,
                                    std::uint8_t fill = 0xAB) {
  // Magic and kind take 5 bytes, the id 4, index and count 2 each, which makes 13. Nothing is
  // checked, so an empty or oversized payload or an index beyond the count goes through.
  std::vector<std::uint8_t> chunk = {'V', 'R', 'C', '1', kind};
  // Lowest byte first: 0xA1B2C3D4 is written as D4 C3 B2 A1.
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
  chunk.push_back(static_cast<std::uint8_t>(index));
  chunk.push_back(static_cast<std::uint8_t>(index >> 8));
  chunk.push_back(static_cast<std::uint8_t>(count));
  chunk.push_back(static_cast<std::uint8_t>(count >> 8));
  chunk.insert(chunk.end(), payload_size, fill);
  return chunk;
}

ChunkList encoded(ChunkKind kind, std::uint32_t id, std::span<const std::uint8_t> bytes) {
  auto result = encode_chunks(kind, id, bytes);
  if (auto* failure = std::get_if<ChunkError>(&result)) {
    // Marks the test as failed but lets it run on; the caller gets an empty list.
    ADD_FAILURE() << failure->text;
    return {};
  }
  return std::get<ChunkList>(std::move(result));
}

std::string header_of(Chunk chunk) {
  return hex_dump(chunk.first(chunk_header_size));
}

bool pending(const ChunkPushResult& result) {
  return std::holds_alternative<ChunkPending>(result);
}

std::string error_text_of(const ChunkPushResult& result) {
  auto* failure = std::get_if<ChunkError>(&result);
  // Empty when there is no error, so comparing with an expected message fails as it should.
  return failure ? failure->text : "";
}

const ReassembledMessage* message_of(const ChunkPushResult& result) {
  // Points into the result, which must outlive the pointer. Callers keep the result in a variable
  // or use the pointer within the same expression.
  return std::get_if<ReassembledMessage>(&result);
}

TEST(EncodeChunks, WorkedHeaders) {
  const auto welcome = bytes_of(R"({"type":"welcome"})");
  ASSERT_EQ(welcome.size(), 18u);
  const auto json = encoded(ChunkKind::Json, 7, welcome);
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(header_of(json[0]), "56 52 43 31 00 07 00 00 00 00 00 01 00");
  EXPECT_EQ(json[0].size(), 13u + 18u);

  // 16400 is one full payload of 16384 and 16 bytes more, so the second chunk is short.
  const auto picture = encoded(ChunkKind::Picture, 8, std::vector<std::uint8_t>(16400));
  ASSERT_EQ(picture.size(), 2u);
  EXPECT_EQ(header_of(picture[0]), "56 52 43 31 01 08 00 00 00 00 00 02 00");
  EXPECT_EQ(header_of(picture[1]), "56 52 43 31 01 08 00 00 00 01 00 02 00");
  EXPECT_EQ(picture[0].size(), 13u + 16384u);
  EXPECT_EQ(picture[1].size(), 13u + 16u);

  const auto high_id = encoded(ChunkKind::Json, 0xA1B2C3D4, welcome);
  EXPECT_EQ(header_of(high_id[0]), "56 52 43 31 00 D4 C3 B2 A1 00 00 01 00");
}

TEST(EncodeChunks, PartCounts) {
  struct Case {
    std::size_t size;
    std::size_t parts;
    std::size_t last_payload;
  };
  // The sizes sit at the edges: a full part, one byte more, and 1024 * 16384 = 16777216, the
  // largest message the cap on parts allows.
  const Case cases[] = {
      {1, 1, 1},
      {16384, 1, 16384},
      {16385, 2, 1},
      {16777216, 1024, 16384},
  };
  for (const auto& c : cases) {
    const auto chunks = encoded(ChunkKind::Picture, 1, std::vector<std::uint8_t>(c.size));
    ASSERT_EQ(chunks.size(), c.parts) << c.size;
    EXPECT_EQ(chunks.back().size() - chunk_header_size, c.last_payload) << c.size;
  }
}

TEST(EncodeChunks, Errors) {
  auto empty = encode_chunks(ChunkKind::Json, 0, {});
  ASSERT_TRUE(std::holds_alternative<ChunkError>(empty));
  EXPECT_EQ(std::get<ChunkError>(empty).text, "a logical message cannot be empty");

  // One byte above the largest size needs a part 1025.
  auto huge = encode_chunks(ChunkKind::Picture, 0, std::vector<std::uint8_t>(16777217));
  ASSERT_TRUE(std::holds_alternative<ChunkError>(huge));
  EXPECT_EQ(std::get<ChunkError>(huge).code, ChunkError::Code::TooManyParts);
  EXPECT_EQ(std::get<ChunkError>(huge).text, "message needs 1025 parts; the cap is 1024");
}

TEST(EncodeChunks, CopiesOwnTheirBytes) {
  const auto bytes = pattern(20000);
  ChunkList copy;
  {
    const ChunkList original = encoded(ChunkKind::Json, 5, bytes);
    // The original is gone after this block, so the copy must not point into it. The parts are
    // then read from a third list that was moved from the copy.
    copy = original;
  }
  ChunkList moved = std::move(copy);
  Reassembler reassembler;
  EXPECT_TRUE(pending(push_chunk(reassembler, moved[0])));
  auto done = push_chunk(reassembler, moved[1]);
  ASSERT_NE(message_of(done), nullptr);
  EXPECT_EQ(message_of(done)->bytes, bytes);
}

TEST(ChunkEncoder, IdsAreSharedAndSkippedOnlyBySuccess) {
  ChunkEncoder encoder;
  const auto one = bytes_of("x");
  EXPECT_EQ(header_of(std::get<ChunkList>(encoder.encode(ChunkKind::Json, one))[0]),
            "56 52 43 31 00 00 00 00 00 00 00 01 00");
  // A failed encode uses up no id: the picture after it gets 1, directly after the 0 of the first
  // message. Both kinds draw from the same counter.
  EXPECT_TRUE(std::holds_alternative<ChunkError>(encoder.encode(ChunkKind::Json, {})));
  EXPECT_EQ(header_of(std::get<ChunkList>(encoder.encode(ChunkKind::Picture, one))[0]),
            "56 52 43 31 01 01 00 00 00 00 00 01 00");
  EXPECT_EQ(encoder.next_id(), 2u);
}

TEST(PushChunk, RoundTripsInAnyOrder) {
  const auto bytes = pattern(3 * 16384 + 5);
  const auto chunks = encoded(ChunkKind::Picture, 42, bytes);
  ASSERT_EQ(chunks.size(), 4u);
  Reassembler reassembler;
  // Pushes parts 3, 2 and 1 and leaves 0 for last. The 5-byte end comes first, so the reassembler
  // must hold parts whose predecessors it has not seen.
  for (std::size_t i = chunks.size() - 1; i > 0; --i) {
    EXPECT_TRUE(pending(push_chunk(reassembler, chunks[i])));
  }
  auto last = push_chunk(reassembler, chunks.front());
  ASSERT_NE(message_of(last), nullptr);
  EXPECT_EQ(*message_of(last), (ReassembledMessage{ChunkKind::Picture, 42, bytes}));
}

TEST(PushChunk, EarlyPartsWaitForTheGap) {
  const auto bytes = pattern(4 * 16384);
  const auto chunks = encoded(ChunkKind::Json, 1, bytes);
  Reassembler reassembler;
  for (std::size_t i : {2, 0, 3}) EXPECT_TRUE(pending(push_chunk(reassembler, chunks[i])));
  auto done = push_chunk(reassembler, chunks[1]);
  ASSERT_NE(message_of(done), nullptr);
  EXPECT_EQ(message_of(done)->bytes, bytes);
}

TEST(PushChunk, HeaderErrorsLeaveStateAlone) {
  struct Case {
    std::vector<std::uint8_t> chunk;
    std::string error;
  };
  std::vector<std::uint8_t> bad_magic = raw_chunk(0, 1, 0, 1, 4);
  // The rest of this header is valid, so the magic is the one thing wrong with it.
  bad_magic[3] = '2';
  // Twelve zero bytes have a wrong magic as well, yet the length is what gets reported: it is
  // checked first.
  const Case cases[] = {
      {std::vector<std::uint8_t>(12, 0), "chunk is shorter than 13 bytes"},
      {bad_magic, "chunk magic is not VRC1"},
      {raw_chunk(2, 1, 0, 1, 4), "unknown chunk kind 2"},
      {raw_chunk(255, 1, 0, 1, 4), "unknown chunk kind 255"},
  };
  // The two halves are filled with 1 and 2, so the joined bytes show both that the first half was
  // kept and that the order is right.
  const auto first = raw_chunk(0, 1, 0, 2, 4, 1);
  const auto second = raw_chunk(0, 1, 1, 2, 4, 2);
  for (const auto& c : cases) {
    Reassembler reassembler;
    EXPECT_TRUE(pending(push_chunk(reassembler, first)));
    EXPECT_EQ(error_text_of(push_chunk(reassembler, c.chunk)), c.error);
    // The partial message survived.
    auto done = push_chunk(reassembler, second);
    ASSERT_NE(message_of(done), nullptr) << c.error;
    EXPECT_EQ(message_of(done)->bytes, (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 2, 2, 2}));
  }
}

TEST(PushChunk, BodyErrorsPoisonTheMessage) {
  struct Case {
    std::vector<std::uint8_t> chunk;
    std::string error;
  };
  // These chunks belong to message 9, which has begun with 2 parts. Counts of 0 and 1025 differ
  // from 2 as well, but their own errors come up, so the range checks go before the comparison
  // with the earlier count. An index equal to the count is already too high.
  const Case cases[] = {
      {raw_chunk(0, 9, 0, 2, 0), "chunk payload is empty"},
      {raw_chunk(0, 9, 0, 2, 16385), "chunk payload is 16385 bytes; the cap is 16384"},
      {raw_chunk(0, 9, 0, 0, 4), "parts is zero"},
      {raw_chunk(0, 9, 0, 1025, 4), "message needs 1025 parts; the cap is 1024"},
      {raw_chunk(0, 9, 3, 2, 4), "part 3 is not below parts 2"},
      {raw_chunk(0, 9, 2, 2, 4), "part 2 is not below parts 2"},
      {raw_chunk(0, 9, 1, 3, 4), "parts changed from 2 to 3"},
  };
  for (const auto& c : cases) {
    Reassembler reassembler;
    EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 9, 0, 2, 4))));
    EXPECT_EQ(error_text_of(push_chunk(reassembler, c.chunk)), c.error);
    // The rest of message 9 is ignored, even a chunk that would have completed it.
    EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 9, 0, 2, 4))));
    EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 9, 1, 2, 4)))) << c.error;
    // The next message is taken.
    auto next = push_chunk(reassembler, raw_chunk(0, 10, 0, 1, 4));
    ASSERT_NE(message_of(next), nullptr) << c.error;
    EXPECT_EQ(message_of(next)->message_id, 10u);
  }
}

TEST(PushChunk, ThirteenBytesIsAnEmptyPayload) {
  Reassembler reassembler;
  // Exactly a header's length passes the check for short chunks and fails on the payload instead.
  EXPECT_EQ(error_text_of(push_chunk(reassembler, raw_chunk(0, 1, 0, 1, 0))),
            "chunk payload is empty");
}

TEST(PushChunk, DuplicatesCountOnce) {
  Reassembler reassembler;
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(1, 3, 0, 3, 2, 'a'))));
  // Part 0 again with other bytes: the first copy stays, as the final "aa" shows.
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(1, 3, 0, 3, 2, 'z'))));
  // Three chunks of a three-part message are in now. Counting the repeat would finish the message
  // here without part 1.
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(1, 3, 2, 3, 2, 'c'))));
  auto done = push_chunk(reassembler, raw_chunk(1, 3, 1, 3, 2, 'b'));
  ASSERT_NE(message_of(done), nullptr);
  EXPECT_EQ(message_of(done)->bytes, bytes_of("aabbcc"));
}

TEST(PushChunk, NewerIdEvictsOlderPartial) {
  Reassembler reassembler;
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 5, 0, 2, 4))));
  // There is one partial message per kind, so the start of id 6 throws away what had arrived of id
  // 5.
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 6, 0, 2, 4))));
  // Id 5 is older now: ignored, even its completing part.
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 5, 1, 2, 4))));
  // A message complete in one part is ignored too when its id is older.
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 5, 0, 1, 4))));
  auto done = push_chunk(reassembler, raw_chunk(0, 6, 1, 2, 4));
  ASSERT_NE(message_of(done), nullptr);
  EXPECT_EQ(message_of(done)->message_id, 6u);
}

TEST(PushChunk, IdsWrapAround) {
  Reassembler reassembler;
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 0xFFFFFFFF, 0, 2, 4))));
  // The id after 0xFFFFFFFF is 0. It must count as newer although the number is smaller, and so it
  // evicts the partial message.
  auto wrapped = push_chunk(reassembler, raw_chunk(0, 0, 0, 1, 4));
  ASSERT_NE(message_of(wrapped), nullptr);
  EXPECT_EQ(message_of(wrapped)->message_id, 0u);
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 0xFFFFFFFF, 1, 2, 4))));
  // Half the id space ahead still counts as newer; one more is older.
  EXPECT_NE(message_of(push_chunk(reassembler, raw_chunk(0, 0x7FFFFFFF, 0, 1, 4))), nullptr);
  // The current id is now 0x7FFFFFFF, which makes this one 0x80000000 ahead. The step before, from
  // 0 to 0x7FFFFFFF, was one less and was still taken.
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 0xFFFFFFFF, 0, 1, 4))));
}

TEST(PushChunk, KindsNeverInterfere) {
  const auto json = pattern(20000);
  const auto picture = pattern(40000);
  const auto json_chunks = encoded(ChunkKind::Json, 100, json);
  const auto picture_chunks = encoded(ChunkKind::Picture, 3, picture);
  Reassembler reassembler;
  // Two JSON parts and three picture parts are interleaved. Picture id 3 is far below JSON id 100
  // but is not treated as older, since ids are compared within a kind.
  EXPECT_TRUE(pending(push_chunk(reassembler, picture_chunks[0])));
  EXPECT_TRUE(pending(push_chunk(reassembler, json_chunks[0])));
  EXPECT_TRUE(pending(push_chunk(reassembler, picture_chunks[1])));
  auto json_done = push_chunk(reassembler, json_chunks[1]);
  auto picture_done = push_chunk(reassembler, picture_chunks[2]);
  ASSERT_NE(message_of(json_done), nullptr);
  ASSERT_NE(message_of(picture_done), nullptr);
  EXPECT_EQ(*message_of(json_done), (ReassembledMessage{ChunkKind::Json, 100, json}));
  EXPECT_EQ(*message_of(picture_done), (ReassembledMessage{ChunkKind::Picture, 3, picture}));
}

TEST(PushChunk, PoisonIsPerKind) {
  Reassembler reassembler;
  // Part 3 of 2 is an error and poisons id 9 for JSON; the picture with the same id still gets
  // through.
  EXPECT_FALSE(error_text_of(push_chunk(reassembler, raw_chunk(0, 9, 3, 2, 4))).empty());
  EXPECT_NE(message_of(push_chunk(reassembler, raw_chunk(1, 9, 0, 1, 4))), nullptr);
}

TEST(PushChunk, SameIdAgainAfterCompletionIsANewMessage) {
  Reassembler reassembler;
  EXPECT_NE(message_of(push_chunk(reassembler, raw_chunk(0, 4, 0, 1, 4, 1))), nullptr);
  // Three bytes of 2 after four bytes of 1: nothing of the finished message may remain in the new
  // one.
  auto again = push_chunk(reassembler, raw_chunk(0, 4, 0, 1, 3, 2));
  ASSERT_NE(message_of(again), nullptr);
  EXPECT_EQ(message_of(again)->bytes, (std::vector<std::uint8_t>{2, 2, 2}));
}

TEST(PushChunk, PoisonedIdFirstSeenAsNewerStaysPoisoned) {
  // The failing chunk is the first of its id: the id becomes current and poisoned.
  Reassembler reassembler;
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 1, 0, 2, 4))));
  // The new id has to be recorded before the part count is found to be zero. Otherwise the valid
  // chunk that follows would pass for the start of message 2 and complete it.
  EXPECT_FALSE(error_text_of(push_chunk(reassembler, raw_chunk(0, 2, 0, 0, 4))).empty());
  EXPECT_TRUE(pending(push_chunk(reassembler, raw_chunk(0, 2, 0, 1, 4))));
}

}  // namespace
}  // namespace ra
