/*
 * Checks how flush moves chunks from a SendQueue into a sink, with a scripted sink in place of the
 * stack. Messages are cut into chunks and pushed, run_flush makes one pass, and the sink's list of
 * labels shows what went out and in which order. The queue outlives a pass, so a second run_flush
 * goes on where the first stopped. The end value tells why a pass stopped, and the queue size
 * tells whether the chunk in hand was kept or lost.
 */
#include <gtest/gtest.h>

#include <deque>

#include "webrtc/send_queue.hpp"

namespace ra::webrtc {
namespace {

namespace asio = net::asio;

// A message of `parts` chunks whose payload bytes all equal `tag`.
ChunkList message(ChunkKind kind, std::uint32_t id, std::size_t parts, std::uint8_t tag) {
  // Whole payloads only, so the number of chunks is exactly `parts`; one more byte would need
  // another chunk.
  std::vector<std::uint8_t> bytes(parts * max_chunk_payload, tag);
  return std::get<ChunkList>(encode_chunks(kind, id, bytes));
}

// Identifies a chunk by its message id and part index.
std::pair<std::uint32_t, std::uint16_t> label(Chunk chunk) {
  // Both numbers are stored low byte first: the id in bytes 5 to 8, the index in 9 and 10. Bytes
  // 7, 0, 0, 0 give id 7. The top byte is widened first because 128 or more shifted by 24 does not
  // fit an int.
  std::uint32_t id = chunk[5] | chunk[6] << 8 | chunk[7] << 16 | std::uint32_t(chunk[8]) << 24;
  return {id, std::uint16_t(chunk[9] | chunk[10] << 8)};
}

enum class Answer { Accept, Refuse, Fail };

// The stack's side of a flush, answering writes from a script (then accepting).
struct FakeSink final : ChunkSink {
  bool channel_known() override { return known; }
  rtc::Result<rtc::WriteOutcome> write(Chunk chunk) override {
    Answer a = Answer::Accept;
    // A script need only reach the last answer that matters, since writes after it are accepted.
    if (!script.empty()) {
      a = script.front();
      script.pop_front();
    }
    if (a == Answer::Fail) return rtc::fail("association lost");
    if (a == Answer::Refuse) return rtc::WriteOutcome::refused;
    // Only accepted chunks are recorded, so a refused chunk that is retried appears once.
    written.push_back(label(chunk));
    return rtc::WriteOutcome::accepted;
  }
  net::awaitable<Status> accepted() override {
    // Counted before the error check, so a failing call counts as well.
    ++drains;
    if (drain_error) co_return fail(*drain_error);
    co_return Status{};
  }

  bool known = true;
  std::deque<Answer> script;
  std::optional<std::string> drain_error;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> written;
  int drains = 0;
};

// Runs one flush on an io_context of its own. `run` returns when no work is left, and the fake
// sink never waits for anything outside, so `out` is filled by then.
Result<FlushEnd> run_flush(SendQueue& queue, FakeSink& sink, std::size_t limit = kChunksPerPass) {
  asio::io_context io;
  std::optional<Result<FlushEnd>> out;
  asio::co_spawn(
      io, [&]() -> net::awaitable<void> { out.emplace(co_await flush(queue, sink, limit)); },
      asio::detached);
  io.run();
  return std::move(*out);
}

TEST(SendQueueFlush, FiveChunksGoFourThenOne) {
  SendQueue queue;
  queue.push(ChunkKind::Picture, message(ChunkKind::Picture, 7, 3, 1));
  queue.push(ChunkKind::Json, message(ChunkKind::Json, 8, 2, 2));
  FakeSink sink;

  // 3 + 2 = 5 chunks are queued and a pass takes 4, so this one stops inside the second message
  // with 1 left.
  auto first = run_flush(queue, sink);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, FlushEnd::Limit);
  EXPECT_EQ(queue.size(), 1u);
  auto second = run_flush(queue, sink);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, FlushEnd::Emptied);

  using L = std::pair<std::uint32_t, std::uint16_t>;
  EXPECT_EQ(sink.written, (std::vector<L>{{7, 0}, {7, 1}, {7, 2}, {8, 0}, {8, 1}}));
  // Outputs leave after every accepted chunk, not once per pass.
  EXPECT_EQ(sink.drains, 5);
}

TEST(SendQueueFlush, ARefusedChunkStaysFirstForTheNextPass) {
  SendQueue queue;
  queue.push(ChunkKind::Picture, message(ChunkKind::Picture, 3, 4, 1));
  FakeSink sink;
  sink.script = {Answer::Accept, Answer::Refuse};

  auto first = run_flush(queue, sink);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, FlushEnd::Refused);
  // One of 4 chunks was accepted. The refused one, part 1, still counts and is still in front.
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(label(queue.front()), std::make_pair(3u, std::uint16_t(1)));
  EXPECT_EQ(sink.drains, 1);

  // The script is used up, so everything is accepted now; {3, 1} must appear once, neither lost
  // nor doubled.
  auto second = run_flush(queue, sink);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, FlushEnd::Emptied);
  using L = std::pair<std::uint32_t, std::uint16_t>;
  EXPECT_EQ(sink.written, (std::vector<L>{{3, 0}, {3, 1}, {3, 2}, {3, 3}}));
}

TEST(SendQueueFlush, EndsOfAPass) {
  struct Case {
    const char* name;
    bool known;
    std::deque<Answer> script;
    std::optional<std::string> drain_error;
    std::optional<FlushEnd> end;  // none: the flush fails
    std::string error;
    std::size_t left;  // chunks still queued afterwards
  };
  // Each case starts with 3 chunks. 3 left means that the chunk in hand stayed queued after a
  // refused or failed write; 2 left means that it was gone, either dropped with its channel or
  // already accepted when the outputs failed.
  const Case cases[] = {
      {"channel forgotten: the chunk taken is dropped",
       false,
       {},
       {},
       FlushEnd::ChannelGone,
       "",
       2},
      {"write error", true, {Answer::Fail}, {}, {}, "data channel write: association lost", 3},
      {"outputs fail after an accepted chunk",
       true,
       {},
       "WebRTC output: broken",
       {},
       "WebRTC output: broken",
       2},
      {"first write refused", true, {Answer::Refuse}, {}, FlushEnd::Refused, "", 3},
  };
  for (const Case& c : cases) {
    SendQueue queue;
    queue.push(ChunkKind::Json, message(ChunkKind::Json, 1, 3, 9));
    FakeSink sink;
    sink.known = c.known;
    sink.script = c.script;
    sink.drain_error = c.drain_error;
    auto end = run_flush(queue, sink);
    if (c.end) {
      ASSERT_TRUE(end) << c.name << ": " << end.error();
      EXPECT_EQ(*end, *c.end) << c.name;
    } else {
      ASSERT_FALSE(end) << c.name;
      EXPECT_EQ(end.error(), c.error) << c.name;
    }
    EXPECT_EQ(queue.size(), c.left) << c.name;
  }
}

TEST(SendQueueFlush, DroppingPicturesKeepsJsonInOrderAndCountsRight) {
  SendQueue queue;
  queue.push(ChunkKind::Picture, message(ChunkKind::Picture, 1, 3, 1));
  queue.push(ChunkKind::Json, message(ChunkKind::Json, 2, 2, 2));
  queue.push(ChunkKind::Picture, message(ChunkKind::Picture, 3, 2, 3));
  queue.push(ChunkKind::Json, message(ChunkKind::Json, 4, 1, 4));
  // The first picture is partly written already; the rest of it goes too.
  queue.pop_front();
  // Of 3 + 2 + 2 + 1 = 8 chunks one was popped. Dropping the 2 left of the first picture and the 2
  // of the second leaves 3, all JSON.
  queue.drop_pictures();

  EXPECT_EQ(queue.size(), 3u);
  FakeSink sink;
  // The limit is above the 7 chunks there were before the drop, so a picture chunk left behind
  // would be written in this pass and show up below.
  auto end = run_flush(queue, sink, 10);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, FlushEnd::Emptied);
  using L = std::pair<std::uint32_t, std::uint16_t>;
  EXPECT_EQ(sink.written, (std::vector<L>{{2, 0}, {2, 1}, {4, 0}}));
}

}  // namespace
}  // namespace ra::webrtc
