#pragma once

#include <cstddef>
#include <deque>

#include "chunk/chunk.hpp"
#include "net/asio.hpp"
#include "rtc/data_channels.hpp"
#include "rtc/result.hpp"
#include "util/result.hpp"

namespace ra::webrtc {

// Chunks waiting for the data channel, whole messages in the order they were cut.
class SendQueue {
 public:
  void push(ChunkKind kind, ChunkList chunks);

  bool empty() const { return chunks_ == 0; }
  // Chunks still to write.
  std::size_t size() const { return chunks_; }
  // The next chunk to write; stays until pop_front.
  Chunk front() const;
  void pop_front();

  // Forgets every queued picture, including the rest of one already partly written: the
  // viewer drops an unfinished picture when a newer message of its kind arrives, and the
  // JSON behind the pictures matters more at the end of a session.
  void drop_pictures();

 private:
  struct Message {
    ChunkKind kind;
    ChunkList chunks;
    std::size_t next = 0;
  };
  std::deque<Message> messages_;
  std::size_t chunks_ = 0;
};

// Where a flush writes: the session channel of the stack.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // False once the stack has forgotten the channel.
  virtual bool channel_known() = 0;
  virtual rtc::Result<rtc::WriteOutcome> write(Chunk chunk) = 0;
  // Runs after each accepted chunk, so the datagrams it made leave at once.
  virtual net::awaitable<Status> accepted() = 0;
};

enum class FlushEnd {
  Emptied,      // the queue is empty
  Limit,        // the pass wrote its share; more is queued
  Refused,      // the stack's send buffer is full; the refused chunk is still first
  ChannelGone,  // the stack no longer knows the channel; the chunk taken was dropped
};

// The chunks one pass writes at most: one large picture must not hold up timers,
// datagrams and commands.
inline constexpr std::size_t kChunksPerPass = 4;

// Writes up to `limit` chunks from the front of the queue. The stack's refusal is the
// only back-pressure. A write error fails with "data channel write: {}".
net::awaitable<Result<FlushEnd>> flush(SendQueue& queue, ChunkSink& sink, std::size_t limit);

}  // namespace ra::webrtc
