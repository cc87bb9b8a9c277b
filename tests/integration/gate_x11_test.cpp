// The local-input gate on real X servers: the viewer's injected input never counts as
// the local person's, while input from a physical device does. Xvfb has no physical
// devices that can be driven, so the physical side runs in a nested Xephyr, whose
// devices carry the host server's input like real hardware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clipboard/clipboard_fake.hpp"
#include "control/handler.hpp"
#include "inject/system.hpp"

#include "x_server.hpp"

namespace ra {
namespace {

using namespace std::chrono_literals;

TEST(LocalInputGateX11, InjectedStreamIsNeverGatedButPhysicalInputIs) {
  test::XServer host({"Xvfb", "-screen", "0", "1024x768x24"});
  test::XServer nested({"Xephyr", "-screen", "640x480"}, host.name());
  setenv("DISPLAY", nested.name().c_str(), 1);
  auto watch = open_local_input_watch();
  ASSERT_TRUE(watch) << watch.error();
  auto sink = open_input_sink();
  ASSERT_TRUE(sink) << sink.error();
  LocalInputGate gate(**watch);
  Injector injector(**sink);
  FakeClipboard clipboard;
  auto pause = [](std::chrono::milliseconds) {};

  // A viewer sending a batch every 20 ms: moves, taps and text, with Shift held down.
  handle_input_message(R"({"type":"input","events":[{"t":"key","k":"Shift_L","d":1}]})", clipboard,
                       injector, pause, gate.is_local_active(Instant::clock::now()));
  for (int i = 0; i < 60; ++i) {
    bool active = gate.is_local_active(Instant::clock::now());
    EXPECT_FALSE(active) << "batch " << i;
    std::string batch = R"({"type":"input","events":[{"t":"move","x":0.)" + std::to_string(10 + i) +
                        R"(,"y":0.5},{"t":"key","k":"a"},{"t":"type","s":"x"},)"
                        R"({"t":"button","b":"left","d":1},{"t":"button","b":"left","d":0}]})";
    handle_input_message(batch, clipboard, injector, pause, active);
    std::this_thread::sleep_for(20ms);  // the viewer's pace, not a wait for a result
  }
  EXPECT_EQ(injector.held_keys().size(), 1u);  // never released by the gate

  // The local person moves the host's mouse across the nested screen.
  for (int step = 1; step <= 10; ++step) {
    auto pos = std::to_string(step * 30);
    test::SpawnOptions options;
    options.display = host.name();
    test::wait_exit(test::spawn({"xdotool", "mousemove", pos, pos}, options).pid);
  }
  EXPECT_TRUE(test::eventually([&] { return gate.is_local_active(Instant::clock::now()); }));
  injector.release_all();
}

}  // namespace
}  // namespace ra
