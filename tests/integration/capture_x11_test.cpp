// Capture of a real X server: an Xvfb of the test's own, drawn on through a connection of the
// test's own.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/fingerprint.hpp"
#include "capture/source.hpp"
#include "capture/worker.hpp"
#include "inject/screen.hpp"
#include "x_paint.hpp"
#include "x_server.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;
using test::Painter;
using test::UseDisplay;
using test::XServer;

// Both sizes must match the "1920x1080x24" given to Xvfb below, as the tests check frames against
// them.
constexpr std::uint16_t screen_width = 1920;
constexpr std::uint16_t screen_height = 1080;

// The extra arguments go at the end of the command; {"-extension", "MIT-SHM"}, for example, starts
// a server without that extension. The caller owns the returned server.
XServer* start_xvfb(std::vector<std::string> extra = {}) {
  // The server does not reset (see XServer), so the root window is not repainted between tests.
  std::vector<std::string> command = {"Xvfb", "-screen", "0", "1920x1080x24"};
  command.insert(command.end(), extra.begin(), extra.end());
  return new XServer(command);
}

// The primary monitor as the desktop lists it on the display in use.
std::unique_ptr<CaptureSource> primary_source() {
  // The list is read anew on each call, so a monitor added by a test is seen. It must hold an
  // entry even when no display can be reached, which the failure tests rely on.
  return make_screen_source(list_monitors().front());
}

// A filled rectangle with its colour as 0xRRGGBB. In a list of them the later ones cover the
// earlier ones.
struct Pattern {
  std::uint32_t rgb;
  std::int16_t x, y;
  std::uint16_t w, h;
};

// Four quadrants, a square at the top-left corner and a dot at the bottom-right one.
const std::vector<Pattern> pattern = {
    {0xff0000, 0, 0, 960, 540},     {0x00ff00, 960, 0, 960, 540}, {0x0000ff, 0, 540, 960, 540},
    {0xffffff, 960, 540, 960, 540}, {0xffff00, 0, 0, 10, 10},     {0xff00ff, 1919, 1079, 1, 1},
};

// Paints the rectangles in the same order as draw_pattern, so overlaps come out alike. The four
// quadrants (960 + 960 by 540 + 540) cover the whole screen, so no pixel keeps its initial zero.
std::vector<std::uint32_t> expected_screen() {
  std::vector<std::uint32_t> rgb(std::size_t{screen_width} * screen_height);
  for (const Pattern& p : pattern) {
    for (int y = p.y; y < p.y + p.h; ++y) {
      for (int x = p.x; x < p.x + p.w; ++x) rgb[std::size_t(y) * screen_width + x] = p.rgb;
    }
  }
  return rgb;
}

// Reads one pixel stored as blue, green, red and an unused byte: 56 34 12 00 gives 0x123456. The
// width is the length of a row in pixels, so padding at the end of rows has to be included.
std::uint32_t rgb_at(const std::uint8_t* bgrx, std::size_t width, int x, int y) {
  const std::uint8_t* p = bgrx + (std::size_t(y) * width + x) * 4;
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// Frames a continuous capture delivered, as the first pixel of each and a count.
class Frames {
 public:
  // The returned sink holds a shared pointer whose deleter runs when the last copy of the sink is
  // destroyed, even though the pointer itself is null. Both lambdas keep `this`, so a Frames
  // object must outlive the capture; the tests declare it first for that reason.
  FrameSink sink() {
    // The sink is dropped when capture ends; the guard notices.
    auto released = std::shared_ptr<void>(nullptr, [this](void*) {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    });
    return [this, released](const FrameView& view) {
      std::lock_guard lock(mutex_);
      EXPECT_EQ(view.width, screen_width);
      EXPECT_EQ(view.height, screen_height);
      // The stride is in bytes and a pixel takes four, so the division gives the row length that
      // rgb_at expects.
      firsts_.push_back(rgb_at(view.data, view.stride / 4, 0, 0));
      changed_.notify_all();
    };
  }
  // Waits until a frame shows `rgb` at (0, 0).
  bool wait_for(std::uint32_t rgb, std::chrono::milliseconds limit = 10s) {
    // Looks through all frames so far and not only the newest, so a test must wait for a colour
    // that no earlier frame had at this pixel.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::find(firsts_.begin(), firsts_.end(), rgb) != firsts_.end();
    });
  }
  // Counts from the first frame the sink ever got, not from the time of the call.
  bool wait_count(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return firsts_.size() >= n; });
  }
  // With a limit of 0 ms this only checks whether the sink is gone already.
  bool wait_released(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return released_; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return firsts_.size();
  }

 private:
  // Guards the two fields below, because a sink may be called from a capture thread while the test
  // waits.
  std::mutex mutex_;
  std::condition_variable changed_;
  // One entry for each frame, so its size is also the frame count.
  std::vector<std::uint32_t> firsts_;
  bool released_ = false;
};

// An interval of 66,666,666 ns is a fifteenth of a second, so at most about 15 frames a second.
CaptureSettings live() {
  return CaptureSettings{std::chrono::nanoseconds(66'666'666), CaptureMode::Live};
}

// One server serves all tests of the suite, while the display setting and the painter are made
// anew for each test. What one test drew is still on the screen in the next, so a test draws what
// it depends on before it looks.
class CaptureX11 : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_.reset(start_xvfb()); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    display_.emplace(server_->name().c_str());
    painter_ = std::make_unique<Painter>(server_->name());
  }
  void TearDown() override {
    painter_.reset();
    display_.reset();
  }

  // The tests grab through another connection, so they rely on the drawing having reached the
  // screen when this returns; hence the sync after the last fill.
  void draw_pattern() {
    for (const Pattern& p : pattern) painter_->fill(p.rgb, p.x, p.y, p.w, p.h);
    painter_->sync();
  }

  static std::unique_ptr<XServer> server_;
  std::optional<UseDisplay> display_;
  std::unique_ptr<Painter> painter_;
};

std::unique_ptr<XServer> CaptureX11::server_;

TEST_F(CaptureX11, TheFirstFrameIsWhatIsOnTheScreen) {
  draw_pattern();
  Result<RawFrame> frame = primary_source()->first_frame();
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_EQ(frame->width, screen_width);
  ASSERT_EQ(frame->height, screen_height);
  // 1920 x 1080 x 4 bytes: the rows are packed without padding, which lets the screen width serve
  // as the row length below.
  ASSERT_EQ(frame->pixels.size(), 8294400u);
  EXPECT_EQ(frame->fingerprint, frame_fingerprint(frame->pixels));
  const std::vector<std::uint32_t> expected = expected_screen();
  // Wrong pixels are counted and checked once, so a bad frame gives one failure and not up to two
  // million.
  std::size_t wrong = 0;
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      if (rgb_at(frame->pixels.data(), screen_width, x, y) != expected[y * screen_width + x]) {
        ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  // The small square lies over the red quadrant, so yellow here shows that the expected picture
  // itself has the right order.
  EXPECT_EQ(rgb_at(frame->pixels.data(), screen_width, 0, 0), 0xffff00u);
}

TEST_F(CaptureX11, APreparedSourceShowsTheScreenAsItIsAtTheGrabAndCapturesEveryLaterChange) {
  painter_->fill(0x123456, 0, 0, screen_width, screen_height);
  painter_->sync();
  std::unique_ptr<CaptureSource> source = primary_source();
  Status prepared = source->prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  draw_pattern();
  Result<RawFrame> frame = source->first_frame();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->fingerprint, frame_fingerprint(frame->pixels));
  EXPECT_EQ(rgb_at(frame->pixels.data(), screen_width, 0, 0), 0xffff00u);
  EXPECT_EQ(rgb_at(frame->pixels.data(), screen_width, 1919, 1079), 0xff00ffu);
  // Damage reported before the first frame is in it; a change after it is not.
  painter_->fill(0x00ff00, 0, 0, 10, 10);
  painter_->sync();

  Frames frames;
  Result<std::unique_ptr<ContinuousCapture>> capture = source->start(live(), frames.sink());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_TRUE(frames.wait_for(0x00ff00));
  painter_->fill(0x00ffff, 0, 0, 10, 10);
  painter_->sync();
  EXPECT_TRUE(frames.wait_for(0x00ffff));
  (*capture)->stop();
}

TEST_F(CaptureX11, ThePrimaryMonitorIsTheOneAtTheOrigin) {
  draw_pattern();
  xcb_connection_t* c = painter_->connection();
  const char name[] = "capture-test";
  // The 0 asks for the atom to be created if it does not exist, and sizeof name - 1 leaves out the
  // terminating zero.
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  ASSERT_TRUE(atom);
  // A monitor of 800x600 at the origin, listed before the screen's own. The request is put
  // together by hand: this libxcb miscounts the length of its own SetMonitor request.
  struct {
    std::uint8_t major;
    std::uint8_t minor;
    std::uint16_t length;
    xcb_window_t window;
    xcb_randr_monitor_info_t info;
  } request{};
  // The header, the window and the monitor info take 4 + 4 + 24 bytes. Padding added by the
  // compiler would shift the fields the server reads.
  static_assert(sizeof request == 32);
  // The fields not set here stay zero: x and y put the monitor at the origin, and it has no
  // outputs. XCB fills in the opcodes and the length when it sends.
  request.window = painter_->root();
  request.info.name = atom->atom;
  request.info.primary = 1;
  request.info.width = 800;
  request.info.height = 600;
  request.info.width_in_millimeters = 200;
  request.info.height_in_millimeters = 150;
  // XCB uses the two entries before the one it is given for itself, so the array starts with two
  // spare ones and parts + 2 is passed.
  iovec parts[3] = {{}, {}, {&request, sizeof request}};
  const xcb_protocol_request_t protocol{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
  const xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
  // Waits for the server's verdict, so the monitor is in place before the list is read.
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  ASSERT_FALSE(error);
  Result<RawFrame> frame = primary_source()->first_frame();
  // The monitor is removed before the frame is checked: a failed ASSERT returns at once and would
  // leave it on the server that later tests share.
  xcb_randr_delete_monitor(c, painter_->root(), atom->atom);
  painter_->sync();
  std::free(atom);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 800u);
  EXPECT_EQ(frame->height, 600u);
}

TEST_F(CaptureX11, LiveCaptureDeliversChangesOnlyAndAtMostOncePerInterval) {
  draw_pattern();
  Frames frames;
  // The source is a temporary that is gone after this statement, so the capture has to keep
  // running without it.
  Result<std::unique_ptr<ContinuousCapture>> capture =
      primary_source()->start(live(), frames.sink());
  ASSERT_TRUE(capture) << capture.error();

  painter_->fill(0x123456, 0, 0, 10, 10);
  painter_->sync();
  ASSERT_TRUE(frames.wait_for(0x123456));
  // The baseline for both checks below: no frame more while idle, and a bounded number while busy.
  const std::size_t after_change = frames.count();
  // An idle screen is not grabbed at all.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(frames.count(), after_change);

  // A screen changing every few milliseconds for a second gives at most one frame per
  // interval (15 a second), with a little room for the edges of the second.
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t shade = 0;
  while (std::chrono::steady_clock::now() - start < 1s) {
    // Each fill has another shade of blue than the one before, so every one is a real change. It
    // lies away from (0, 0), so only the number of frames tells.
    painter_->fill(shade++ & 0xff, 100, 100, 50, 50);
    painter_->sync();
    std::this_thread::sleep_for(5ms);
  }
  const std::size_t busy = frames.count() - after_change;
  // One second holds 15 intervals, and two more frames are allowed for the edges. The lower bound
  // is loose, so a slow machine still passes.
  EXPECT_LE(busy, 17u);
  EXPECT_GE(busy, 5u);
  (*capture)->stop();
  // The limit of 0 ms demands that the sink is gone by the time stop returns, not some time later.
  EXPECT_TRUE(frames.wait_released(0ms)) << "the sink is let go once capture stops";
}

// Nothing is drawn after the start, so frames two to five can only come from the interval itself.
// Live mode would stay silent here.
TEST_F(CaptureX11, EveryIntervalModeGrabsAStaticScreen) {
  draw_pattern();
  Frames frames;
  Result<std::unique_ptr<ContinuousCapture>> capture = primary_source()->start(
      CaptureSettings{std::chrono::nanoseconds(66'666'666), CaptureMode::EveryInterval},
      frames.sink());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_TRUE(frames.wait_count(5));
}

TEST_F(CaptureX11, TheWorkerEncodesTheScreenAndWaitsForChanges) {
  draw_pattern();
  net::asio::io_context io;
  Result<CaptureHandle> handle = start_capture(io.get_executor(), 15, 75, list_monitors().front());
  ASSERT_TRUE(handle) << handle.error();

  // Races the next picture against a timer and returns whichever comes first, with the loser
  // cancelled. An empty result means that the time ran out or that the worker had no picture to
  // give.
  auto next_picture = [&](std::chrono::milliseconds limit) {
    std::optional<EncodedPicture> got;
    using namespace net::asio::experimental::awaitable_operators;
    net::asio::co_spawn(
        io,
        [&]() -> net::awaitable<void> {
          net::asio::steady_timer timer(io, limit);
          auto first = co_await (latest_picture(*handle) || timer.async_wait(net::use_tuple));
          if (first.index() == 0) got = std::move(std::get<0>(first));
        },
        net::asio::detached);
    // A context whose run has returned stays stopped, so without restart the second call would
    // return at once with nothing done.
    io.restart();
    io.run();
    return got;
  };

  std::optional<EncodedPicture> first = next_picture(10s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, screen_width);
  EXPECT_EQ(first->height, screen_height);
  std::vector<std::uint8_t> decoded(std::size_t{screen_width} * screen_height * 4);
  tjhandle tj = tjInitDecompress();
  // The pitch of 0 means tightly packed rows, so rgb_at can use the screen width as the row
  // length.
  ASSERT_EQ(tjDecompress2(tj, first->jpeg.data(), first->jpeg.size(), decoded.data(), screen_width,
                          0, screen_height, TJPF_BGRX, 0),
            0);
  tjDestroy(tj);
  // Well inside each quadrant the colours survive the encoding closely.
  auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 8) return false;
    }
    return true;
  };
  // The four points are the centres of the quadrants, such as 960 / 2 and 540 / 2, far from edges
  // where JPEG blurs colours.
  EXPECT_TRUE(near(rgb_at(decoded.data(), screen_width, 480, 270), 0xff0000));
  EXPECT_TRUE(near(rgb_at(decoded.data(), screen_width, 1440, 270), 0x00ff00));
  EXPECT_TRUE(near(rgb_at(decoded.data(), screen_width, 480, 810), 0x0000ff));
  EXPECT_TRUE(near(rgb_at(decoded.data(), screen_width, 1440, 810), 0xffffff));

  // Nothing changes, so nothing more comes.
  EXPECT_FALSE(next_picture(700ms));

  painter_->fill(0x000000, 400, 200, 200, 200);
  painter_->sync();
  std::optional<EncodedPicture> changed = next_picture(10s);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->fingerprint, first->fingerprint);
  EXPECT_GT(changed->captured_at, first->captured_at);
}

// Covers an unset DISPLAY and one that names no running server. The one-shot grab and the
// continuous capture must give the same message, so the cause reads alike on either path.
TEST(CaptureX11Failures, WithoutADisplayBothGrabsFailClearly) {
  for (const char* display : {static_cast<const char*>(nullptr), ":4321"}) {
    UseDisplay use(display);
    const std::string expected =
        display ? "no X display: cannot connect to :4321" : "no X display: DISPLAY is not set";
    Result<RawFrame> frame = primary_source()->first_frame();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), expected);
    Frames frames;
    auto capture = primary_source()->start(live(), frames.sink());
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error(), expected);
  }
}

TEST(CaptureX11Failures, WithoutMitShmContinuousCaptureCannotStart) {
  std::unique_ptr<XServer> server(start_xvfb({"-extension", "MIT-SHM"}));
  UseDisplay use(server->name().c_str());
  // The one-shot grab has to work without shared memory; only continuous capture needs it.
  EXPECT_TRUE(primary_source()->first_frame());
  Frames frames;
  auto capture = primary_source()->start(live(), frames.sink());
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "the X server does not offer MIT-SHM");
  // A start that fails must also let go of the sink before it returns.
  EXPECT_TRUE(frames.wait_released(0ms));
}

TEST(CaptureX11Failures, WithoutDamageLiveCapturePollsForChanges) {
  std::unique_ptr<XServer> server(start_xvfb({"-extension", "DAMAGE"}));
  UseDisplay use(server->name().c_str());
  Painter painter(server->name());
  Frames frames;
  testing::internal::CaptureStderr();
  auto capture = primary_source()->start(live(), frames.sink());
  // Captured stderr ends here, so the notice has to be written before start returns. The
  // comparison is exact: any other output in that time fails the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "remote-agent: the X server has no DAMAGE; live capture polls the screen\n");
  ASSERT_TRUE(capture) << capture.error();
  painter.fill(0x00ff00, 0, 0, 10, 10);
  painter.sync();
  ASSERT_TRUE(frames.wait_for(0x00ff00));
  // Polling goes on looking at the screen, so the equal count below shows that unchanged grabs are
  // held back and not passed to the sink.
  const std::size_t seen = frames.count();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(frames.count(), seen) << "an unchanged screen gives no frame";
}

// The coroutine asks for two pictures while another thread takes the server down. The first must
// still arrive, and the second must end empty and not wait for ever.
TEST(CaptureX11Failures, ADisplayThatGoesAwayEndsCaptureAndTheWorker) {
  // This test destroys its server, so it cannot use the one shared by the suite.
  std::unique_ptr<XServer> server(start_xvfb());
  UseDisplay use(server->name().c_str());
  net::asio::io_context io;
  Result<CaptureHandle> handle = start_capture(io.get_executor(), 15, 75, list_monitors().front());
  ASSERT_TRUE(handle) << handle.error();
  std::vector<bool> answers;
  net::asio::co_spawn(
      io,
      [&]() -> net::awaitable<void> {
        answers.push_back(co_await latest_picture(*handle) != std::nullopt);
        answers.push_back(co_await latest_picture(*handle) != std::nullopt);
      },
      net::asio::detached);
  testing::internal::CaptureStderr();
  std::thread killer([&] {
    // The first picture comes from the one-shot grab; then the server goes.
    server.reset();
  });
  // Returns once both waits are over. The second one ends only when the worker does, so a worker
  // that missed the lost connection would hang the test here.
  io.run();
  killer.join();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("remote-agent: live capture ended: the X display connection was lost\n"),
            std::string::npos)
      << log;
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0]) << "the one-shot grab was queued before the server went";
  EXPECT_FALSE(answers[1]) << "the worker has ended";
  // The worker has ended by itself by now, so stop must cope with a handle whose capture is
  // already over.
  stop(*handle);
}

}  // namespace
}  // namespace ra
