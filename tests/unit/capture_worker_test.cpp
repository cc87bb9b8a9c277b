#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/encoder.hpp"
#include "capture/fingerprint.hpp"
#include "capture/picture_queue.hpp"
#include "capture/source_fake.hpp"
#include "capture/worker.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The default time is taken anew at each call, so frames made one after another carry times that
// do not go backwards.
RawFrame frame_of(std::uint8_t shade, Clock::time_point at = Clock::now()) {
  RawFrame frame;
  frame.width = 2;
  frame.height = 2;
  // 2 x 2 pixels of four bytes.
  frame.pixels.assign(16, shade);
  frame.fingerprint = frame_fingerprint(frame.pixels);
  frame.captured_at = at;
  return frame;
}

EncodedPicture picture_of(std::uint8_t marker, Clock::time_point at = Clock::now()) {
  EncodedPicture picture;
  // Not a real JPEG: the one byte marks the picture so that it can be recognised when it comes
  // out.
  picture.jpeg = {marker};
  picture.captured_at = at;
  return picture;
}

// Runs a coroutine to its end on a runtime of its own.
template <class T>
T run(net::asio::io_context& io, std::function<net::awaitable<T>()> task) {
  std::optional<T> out;
  net::asio::co_spawn(
      io, [&]() -> net::awaitable<void> { out = co_await task(); }, net::asio::detached);
  // An io_context that has run out of work stays stopped, and run would then return at once. Tests
  // call this helper several times on one context.
  io.restart();
  io.run();
  return std::move(*out);
}

// Counts encodes; the picture is the frame's first byte.
struct CountingEncoder {
  // Shared with the functions made by fn, so the count is the same one however often the encoder
  // is copied or on which thread it runs.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  JpegEncoder fn() const {
    return [calls = calls](const RawFrame& f, int) -> Result<std::vector<std::uint8_t>> {
      ++*calls;
      return std::vector<std::uint8_t>{f.pixels.at(0)};
    };
  }
};

// Feeds frames to the encoder loop on this thread and returns once it has taken them all.
void encode_all(std::vector<RawFrame> frames, PictureQueue& pictures, bool paused,
                const JpegEncoder& encode) {
  auto [sender, receiver] = make_frame_queue();
  // The frame queue holds two, so a third frame in the list would fail here.
  for (RawFrame& f : frames) ASSERT_TRUE(sender.offer(std::move(f)));
  // With no sender left the loop ends once it has taken the queued frames; otherwise run_encoder
  // would keep this thread waiting.
  sender.reset();
  std::atomic<bool> flag(paused);
  run_encoder(std::move(receiver), pictures, flag, encode, 75);
}

TEST(PictureQueue, GivesTheNewestOfTheTwoKeptAndEmpties) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  EXPECT_TRUE(pictures.offer(picture_of(1)));
  EXPECT_TRUE(pictures.offer(picture_of(2)));
  // A full queue refuses the new picture and leaves the two it has.
  EXPECT_FALSE(pictures.offer(picture_of(3)));
  EXPECT_EQ(pictures.size(), 2u);
  auto newest = run<std::optional<EncodedPicture>>(io, [&] { return pictures.newest(); });
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->jpeg, std::vector<std::uint8_t>{2});
  // Picture 1 was thrown away along with the taking of picture 2, so a session does not go back to
  // an older one.
  EXPECT_EQ(pictures.size(), 0u);
}

TEST(PictureQueue, AnswersWhatIsLeftThenNothingOnceFinished) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  ASSERT_TRUE(pictures.offer(picture_of(1)));
  pictures.finish();
  // Finishing closes the queue to new pictures but leaves picture 1 to be fetched.
  EXPECT_FALSE(pictures.offer(picture_of(2)));
  auto left = run<std::optional<EncodedPicture>>(io, [&] { return pictures.newest(); });
  ASSERT_TRUE(left);
  EXPECT_EQ(left->jpeg, std::vector<std::uint8_t>{1});
  // Finished and empty, the queue answers with nothing instead of waiting for an offer.
  EXPECT_FALSE(run<std::optional<EncodedPicture>>(io, [&] { return pictures.newest(); }));
}

TEST(PictureQueue, WakesAWaitingSessionFromAnotherThread) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  // The offer may come before or after the coroutine starts to wait. Both orders must deliver
  // picture 5, and the finish right behind it must not lose it.
  std::thread encoder([&] {
    pictures.offer(picture_of(5));
    pictures.finish();
  });
  auto got = run<std::optional<EncodedPicture>>(io, [&] { return pictures.newest(); });
  encoder.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->jpeg, std::vector<std::uint8_t>{5});
}

TEST(PictureQueue, DiscardsAndRefusesPicturesOlderThanAResume) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  const auto before = Clock::now();
  ASSERT_TRUE(pictures.offer(picture_of(1, before)));
  const auto resumed = before + 1ms;
  pictures.discard_before(resumed);
  EXPECT_EQ(pictures.size(), 0u);
  EXPECT_FALSE(pictures.offer(picture_of(2, before)));  // encoded from a frame before it
  // A picture captured exactly at the cutoff is kept; just those before it are refused.
  EXPECT_TRUE(pictures.offer(picture_of(3, resumed)));
}

TEST(Encoder, StopsEncodingWhileNoSlotIsFree) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  CountingEncoder encoder;
  encode_all({frame_of(1), frame_of(2)}, pictures, false, encoder.fn());
  EXPECT_EQ(*encoder.calls, 2);
  EXPECT_EQ(pictures.size(), 2u);
  // Pictures are finished with the first loop; a fresh queue shows the full-queue case.
  PictureQueue full(io.get_executor());
  ASSERT_TRUE(full.offer(picture_of(8)));
  ASSERT_TRUE(full.offer(picture_of(9)));
  encode_all({frame_of(3), frame_of(4)}, full, false, encoder.fn());
  // Still the two calls of the first loop: frames 3 and 4 were taken from their queue, but the
  // encoder was not called for them.
  EXPECT_EQ(*encoder.calls, 2);
}

TEST(Encoder, EncodesNothingWhilePaused) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  CountingEncoder encoder;
  encode_all({frame_of(1), frame_of(2)}, pictures, true, encoder.fn());
  EXPECT_EQ(*encoder.calls, 0);
  EXPECT_EQ(pictures.size(), 0u);
}

TEST(Encoder, SkipsFramesCapturedBeforeAResume) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  CountingEncoder encoder;
  const auto old = Clock::now();
  pictures.discard_before(old + 1ms);
  // The cutoff is at 1 ms, between the two frames at 0 and 2 ms. One call in total shows that the
  // old frame is skipped before the encode, not after it.
  encode_all({frame_of(1, old), frame_of(2, old + 2ms)}, pictures, false, encoder.fn());
  EXPECT_EQ(*encoder.calls, 1);
  auto got = run<std::optional<EncodedPicture>>(io, [&] { return pictures.newest(); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->jpeg, std::vector<std::uint8_t>{2});
}

TEST(Encoder, AFailedEncodeSkipsOneFrameAndIsLogged) {
  net::asio::io_context io;
  PictureQueue pictures(io.get_executor());
  JpegEncoder flaky = [](const RawFrame& f, int) -> Result<std::vector<std::uint8_t>> {
    if (f.pixels[0] == 1) return fail("bad frame");
    return std::vector<std::uint8_t>{f.pixels[0]};
  };
  testing::internal::CaptureStderr();
  encode_all({frame_of(1), frame_of(2)}, pictures, false, flaky);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "remote-agent: jpeg encode: bad frame\n");
  auto got = run<std::optional<EncodedPicture>>(io, [&] { return pictures.newest(); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->jpeg, std::vector<std::uint8_t>{2});
  EXPECT_EQ(got->width, 2u);
  // The fingerprint and size describe the source frame, so they come from it and not from the
  // encoded bytes.
  EXPECT_EQ(got->fingerprint, frame_of(2).fingerprint);
  EXPECT_GE(got->encode_ms, 0.0);
}

// A worker on a fake screen, driven from the test.
struct FakeWorker {
  net::asio::io_context io;
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  // Members are initialised in the order they are declared, so `screen` has to stay above this
  // line. Source and test share that screen.
  FakeSource source{screen};
  CountingEncoder encoder;

  Result<CaptureHandle> start(JpegEncoder encode = nullptr) {
    // Without an encoder of the test's own, the counting one is used.
    return start_capture_with(io.get_executor(), source, encode ? encode : encoder.fn(), 15, 75,
                              CaptureMode::Live);
  }
  std::optional<EncodedPicture> latest(CaptureHandle& handle) {
    return run<std::optional<EncodedPicture>>(io, [&] { return latest_picture(handle); });
  }
  void show(std::uint8_t shade) {
    // These pixels live just for this call, so whatever outlasts the delivery needs its own copy.
    const std::vector<std::uint8_t> pixels(16, shade);
    ASSERT_TRUE(screen->deliver(FrameView{pixels.data(), 2, 2, 8}));
  }
};

TEST(CaptureWorker, TheFirstFrameArrivesWithoutAScreenChange) {
  FakeWorker w;
  w.source.first = frame_of(7);
  Result<CaptureHandle> handle = w.start();
  ASSERT_TRUE(handle) << handle.error();
  // The first frame is fetched before capture starts, so a still screen has a picture to show too.
  EXPECT_EQ(w.screen->calls(), (std::vector<std::string>{"first frame", "start"}));
  ASSERT_TRUE(w.screen->settings());
  // One second divided by the 15 passed at start, rounded down to whole nanoseconds.
  EXPECT_EQ(w.screen->settings()->min_interval, std::chrono::nanoseconds(66'666'666));
  EXPECT_EQ(w.screen->settings()->mode, CaptureMode::Live);
  std::optional<EncodedPicture> first = w.latest(*handle);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fingerprint, frame_of(7).fingerprint);

  w.show(9);
  std::optional<EncodedPicture> next = w.latest(*handle);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->jpeg, std::vector<std::uint8_t>{9});
}

TEST(CaptureWorker, AFailedFirstFrameIsLoggedAndCaptureGoesOn) {
  FakeWorker w;
  // No first frame is set on the source, which makes the fake report that it has none.
  testing::internal::CaptureStderr();
  Result<CaptureHandle> handle = w.start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "remote-agent: fake first frame unavailable: no screen\n");
  ASSERT_TRUE(handle);
  w.show(3);
  std::optional<EncodedPicture> got = w.latest(*handle);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->jpeg, std::vector<std::uint8_t>{3});
}

TEST(CaptureWorker, AFailedStartLeavesNothingRunning) {
  FakeWorker w;
  w.source.first = frame_of(1);
  w.source.start_error = "start capture: no screen here";
  Result<CaptureHandle> handle = w.start();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "start capture: no screen here");
  EXPECT_FALSE(w.screen->running());
  // The frame was ready, but encoding must wait until the start has succeeded.
  EXPECT_EQ(*w.encoder.calls, 0);  // the first frame was not encoded for nobody
}

TEST(CaptureWorker, ResumeDropsPicturesFromBeforeIt) {
  FakeWorker w;
  w.source.first = frame_of(1);
  Result<CaptureHandle> handle = w.start();
  ASSERT_TRUE(handle);
  pause(*handle);
  w.show(2);  // ignored while paused
  resume(*handle);
  // The first frame may be encoded by now, still in progress or not begun. Its capture time is
  // before the resume, so its picture is dropped or refused in each case.
  EXPECT_EQ(queue_length(*handle), 0u);
  w.show(3);
  std::optional<EncodedPicture> got = w.latest(*handle);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->jpeg, std::vector<std::uint8_t>{3});
}

TEST(CaptureWorker, EndsWhenCaptureEndsOnItsOwn) {
  FakeWorker w;
  w.source.first = frame_of(1);
  Result<CaptureHandle> handle = w.start();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(w.latest(*handle));
  // Picture 1 has been taken already, so the next request finds an empty queue and must end
  // instead of waiting.
  w.screen->end();  // as when the display goes away
  EXPECT_FALSE(w.latest(*handle));
}

TEST(CaptureWorker, StopEndsCaptureFirstAndWaitsForTheEncodeInProgress) {
  FakeWorker w;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> capture_stopped_first{false};
  JpegEncoder slow = [&](const RawFrame&, int) -> Result<std::vector<std::uint8_t>> {
    // A promise can be set once, so this encoder serves a single frame, and the test shows just
    // one.
    entered.set_value();
    released.wait();
    // Read while the encode is still in progress: the screen has to be stopped by then, before
    // stop waits for the encoder.
    capture_stopped_first = !w.screen->running();
    return std::vector<std::uint8_t>{1};
  };
  Result<CaptureHandle> handle = w.start(slow);
  ASSERT_TRUE(handle);
  w.show(1);
  // Makes sure that stop meets an encode in progress and not an idle loop.
  entered.get_future().wait();

  // stop blocks until the encode is released, which this thread does, so it has to run on another
  // one.
  auto stopping = std::async(std::launch::async, [&] { stop(*handle); });
  ASSERT_TRUE(w.screen->wait_for_call("stop", 10s));
  // The stop has reached the screen but cannot have returned, since the encode is still held.
  EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout);
  release.set_value();
  stopping.get();
  EXPECT_TRUE(capture_stopped_first);
  // The held encode did return a picture, yet after a stop none is handed out.
  EXPECT_FALSE(w.latest(*handle));
  stop(*handle);  // a second stop is harmless
}

}  // namespace
}  // namespace ra
