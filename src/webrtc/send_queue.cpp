/*
 * Holds messages as lists of chunks and writes them to the data channel one chunk at a time.
 * chunks_ counts the unwritten chunks over all messages, and flush relies on it to know when to
 * stop.
 */
#include "webrtc/send_queue.hpp"

#include <algorithm>

namespace ra::webrtc {

void SendQueue::push(ChunkKind kind, ChunkList chunks) {
  // An empty message would leave front() indexing a chunk that does not exist.
  if (chunks.empty()) return;
  chunks_ += chunks.size();
  messages_.push_back({kind, std::move(chunks)});
}

// The queue must not be empty here or in pop_front; flush checks that first.
Chunk SendQueue::front() const {
  const Message& m = messages_.front();
  return m.chunks[m.next];
}

void SendQueue::pop_front() {
  Message& m = messages_.front();
  --chunks_;
  if (++m.next == m.chunks.size()) messages_.pop_front();
}

void SendQueue::drop_pictures() {
  std::erase_if(messages_, [](const Message& m) { return m.kind == ChunkKind::Picture; });
  chunks_ = 0;
  // Counts only what is unwritten: a message of 10 chunks with next at 3 adds 7.
  for (const Message& m : messages_) chunks_ += m.chunks.size() - m.next;
}

net::awaitable<Result<FlushEnd>> flush(SendQueue& queue, ChunkSink& sink, std::size_t limit) {
  for (std::size_t written = 0; written < limit; ++written) {
    if (queue.empty()) co_return FlushEnd::Emptied;
    if (!sink.channel_known()) {
      queue.pop_front();
      co_return FlushEnd::ChannelGone;
    }
    // The chunk is removed only after the sink takes it, so a refused one is offered again by the
    // next flush.
    auto outcome = sink.write(queue.front());
    if (!outcome) co_return fail("data channel write: " + outcome.error());
    if (*outcome == rtc::WriteOutcome::refused) co_return FlushEnd::Refused;
    queue.pop_front();
    if (auto drained = co_await sink.accepted(); !drained) co_return drained.failure();
  }
  // A pass that writes the last chunk just as it reaches the limit reports Emptied, not Limit.
  co_return queue.empty() ? FlushEnd::Emptied : FlushEnd::Limit;
}

}  // namespace ra::webrtc
