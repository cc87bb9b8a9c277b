/*
 * Follows a captured picture from a padded surface to the receiving end of the queue: its pixels
 * are hashed, packed without row padding into a RawFrame, and offered to a queue that holds two
 * frames. The hash is pinned to fixed values first, because later tests use it to work out what
 * they expect. FrameHandler joins the steps and skips them while a shared flag says paused. A test
 * that expects an empty receive first lets go of the senders, since receive waits for as long as
 * one is left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/fingerprint.hpp"
#include "capture/frame_handler.hpp"
#include "capture/frame_queue.hpp"

namespace ra {
namespace {

std::vector<std::uint8_t> bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(FrameFingerprint, MatchesReferenceValues) {
  struct Case {
    std::vector<std::uint8_t> input;
    std::uint64_t expected;
  };
  // No bytes, one zero byte and eight zero bytes must give three different values, so the length
  // counts even when the content is zero. Eight bytes are exactly one whole word; the other inputs
  // are shorter and go through the tail loop alone.
  const Case cases[] = {
      {{}, 0xcbf29ce484222325},
      {{0x00}, 0xaf63bd4c8601b7df},
      {std::vector<std::uint8_t>(8, 0), 0xaf63bd49fd1c5dbb},
      {bytes("abc"), 0xe71fa2190541574b},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame_fingerprint(c.input), c.expected) << c.input.size() << " bytes";
  }
}

TEST(FrameFingerprint, EveryByteCounts) {
  // 19 bytes: two whole words and a tail, so both loops are covered.
  std::vector<std::uint8_t> data(19);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  const std::uint64_t original = frame_fingerprint(data);
  // The argument is a copy at another address, so the hash may depend on content but not on where
  // the bytes lie.
  EXPECT_EQ(frame_fingerprint(std::vector<std::uint8_t>(data)), original);
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::vector<std::uint8_t> changed = data;
    // Flipping the lowest bit is the smallest change a byte can have; the last one goes from 126
    // to 127. The copy is made afresh in the loop, so just one byte differs from the original.
    changed[i] ^= 1;
    EXPECT_NE(frame_fingerprint(changed), original) << "byte " << i;
  }
}

TEST(FingerprintStream, AnySplitGivesTheWholeHash) {
  std::vector<std::uint8_t> data(37);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  const std::uint64_t whole = frame_fingerprint(data);
  for (std::size_t a = 0; a <= data.size(); ++a) {
    // Cuts the 37 bytes at a and b. With a = 5 and b = 8 the pieces are 5, 3 and 29 bytes, so the
    // stream has to carry a partial word from one update to the next. b = a gives an empty middle
    // piece, and a = 0 or b = 37 an empty end.
    for (std::size_t b = a; b <= data.size(); b += 3) {
      FingerprintStream stream;
      stream.update(std::span(data).subspan(0, a));
      stream.update(std::span(data).subspan(a, b - a));
      stream.update(std::span(data).subspan(b));
      EXPECT_EQ(stream.finish(), whole) << a << " " << b;
    }
  }
}

// A 3x2 picture whose rows are padded to 16 bytes; each pixel is (x, y, 7, 9).
std::vector<std::uint8_t> padded_pixels() {
  // The filler differs from the pixel values written below, so a padding byte that slips into a
  // result shows.
  std::vector<std::uint8_t> data(16 * 2, 0xEE);
  for (std::uint8_t y = 0; y < 2; ++y) {
    for (std::uint8_t x = 0; x < 3; ++x) {
      // Rows start 16 bytes apart though their pixels fill just 12: pixel (2, 1) is at 16 + 8 =
      // 24, and bytes 28 to 31 stay filler.
      std::uint8_t* p = &data[y * 16 + x * 4];
      p[0] = x;
      p[1] = y;
      p[2] = 7;
      p[3] = 9;
    }
  }
  return data;
}

TEST(MakeRawFrame, DropsRowPaddingAndFingerprintsThePixels) {
  const std::vector<std::uint8_t> data = padded_pixels();
  const auto at = std::chrono::steady_clock::now();
  const RawFrame frame = make_raw_frame(FrameView{data.data(), 3, 2, 16}, at);
  const std::vector<std::uint8_t> expected = {0, 0, 7, 9, 1, 0, 7, 9, 2, 0, 7, 9,
                                              0, 1, 7, 9, 1, 1, 7, 9, 2, 1, 7, 9};
  EXPECT_EQ(frame.pixels, expected);
  // The fingerprint covers the 24 packed bytes, not the 32 of the surface, so the same picture
  // hashes alike under another stride.
  EXPECT_EQ(frame.fingerprint, frame_fingerprint(expected));
  EXPECT_EQ(frame.width, 3u);
  EXPECT_EQ(frame.height, 2u);
  EXPECT_EQ(frame.captured_at, at);
}

TEST(MakeRawFrame, UnpaddedRowsAreTakenWhole) {
  // Two pixels of four bytes make 8, the same as the stride, so there is nothing to drop between
  // rows.
  const std::vector<std::uint8_t> data(2 * 2 * 4, 5);
  const RawFrame frame =
      make_raw_frame(FrameView{data.data(), 2, 2, 8}, std::chrono::steady_clock::now());
  EXPECT_EQ(frame.pixels, data);
}

// A mapped surface as a GPU hands it over: rows padded to `stride` with 0xEE bytes, the pixel
// bytes never 0xEE, and the buffer ending right after the last row's pixels, as a mapping
// may.
struct MappedSurface {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> unpadded;
  // Points into `bytes` of the same object. Moving the struct keeps that buffer, but a copy's view
  // would still point into the original's.
  FrameView view;
};

MappedSurface mapped_surface(std::uint32_t width, std::uint32_t height, std::size_t stride) {
  const std::size_t row = std::size_t{width} * 4;
  MappedSurface s;
  // For 3x2 with stride 16 this is 16 + 12 = 28 bytes, not 32, so reading a whole stride for the
  // last row would run off the end. The height must be at least 1, or height - 1 wraps round.
  s.bytes.assign(stride * (height - 1) + row, 0xEE);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row; ++i) {
      // The remainder is at most 0xED, which keeps pixel bytes apart from the filler. For i = 33
      // and y = 1 it is 244 - 238 = 6.
      const auto value = static_cast<std::uint8_t>((i * 7 + y * 13) % 0xEE);
      s.bytes[y * stride + i] = value;
      s.unpadded.push_back(value);
    }
  }
  s.view = FrameView{s.bytes.data(), width, height, stride};
  return s;
}

TEST(MakeRawFrame, TakesExactlyThePixelsOfEveryRowLayout) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    std::size_t stride;
  };
  // Strides equal to the row (3 * 4 = 12, 20000 * 4 = 80000) stand beside padded ones, down to 4
  // spare bytes per row for widths 5 and 17000. One-pixel and one-column pictures cover the
  // smallest rows.
  const Case cases[] = {
      {1, 1, 4},           {3, 2, 12},  {3, 2, 16},        {1, 3, 64},
      {5, 4, 24},          {7, 3, 256}, {20000, 3, 80000}, {17000, 2, 17000 * 4 + 4},
      {1366, 5, 1408 * 4},
  };
  for (const Case& c : cases) {
    const MappedSurface s = mapped_surface(c.width, c.height, c.stride);
    const RawFrame frame = make_raw_frame(s.view, std::chrono::steady_clock::now());
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " stride " +
                             std::to_string(c.stride);
    EXPECT_TRUE(frame.pixels == s.unpadded) << name;
    EXPECT_EQ(frame.fingerprint, frame_fingerprint(s.unpadded)) << name;
    // Hashing through the view has to step over the padding and still agree with the hash of the
    // packed pixels.
    EXPECT_EQ(view_fingerprint(s.view), frame_fingerprint(s.unpadded)) << name;
    EXPECT_EQ(frame.width, c.width) << name;
    EXPECT_EQ(frame.height, c.height) << name;
  }
}

TEST(FrameQueue, KeepsTheOlderFramesWhenFull) {
  auto [sender, receiver] = make_frame_queue();
  for (std::uint32_t i = 1; i <= 3; ++i) {
    RawFrame frame;
    frame.width = i;
    // The queue has room for two: frame 3 is refused and frames 1 and 2 stay as they were.
    EXPECT_EQ(sender.offer(std::move(frame)), i <= 2) << "frame " << i;
  }
  // Without this the third receive would wait for another frame instead of answering that there is
  // none.
  sender.reset();
  EXPECT_EQ(receiver.receive()->width, 1u);
  EXPECT_EQ(receiver.receive()->width, 2u);
  EXPECT_FALSE(receiver.receive());
}

TEST(FrameQueue, EndsOnlyWhenEverySenderIsGone) {
  auto [sender, receiver] = make_frame_queue();
  // A copy counts as a sender of its own, so resetting the first one does not end the queue.
  FrameSender second = sender;
  sender.reset();
  RawFrame frame;
  frame.width = 4;
  ASSERT_TRUE(second.offer(std::move(frame)));
  std::optional<RawFrame> got;
  std::thread consumer([&, r = std::move(receiver)]() mutable {
    got = r.receive();
    EXPECT_FALSE(r.receive());  // returns once `second` is gone
  });
  // The consumer may be before, between or inside its receives at this moment; the queued frame
  // must come out first in any case.
  second.reset();
  // `got` is written by the consumer thread, so it is read only after the join.
  consumer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 4u);
}

TEST(FrameHandler, OffersFramesAndIgnoresThemWhilePaused) {
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_frame_queue();
  // The handler now holds the sole sender, so destroying it further down ends the queue and the
  // loop that drains it.
  FrameHandler handler(paused, std::move(sender));
  const std::vector<std::uint8_t> data = padded_pixels();
  const FrameView view{data.data(), 3, 2, 16};

  paused->store(true);
  handler(view);
  paused->store(false);
  const auto before = std::chrono::steady_clock::now();
  handler(view);
  handler(view);
  handler(view);  // the queue is full: dropped
  const auto after = std::chrono::steady_clock::now();
  { FrameHandler gone = std::move(handler); }

  std::vector<RawFrame> frames;
  while (std::optional<RawFrame> f = receiver.receive()) frames.push_back(std::move(*f));
  ASSERT_EQ(frames.size(), 2u);
  for (const RawFrame& f : frames) {
    EXPECT_EQ(f.pixels.size(), 24u);
    // The count alone would not show a frame taken while paused, as the queue holds two either
    // way. Its earlier capture time would.
    EXPECT_GE(f.captured_at, before);
    EXPECT_LE(f.captured_at, after);
  }
}

TEST(FrameHandler, WhilePausedLeavesTheQueueAsItWas) {
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_frame_queue();
  RawFrame waiting;
  // A width the surface below does not have, so this frame can be told from one the handler made.
  waiting.width = 99;
  ASSERT_TRUE(sender.offer(std::move(waiting)));
  FrameHandler handler(paused, sender);
  sender.reset();
  const MappedSurface s = mapped_surface(3, 2, 16);

  paused->store(true);
  handler(s.view);
  handler(s.view);
  { FrameHandler gone = std::move(handler); }

  std::optional<RawFrame> first = receiver.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 99u);
  EXPECT_FALSE(receiver.receive());
}

// The encoder hands each frame's pixels back; the next frames are copied into them rather than
// into fresh buffers, and no more are kept than can be in use at once.
TEST(FrameHandler, CopiesNewFramesIntoBuffersTheEncoderGaveBack) {
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_frame_queue();
  FrameHandler handler(paused, sender);
  const std::vector<std::uint8_t> data = padded_pixels();
  const FrameView view{data.data(), 3, 2, 16};

  handler(view);
  std::optional<RawFrame> first = receiver.receive();
  ASSERT_TRUE(first);
  // Moving a vector keeps its storage, so this address still identifies the buffer after it has
  // gone through recycle and into a later frame.
  const std::uint8_t* buffer = first->pixels.data();
  const std::vector<std::uint8_t> pixels = first->pixels;
  receiver.recycle(std::move(first->pixels));
  // Gives back one buffer more than is kept. The first frame's buffer lies at the bottom, under
  // the blank ones, and the last blank is let go.
  for (std::size_t i = 0; i < frame_buffers; ++i) {
    receiver.recycle(std::vector<std::uint8_t>(24));
  }

  // The buffers kept are taken back the latest first.
  handler(view);
  // Two frames fill the queue, so both are received before the third is made. They use up the
  // blanks, which leaves the first frame's buffer for the third.
  handler(view);
  std::optional<RawFrame> second = receiver.receive();
  std::optional<RawFrame> third = receiver.receive();
  handler(view);
  std::optional<RawFrame> fourth = receiver.receive();
  ASSERT_TRUE(second && third && fourth);
  EXPECT_NE(second->pixels.data(), buffer);
  EXPECT_NE(third->pixels.data(), buffer);
  EXPECT_EQ(fourth->pixels.data(), buffer);
  for (const RawFrame* frame : {&*second, &*third, &*fourth}) {
    // The blanks were full of zeros, so equal pixels prove that a reused buffer is overwritten.
    EXPECT_EQ(frame->pixels, pixels);
    EXPECT_EQ(frame->fingerprint, second->fingerprint);
  }
  // Only as many were kept as can be in use; the last one given back was let go.
  EXPECT_TRUE(sender.take_spare().empty());
}

TEST(FrameHandler, MakesNoFrameTheFullQueueWouldDrop) {
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto [sender, receiver] = make_frame_queue();
  FrameHandler handler(paused, sender);
  const std::vector<std::uint8_t> data = padded_pixels();
  const FrameView view{data.data(), 3, 2, 16};
  handler(view);
  handler(view);
  EXPECT_FALSE(sender.has_room());
  receiver.recycle(std::vector<std::uint8_t>(24));
  handler(view);  // dropped before the copy: the spare buffer is still there
  // Had the handler copied the frame before finding the queue full, it would have used up this
  // buffer.
  EXPECT_EQ(sender.take_spare().size(), 24u);
  EXPECT_TRUE(sender.take_spare().empty());
}

}  // namespace
}  // namespace ra
