/*
 * Checks that a capture source prepared ahead of time is the one handed out, provided it was
 * prepared for the monitor later asked for. begin() starts a preparation and take() awaits it, or
 * makes a fresh source if none fits. The fakes record their calls on shared screens, which shows
 * what was prepared, which source was used, and that a slow preparation does not block the
 * io_context.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/prepared_source.hpp"
#include "capture/source_fake.hpp"

namespace ra {
namespace {

const MonitorInfo primary{0, 0, 0, 8, 4, true, std::nullopt};
const MonitorInfo right{1, 8, 0, 8, 4, false, "right"};

// Fake sources, each over a screen of its own and numbered by the frame it grabs.
struct Sources {
  std::vector<std::shared_ptr<FakeScreen>> screens;

  // The returned function holds `this`, so a Sources must outlive the SourcePreparation using it.
  // Fingerprints count from 0 in the order the sources are made.
  SourcePreparation::MakeSource make() {
    return [this](const MonitorInfo&) {
      screens.push_back(std::make_shared<FakeScreen>());
      auto source = std::make_unique<FakeSource>(screens.back());
      source->first = RawFrame{std::vector<std::uint8_t>(4, 0), {}, screens.size() - 1, 1, 1};
      return source;
    };
  }
};

// Which source came out: the number its first frame carries.
std::uint64_t number_of(CaptureSource& source) {
  Result<RawFrame> frame = source.first_frame();
  // The fallback value matches no source number, so a failed grab shows up as a mismatch.
  return frame ? frame->fingerprint : ~0ull;
}

// Runs the awaited take to its end on the calling thread; the references the coroutine holds stay
// valid because run() returns before they go out of scope.
std::unique_ptr<CaptureSource> take(net::asio::io_context& io, SourcePreparation& sources,
                                    const MonitorInfo& monitor) {
  std::unique_ptr<CaptureSource> out;
  net::asio::co_spawn(
      io, [&]() -> net::awaitable<void> { out = co_await sources.take(monitor); },
      net::asio::detached);
  io.restart();
  io.run();
  return out;
}

TEST(SourcePreparation, TheSourcePreparedForTheMonitorAskedForIsTheOneTaken) {
  struct Case {
    const char* name;
    std::optional<MonitorInfo> prepared;
    MonitorInfo asked;
    std::uint64_t taken;  // which source made
    std::vector<std::vector<std::string>> calls;  // each source's, after its first frame
  };
  const Case cases[] = {
      {"the same monitor", primary, primary, 0, {{"prepare", "first frame"}}},
      {"another monitor", primary, right, 1, {{"prepare"}, {"first frame"}}},
      {"nothing prepared", std::nullopt, primary, 0, {{"first frame"}}},
  };
  for (const Case& c : cases) {
    Sources made;
    net::asio::io_context io;
    SourcePreparation sources(made.make());
    if (c.prepared) sources.begin(io.get_executor(), *c.prepared);
    std::unique_ptr<CaptureSource> source = take(io, sources, c.asked);
    ASSERT_TRUE(source) << c.name;
    // number_of() grabs a frame, which adds the "first frame" entry expected below, so it has to
    // run before the calls are compared.
    EXPECT_EQ(number_of(*source), c.taken) << c.name;
    ASSERT_EQ(made.screens.size(), c.calls.size()) << c.name;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      EXPECT_EQ(made.screens[i]->calls(), c.calls[i]) << c.name << ", source " << i;
    }
  }
}

// A source whose preparation takes until the test lets it finish.
class GatedSource : public FakeSource {
 public:
  GatedSource(std::shared_ptr<FakeScreen> screen, std::shared_future<void> gate)
      : FakeSource(std::move(screen)), gate_(std::move(gate)) {}
  Status prepare() override {
    // Blocks the thread that runs it. If that were the io_context's own thread, the poll() in the
    // test below would hang.
    gate_.wait();
    return FakeSource::prepare();
  }

 private:
  std::shared_future<void> gate_;
};

TEST(SourcePreparation, TheRuntimeGoesOnWhileAPreparationRunsAndATakeAwaitsIt) {
  auto screen = std::make_shared<FakeScreen>();
  std::promise<void> open;
  // A shared future can be copied, so the factory can give the same gate to more than one source.
  std::shared_future<void> gate = open.get_future().share();
  SourcePreparation sources([&](const MonitorInfo&) {
    return std::make_unique<GatedSource>(screen, gate);
  });
  net::asio::io_context io;
  sources.begin(io.get_executor(), primary);
  sources.begin(io.get_executor(), right);  // one preparation at a time: ignored
  std::unique_ptr<CaptureSource> taken;
  bool other_work_done = false;
  net::asio::co_spawn(
      io, [&]() -> net::awaitable<void> { taken = co_await sources.take(primary); },
      net::asio::detached);
  net::asio::post(io, [&] { other_work_done = true; });
  // poll() runs what is ready without waiting: the take begins and suspends, and the posted
  // handler still gets its turn.
  io.poll();
  EXPECT_TRUE(other_work_done);
  EXPECT_FALSE(taken);
  // Must come before run(), which would otherwise wait for a preparation that cannot finish.
  open.set_value();
  io.run();
  ASSERT_TRUE(taken);
  // Sources from this factory share one screen, so a second preparation would have left a second
  // entry.
  EXPECT_EQ(screen->calls(), (std::vector<std::string>{"prepare"}));
}

}  // namespace
}  // namespace ra
