/*
 * Runs live capture against a fake Windows Graphics Capture and a fake GDI poller, and checks
 * which of them supplies the frames, who limits the rate, and what is logged. Graphics Capture is
 * tried first; polling replaces it if it cannot start or fails later, and both feed the same sink.
 * A test scripts the fake screen before starting, waits for named calls to know how far the
 * capture has got, then stops it and compares calls and frames. That order matters, because the
 * capture can consume the script as soon as it runs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/fingerprint.hpp"
#include "capture/graphics_fake.hpp"
#include "capture/live_capture.hpp"
#include "capture/source_fake.hpp"
#include "capture/worker.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;
using Kind = FakeGraphicsScreen::Event::Kind;

// The part shared by both polling log lines: a fallback at the start ends it with a newline, a
// takeover adds the reason Graphics Capture failed.
const std::string gdi_adaptive =
    "live capture: GDI polling at an adaptive rate (the full rate while the screen changes, down "
    "to a grab every 500 ms while it is still)";

// The fingerprint of a 2x2 picture whose 16 bytes all equal `shade`.
std::uint64_t print_of(std::uint8_t shade) {
  return frame_fingerprint(std::vector<std::uint8_t>(16, shade));
}

// Live capture with a fake Graphics Capture and a fake poller, the frames of both ending up in
// `shown`.
struct Live {
  // The screens are shared with the fakes handed to the capture, so a test can still read their
  // calls after the capture has stopped. The callbacks below hold `this`, so a Live must outlive
  // the capture it starts.
  std::shared_ptr<FakeGraphicsScreen> graphics = std::make_shared<FakeGraphicsScreen>();
  std::shared_ptr<FakeScreen> polled = std::make_shared<FakeScreen>();
  // Must stay below `polled`: members are initialised in declaration order, and the poller is
  // built from it.
  FakeSource poller{polled};
  std::mutex mutex;
  std::vector<std::uint8_t> shown;  // the first byte of every frame handed on
  // The outer optional tells whether polling was started at all, the inner one whether it was
  // given a print to compare with.
  std::optional<std::optional<std::uint64_t>> polling_from;  // the last print polling got

  LiveBackends backends() {
    LiveBackends b;
    b.graphics = [this](const CaptureSettings& settings, FrameSink& sink, CaptureFailed failed,
                        std::optional<std::uint64_t> last) {
      return start_graphics_capture(std::make_unique<FakeGraphics>(graphics), settings, sink,
                                    std::move(failed), last);
    };
    b.polling = [this](const CaptureSettings& settings, FrameSink sink,
                       std::optional<std::uint64_t> last) {
      polling_from = last;
      return poller.start(settings, std::move(sink));
    };
    return b;
  }

  Result<std::unique_ptr<ContinuousCapture>> start(
      CaptureMode mode = CaptureMode::Live, std::optional<std::uint64_t> first = std::nullopt) {
    CaptureSettings settings;
    settings.min_interval = 100ms;
    settings.mode = mode;
    return start_live_capture(
        backends(), settings,
        [this](const FrameView& view) {
          // Frames can arrive on the capture thread while the test thread reads them through
          // frames().
          std::lock_guard lock(mutex);
          shown.push_back(view.data[0]);
        },
        first);
  }

  std::vector<std::uint8_t> frames() {
    std::lock_guard lock(mutex);
    return shown;
  }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. What they
// leave alone keeps its default answer.
GraphicsAnswers answers(void (*set)(GraphicsAnswers&)) {
  GraphicsAnswers a;
  set(a);
  return a;
}

struct SourceCase {
  const char* name;
  GraphicsAnswers answers;
  std::vector<std::string> calls;
  std::string log;
  bool polls;
};

// Which way runs and who keeps the rate, as a function of what the system answers.
TEST(LiveCapture, ChoosesTheSourceAndTheRateKeeperFromTheSystemsAnswers) {
  // The calls of a complete run. Cases that get that far take the whole array as an iterator pair;
  // the others list the steps up to the failing one, followed by "close", which is expected even
  // when nothing was started.
  const std::string all[] = {
      "supported", "create item", "create session", "set min update interval",
      "start",     "read",        "close"};
  // Each case appends its own reason and a newline, then the line that announces polling.
  const std::string unavailable =
      "remote-agent: Windows Graphics Capture unavailable, capturing by GDI polling: start "
      "capture: ";
  // An interval the system does not offer is no reason to poll: Graphics Capture still runs, and
  // "set min update interval" still shows among its calls. The item error is the one that gets an
  // added hint about session 0.
  const std::vector<SourceCase> cases = {
      {"supported, with MinUpdateInterval",
       {},
       {all, all + 7},
       "remote-agent: live capture: Windows Graphics Capture, rate set by the system "
       "(MinUpdateInterval)\n",
       false},
      {"supported, without MinUpdateInterval",
       answers([](GraphicsAnswers& a) { a.min_update_interval = false; }),
       {all, all + 7},
       "remote-agent: live capture: Windows Graphics Capture, rate kept by dropping early frames "
       "(the system offers no MinUpdateInterval)\n",
       false},
      {"unsupported",
       answers([](GraphicsAnswers& a) {
         a.unsupported = "GraphicsCaptureSession.IsSupported is false";
       }),
       {"supported", "close"},
       unavailable + "GraphicsCaptureSession.IsSupported is false\nremote-agent: " + gdi_adaptive +
           "\n",
       true},
      {"no runtime (Wine)",
       answers([](GraphicsAnswers& a) {
         a.unsupported = "GraphicsCaptureSession activation factory: Class not registered";
       }),
       {"supported", "close"},
       unavailable + "GraphicsCaptureSession activation factory: Class not registered\n" +
           "remote-agent: " + gdi_adaptive + "\n",
       true},
      {"session 0: no item for the monitor",
       answers([](GraphicsAnswers& a) {
         a.item_error = "GraphicsCaptureItem for the monitor: Access is denied.";
       }),
       {"supported", "create item", "close"},
       unavailable +
           "GraphicsCaptureItem for the monitor: Access is denied.; capture needs an interactive "
           "desktop session \xE2\x80\x94 session 0 (a service or SYSTEM process) cannot use "
           "Windows Graphics Capture\nremote-agent: " +
           gdi_adaptive + "\n",
       true},
      {"no Direct3D device",
       answers([](GraphicsAnswers& a) {
         a.session_error = "D3D11CreateDevice: The device is not supported.";
       }),
       {"supported", "create item", "create session", "close"},
       unavailable +
           "D3D11CreateDevice: The device is not supported.\nremote-agent: " + gdi_adaptive + "\n",
       true},
  };
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Live live;
    live.graphics->answers = c.answers;
    // Graphics Capture and the poller both supply shade 9, so one expected frame list serves all
    // cases. When polling runs, this queued frame is not read.
    live.graphics->frame(9);
    testing::internal::CaptureStderr();
    auto capture = live.start(CaptureMode::Live, print_of(1));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(capture) << capture.error();
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(live.polled->running(), c.polls);
    if (c.polls) {
      // Polling starts from the one-shot grab the viewer already has.
      EXPECT_EQ(live.polling_from, std::optional<std::uint64_t>(print_of(1)));
      // Two rows of two 4-byte pixels, hence 8 bytes per row.
      const std::vector<std::uint8_t> pixels(16, 9);
      EXPECT_TRUE(live.polled->deliver(FrameView{pixels.data(), 2, 2, 8}));
    } else {
      // The interval from the settings reaches the system just where it is supported; elsewhere
      // nothing may be set.
      EXPECT_EQ(live.graphics->min_update_interval(),
                c.answers.min_update_interval ? std::optional(100ms) : std::nullopt);
      // Without this wait, stop() could come before the frame is read, and both the "read" call
      // and the frame would be missing below.
      ASSERT_TRUE(live.graphics->wait_for_call("read", 1, 10s));
    }
    (*capture)->stop();
    // Compared after stop(), which is what brings the final "close".
    EXPECT_EQ(live.graphics->calls(), c.calls);
    EXPECT_EQ(live.frames(), std::vector<std::uint8_t>{9});
  }
}

TEST(LiveCapture, AGDIFallbackThatCannotStartIsTheStartsFailure) {
  Live live;
  live.graphics->answers.unsupported = "GraphicsCaptureSession.IsSupported is false";
  // Both ways now fail. The caller must get the poller's error, as the Graphics Capture one has
  // merely led to the fallback.
  live.poller.start_error = "start capture: no thread";
  testing::internal::CaptureStderr();
  auto capture = live.start();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "start capture: no thread");
}

// Without MinUpdateInterval the capture thread keeps the rate: frames that come sooner than one
// interval after the last one read are not read, but the newest of them is, once its time has
// come, so that the last change of a burst still reaches the viewer.
TEST(LiveCapture, WithoutTheSystemsRateFramesComingTooSoonAreNotReadButTheLastOneIs) {
  Live live;
  live.graphics->answers.min_update_interval = false;
  // Queued before the start, so the three frames arrive together as one burst.
  for (std::uint8_t shade : {1, 2, 3}) live.graphics->frame(shade);
  testing::internal::CaptureStderr();
  auto capture = live.start();
  ASSERT_TRUE(capture) << capture.error();
  // Frame 1 is read at once, at 0 ms on the fake clock. Frames 2 and 3 come too soon; 3 replaces 2
  // and is read at 100 ms. Frame 4 arrives at that moment and is due at 200 ms.
  ASSERT_TRUE(live.graphics->wait_for_call("read", 2, 10s));
  EXPECT_EQ(live.graphics->now() - FakeGraphicsScreen::Clock::time_point{}, 100ms);
  // Right after that read: held back for one interval.
  live.graphics->frame(4);
  ASSERT_TRUE(live.graphics->wait_for_call("read", 3, 10s));
  (*capture)->stop();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(live.frames(), (std::vector<std::uint8_t>{1, 3, 4}));
  EXPECT_EQ(live.graphics->now() - FakeGraphicsScreen::Clock::time_point{}, 200ms);
}

TEST(LiveCapture, WithTheSystemsRateEveryFrameIsRead) {
  Live live;
  // The same burst as in the test above, but here the system keeps the rate, so the capture thread
  // must not drop frames on top of that.
  for (std::uint8_t shade : {1, 2, 3}) live.graphics->frame(shade);
  testing::internal::CaptureStderr();
  auto capture = live.start();
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(live.graphics->wait_for_call("read", 3, 10s));
  (*capture)->stop();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(live.frames(), (std::vector<std::uint8_t>{1, 2, 3}));
}

// `script` is what the fake screen plays, in order, and `why` is the reason expected at the end of
// the takeover line.
struct FailureCase {
  const char* name;
  std::vector<FakeGraphicsScreen::Event> script;
  std::string why;
};

// Graphics Capture never ran on a real machine of ours: whatever way it fails once running,
// polling takes over the same sink at once and says so in one line.
TEST(LiveCapture, PollingTakesOverWhenGraphicsCaptureFailsAfterItStarted) {
  using Event = FakeGraphicsScreen::Event;
  const std::vector<FailureCase> cases = {
      {"no first frame", {}, "no first frame within 1 s"},
      {"device lost while taking a frame",
       {{Kind::Frame, std::vector<std::uint8_t>(16, 1), {}},
        {Kind::TakeFails, {}, "Direct3D11CaptureFramePool.TryGetNextFrame: device removed"}},
       "Direct3D11CaptureFramePool.TryGetNextFrame: device removed"},
      {"device lost when reading",
       {{Kind::ReadFails, {}, "the Direct3D device was lost: device hung"}},
       "the Direct3D device was lost: device hung"},
      {"a frame that cannot be mapped",
       {{Kind::Frame, std::vector<std::uint8_t>(16, 1), {}},
        {Kind::Frame, std::vector<std::uint8_t>(16, 2), {}},
        {Kind::ReadFails, {}, "mapping the frame: out of memory"}},
       "mapping the frame: out of memory"},
      {"waiting for frames fails",
       {{Kind::WaitFails, {}, "waiting for frames: invalid handle"}},
       "waiting for frames: invalid handle"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Live live;
    // The failure is queued along with the frames, so it may strike as soon as the capture runs.
    for (const Event& e : c.script) {
      if (e.kind == Kind::Frame) {
        live.graphics->frame(e.pixels[0]);
      } else {
        live.graphics->fail(e.kind, e.error);
      }
    }
    testing::internal::CaptureStderr();
    // A print is passed in so that the check on polling_from can show it was not handed on:
    // polling must have started, but with no print.
    auto capture = live.start(CaptureMode::Live, print_of(7));
    // The start itself succeeds even though the script fails, because these failures come after
    // it.
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE(live.polled->wait_for_call("start", 10s));
    // Waits until Graphics Capture is closed, so that the late frame 5 below finds nobody to read
    // it.
    ASSERT_TRUE(live.graphics->wait_for_call("close", 1, 10s));
    const std::vector<std::uint8_t> pixels(16, 9);
    EXPECT_TRUE(live.polled->deliver(FrameView{pixels.data(), 2, 2, 8}));
    // After a takeover, polling's first grab reaches the viewer even if it matches the
    // one-shot grab: the viewer may have seen other pictures since.
    EXPECT_EQ(live.polling_from,
              std::optional<std::optional<std::uint64_t>>(std::in_place, std::nullopt));
    live.graphics->frame(5);  // Graphics Capture is over: nothing more comes from it
    (*capture)->stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "remote-agent: live capture: Windows Graphics Capture, rate set by the system "
              "(MinUpdateInterval)\nremote-agent: " +
                  gdi_adaptive + ", since Windows Graphics Capture failed: " + c.why + "\n");
    std::vector<std::uint8_t> expected;
    // Frames scripted ahead of the failure must have been shown, followed by polling's 9. The
    // unmappable frame case gives 1, 2, 9, and a script without frames gives just 9.
    for (const Event& e : c.script) {
      if (e.kind == Kind::Frame && expected.size() < 2) expected.push_back(e.pixels[0]);
    }
    if (c.script.size() == 2 && c.script[1].kind == Kind::TakeFails) expected = {1};
    expected.push_back(9);
    EXPECT_EQ(live.frames(), expected);
    // The handle from the start must also stop the poller that took over behind it.
    EXPECT_FALSE(live.polled->running());
  }
}

TEST(LiveCapture, AStopBeforeAFailureLeavesNothingRunning) {
  Live live;
  live.graphics->frame(1);
  testing::internal::CaptureStderr();
  auto capture = live.start();
  ASSERT_TRUE(capture) << capture.error();
  ASSERT_TRUE(live.graphics->wait_for_call("read", 1, 10s));
  (*capture)->stop();
  testing::internal::GetCapturedStderr();
  // "close" has to be the last call, so nothing touches Graphics Capture after it.
  EXPECT_EQ(live.graphics->calls().back(), "close");
  EXPECT_FALSE(live.polled->running());
  // An empty call list shows that the stop was not mistaken for a failure, which would have
  // started polling.
  EXPECT_EQ(live.polled->calls(), std::vector<std::string>{});
}

// The worker sees none of this: its pictures simply go on coming.
TEST(LiveCapture, TheSessionsPicturesGoOnAfterATakeover) {
  // Lets the capture worker drive start_live_capture as if it were an ordinary source. Its
  // first_frame fails, so the pictures have to come from the live frames.
  struct LiveSource : CaptureSource {
    Live* live;
    std::string_view first_frame_name() const override { return "fake first frame"; }
    Result<RawFrame> first_frame() override { return fail("no screen"); }
    Result<std::unique_ptr<ContinuousCapture>> start(const CaptureSettings& settings,
                                                     FrameSink sink) override {
      return start_live_capture(live->backends(), settings, std::move(sink), std::nullopt);
    }
  };
  Live live;
  live.graphics->frame(1);
  live.graphics->fail(Kind::ReadFails, "the Direct3D device was lost: removed");
  LiveSource source;
  // Has to be set before the capture starts, since start() dereferences it.
  source.live = &live;
  net::asio::io_context io;
  // The "JPEG" is the frame's first byte, which tells where a picture came from: 1 is Graphics
  // Capture, 9 is polling.
  JpegEncoder encode = [](const RawFrame& f, int) -> Result<std::vector<std::uint8_t>> {
    return std::vector<std::uint8_t>{f.pixels.at(0)};
  };
  testing::internal::CaptureStderr();
  auto handle = start_capture_with(io.get_executor(), source, encode, 10, 75, CaptureMode::Live);
  ASSERT_TRUE(handle) << handle.error();
  ASSERT_TRUE(live.polled->wait_for_call("start", 10s));
  note_input(*handle);  // reaches the poller now running
  const std::vector<std::uint8_t> pixels(16, 9);
  std::optional<EncodedPicture> got;
  // The first picture may still be the 1 from before the takeover, so frames are delivered until a
  // 9 comes out, with a bound so that a broken takeover fails instead of hanging.
  for (int i = 0; i < 1000 && (!got || got->jpeg[0] != 9); ++i) {
    ASSERT_TRUE(live.polled->deliver(FrameView{pixels.data(), 2, 2, 8}));
    std::optional<EncodedPicture> picture;
    net::asio::co_spawn(
        io, [&]() -> net::awaitable<void> { picture = co_await latest_picture(*handle); },
        net::asio::detached);
    // run() leaves the context stopped once it is out of work, and without a restart the next
    // run() would return at once.
    io.restart();
    io.run();
    got = picture;
    ASSERT_TRUE(got);
  }
  EXPECT_EQ(got->jpeg, std::vector<std::uint8_t>{9});
  stop(*handle);
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace ra
