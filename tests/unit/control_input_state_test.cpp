/*
 * Checks how a move given in fractions becomes an absolute mouse record, before and after a
 * monitor is chosen. The desktop's rectangle is served by a callback that counts its calls, which
 * shows when InputState asks for it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clipboard/clipboard_fake.hpp"
#include "control/input_state.hpp"
#include "inject/input_fake.hpp"

namespace ra {
namespace {

InputRecord absolute_move(std::int32_t dx, std::int32_t dy, std::uint32_t flags) {
  return {InputRecord::Kind::Mouse, dx, dy, 0, 0, 0, flags};
}

struct InputStateTest : ::testing::Test {
  DesktopRect desktop{0, 0, 2560, 720};
  int desktop_asked = 0;
  // Borrowed: input owns the sink, so this pointer is good only while input lives.
  FakeInputSink* sink = nullptr;
  std::unique_ptr<InputState> input;

  void SetUp() override {
    auto owned = std::make_unique<FakeInputSink>();
    // Taken before the std::move below, which leaves owned empty.
    sink = owned.get();
    input = std::make_unique<InputState>(std::move(owned), std::make_unique<FakeClipboard>(),
                                         std::make_unique<FakeLastInput>(), [this] {
                                           ++desktop_asked;
                                           return desktop;
                                         });
  }

  std::vector<InputRecord> move(double x, double y) {
    // Drops the records of earlier moves, so the result holds this move alone.
    sink->calls.clear();
    input->handle(R"({"type":"input","events":[{"t":"move","x":)" + std::to_string(x) + R"(,"y":)" +
                      std::to_string(y) + "}]}",
                  std::chrono::steady_clock::now());
    return sink->all();
  }
};

TEST_F(InputStateTest, PositionsFollowTheChosenMonitor) {
  // Until a monitor is chosen, the primary monitor's coordinates, as always.
  EXPECT_EQ(move(0.5, 0.5), std::vector{absolute_move(32768, 32768, 0x8001)});
  EXPECT_EQ(desktop_asked, 0);

  // The monitor starts at x = 1280, so 0.5 means pixel 1280 + 640 = 1920. That is 0.75 of the
  // desktop's width, and 0.75 * 65536 = 49152.
  input->set_monitor({1, 1280, 0, 1280, 720, false, "RIGHT"});
  EXPECT_EQ(desktop_asked, 1);
  // Pixel 1920 of 2560, row 360 of 720.
  EXPECT_EQ(move(0.5, 0.5), std::vector{absolute_move(49152, 32768, 0xC001)});

  // The desktop is asked again at each choice: its layout may have changed meanwhile.
  desktop = {0, 0, 1280, 720};
  // This monitor now fills the whole desktop, so the record is the same as before any choice.
  input->set_monitor({0, 0, 0, 1280, 720, true, "LEFT"});
  EXPECT_EQ(desktop_asked, 2);
  EXPECT_EQ(move(0.5, 0.5), std::vector{absolute_move(32768, 32768, 0x8001)});
}

}  // namespace
}  // namespace ra
