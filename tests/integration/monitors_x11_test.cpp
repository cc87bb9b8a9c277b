// Every monitor of a real X server: an Xvfb of the test's own, 2560x720, split by RandR into
// two monitors of 1280x720 side by side, each painted a colour of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "capture/source.hpp"
#include "control/input_state.hpp"
#include "inject/screen.hpp"
#include "x_paint.hpp"
#include "x_server.hpp"

namespace ra {
namespace {

using test::Painter;
using test::UseDisplay;
using test::XServer;

}  // namespace

void PrintTo(const MonitorInfo& m, std::ostream* out) {
  *out << "monitor " << m.index << " " << m.width << "x" << m.height << "+" << m.x << "+" << m.y
       << (m.primary ? " primary" : "") << " " << m.name.value_or("(no name)");
}

namespace {

constexpr std::uint32_t left_colour = 0xff0000;
constexpr std::uint32_t right_colour = 0x0000ff;

std::uint32_t rgb_at(const RawFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = frame.pixels.data() + (std::size_t(y) * frame.width + x) * 4;
  return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

class MonitorsX11 : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XServer({"Xvfb", "-screen", "0", "2560x720x24"});
    // A star makes a monitor the primary one. The left one takes over the screen's only output,
    // whose own monitor would otherwise cover both.
    set_monitor("*LEFT", "1280/338x720/190+0+0", "screen");
    set_monitor("RIGHT", "1280/338x720/190+1280+0", "none");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static void xrandr(std::vector<std::string> args) {
    args.insert(args.begin(), "xrandr");
    test::SpawnOptions options;
    options.display = server_->name();
    EXPECT_EQ(test::wait_exit(test::spawn(args, options).pid), 0) << args[1] << " " << args[2];
  }
  static void set_monitor(const std::string& name, const std::string& geometry,
                          const std::string& outputs) {
    xrandr({"--setmonitor", name, geometry, outputs});
  }

  void SetUp() override {
    display_.emplace(server_->name().c_str());
    Painter painter(server_->name());
    painter.fill(left_colour, 0, 0, 1280, 720);
    painter.fill(right_colour, 1280, 0, 1280, 720);
    painter.sync();
  }

  // Where xdotool finds the pointer; the query also proves earlier requests were seen.
  static std::pair<int, int> pointer() {
    auto out = test::run({"xdotool", "getmouselocation"});
    std::smatch m;
    if (!std::regex_search(out.text, m, std::regex("x:(-?\\d+) y:(-?\\d+)"))) return {-1, -1};
    return {std::stoi(m[1]), std::stoi(m[2])};
  }

  static XServer* server_;
  std::optional<UseDisplay> display_;
};

XServer* MonitorsX11::server_ = nullptr;

TEST_F(MonitorsX11, BothMonitorsAreListedPrimaryFirst) {
  const std::vector<MonitorInfo> expected = {
      {0, 0, 0, 1280, 720, true, "LEFT"},
      {1, 1280, 0, 1280, 720, false, "RIGHT"},
  };
  EXPECT_EQ(list_monitors(), expected);
  const ScreenSize primary = primary_screen_size();
  EXPECT_EQ(primary.width, 1280u);
  EXPECT_EQ(primary.height, 720u);
  EXPECT_EQ(desktop_area(), (DesktopRect{0, 0, 2560, 720}));
}

TEST_F(MonitorsX11, ACaptureOfMonitorOneShowsOnlyThatMonitor) {
  const MonitorInfo right = list_monitors().at(1);
  std::unique_ptr<CaptureSource> source = make_screen_source(right);
  Result<RawFrame> frame = source->first_frame();
  ASSERT_TRUE(frame) << frame.error();
  ASSERT_EQ(frame->width, 1280u);
  ASSERT_EQ(frame->height, 720u);
  for (auto [x, y] : {std::pair{0u, 0u}, {640u, 360u}, {1279u, 719u}}) {
    EXPECT_EQ(rgb_at(*frame, x, y), right_colour) << x << "," << y;
  }

  // Live capture grabs the same part of the screen: a change at the monitor's top-left corner
  // is the frame's top-left pixel.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> seen;  // corner colour, width
  auto capture = source->start(
      CaptureSettings{std::chrono::milliseconds(20), CaptureMode::Live},
      [&](const FrameView& view) {
        const std::uint8_t* p = view.data;
        std::lock_guard lock(mutex);
        seen = {std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0], view.width};
        changed.notify_all();
      });
  ASSERT_TRUE(capture) << capture.error();
  Painter painter(server_->name());
  painter.fill(0x00ff00, 1280, 0, 16, 16);
  painter.sync();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return seen && seen->first == 0x00ff00; }));
  EXPECT_EQ(seen->second, 1280u);
  lock.unlock();
  (*capture)->stop();
}

TEST_F(MonitorsX11, PointerPositionsLandOnTheChosenMonitor) {
  std::unique_ptr<InputState> input = InputState::open_desktop();
  auto move = [&](double x, double y) {
    input->handle(R"({"type":"input","events":[{"t":"move","x":)" + std::to_string(x) + R"(,"y":)" +
                      std::to_string(y) + "}]}",
                  std::chrono::steady_clock::now());
    return pointer();
  };
  // Until a monitor is chosen, positions are on the primary one.
  EXPECT_EQ(move(0.5, 0.5), std::pair(640, 360));

  const std::vector<MonitorInfo> monitors = list_monitors();
  input->set_monitor(monitors.at(1));
  EXPECT_EQ(move(0.5, 0.5), std::pair(1920, 360));
  EXPECT_EQ(move(0, 0), std::pair(1280, 0));
  EXPECT_EQ(move(1, 1), std::pair(2559, 719));
  EXPECT_EQ(move(0.25, 0.75), std::pair(1600, 540));

  input->set_monitor(monitors.at(0));
  EXPECT_EQ(move(0.5, 0.5), std::pair(640, 360));
  EXPECT_EQ(move(1, 1), std::pair(1279, 719));
}

TEST_F(MonitorsX11, APrimaryMonitorOffTheOriginComesFirst) {
  // A monitor is redefined by deleting it first.
  xrandr({"--delmonitor", "RIGHT"});
  set_monitor("*RIGHT", "1280/338x720/190+1280+0", "none");
  const std::vector<MonitorInfo> monitors = list_monitors();
  const std::vector<MonitorInfo> expected = {
      {0, 1280, 0, 1280, 720, true, "RIGHT"},
      {1, 0, 0, 1280, 720, false, "LEFT"},
  };
  EXPECT_EQ(monitors, expected);
}

}  // namespace
}  // namespace ra
