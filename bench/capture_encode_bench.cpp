// Costs of the capture path for a 1920x1080 frame, each as a ratio against a reference measured
// in the same run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

#include "capture/fingerprint.hpp"
#include "capture/frame_handler.hpp"
#include "capture/jpeg.hpp"
#include "capture/worker.hpp"
#include "inject/screen.hpp"

namespace ra {
namespace {

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;

// Something like a desktop: flat areas, gradients and busy text-like detail.
RawFrame desktop_frame() {
  RawFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t{width} * height * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &frame.pixels[(std::size_t{y} * width + x) * 4];
      if (y < 40) {
        p[0] = 60, p[1] = 40, p[2] = 30;
      } else if (x < 300) {
        p[0] = static_cast<std::uint8_t>(y / 5), p[1] = 90, p[2] = 120;
      } else if ((y / 18) % 2 == 0 && x < 1500) {
        noise = noise * 1103515245 + 12345;
        const std::uint8_t ink = (noise >> 16) % 3 == 0 ? 20 : 245;
        p[0] = p[1] = p[2] = ink;
      } else {
        p[0] = p[1] = p[2] = 245;
      }
      p[3] = 0xFF;
    }
  }
  return frame;
}

// Processor time of this thread: the machines this runs on are often busy, and wall time
// would mostly measure the other processes.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double seconds_since(double start) {
  return thread_seconds() - start;
}

// encode_jpeg against a bare tjCompress2 on a handle kept across frames, at the same quality,
// subsampling and pixel format. ratio = reference time / our time (1.0: no overhead).
void BM_EncodeJpegAgainstTjCompress2(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(0));
  const RawFrame frame = desktop_frame();
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    double start = thread_seconds();
    tjCompress2(tj, frame.pixels.data(), width, 0, height, TJPF_BGRX, &out, &size,
                quality < 90 ? TJSAMP_420 : TJSAMP_444, quality, 0);
    reference += seconds_since(start);
    start = thread_seconds();
    auto jpeg = encode_jpeg(frame, quality);
    const double took = seconds_since(start);
    ours += took;
    benchmark::DoNotOptimize(jpeg);
    state.SetIterationTime(took);
  }
  tjFree(out);
  tjDestroy(tj);
  state.counters["ours_ms"] = ours * 1000 / state.iterations();
  state.counters["tjCompress2_ms"] = reference * 1000 / state.iterations();
  state.counters["ratio"] = reference / ours;
}
BENCHMARK(BM_EncodeJpegAgainstTjCompress2)
    ->Arg(75)
    ->Arg(90)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The frame handler's copy (padding removal when rows are padded, plus the fingerprint)
// against a plain memcpy of the frame. ratio = our time / memcpy time (goal: at most 3).
void BM_FrameCopyAgainstMemcpy(benchmark::State& state) {
  const std::size_t row = std::size_t{width} * 4;
  const std::size_t stride = row + static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> surface(stride * height, 0x7F);
  std::vector<std::uint8_t> target(row * height);
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    double start = thread_seconds();
    std::memcpy(target.data(), surface.data(), target.size());
    benchmark::ClobberMemory();
    reference += seconds_since(start);
    start = thread_seconds();
    RawFrame frame = make_raw_frame(FrameView{surface.data(), width, height, stride},
                                    std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(frame.fingerprint);
    const double took = seconds_since(start);
    ours += took;
    state.SetIterationTime(took);
  }
  state.counters["ours_ms"] = ours * 1000 / state.iterations();
  state.counters["memcpy_ms"] = reference * 1000 / state.iterations();
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_FrameCopyAgainstMemcpy)
    ->Arg(0)
    ->Arg(256)
    ->ArgName("padding")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The live-mode check a surface source makes before handing a frame on (is it unchanged?),
// read in place from a padded surface, against the fingerprint of the same pixels unpadded.
// ratio = our time / unpadded time (goal: close to 1, as no byte is copied).
void BM_ViewFingerprintAgainstUnpadded(benchmark::State& state) {
  const std::size_t row = std::size_t{width} * 4;
  const std::size_t stride = row + static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> surface(stride * height, 0x7F);
  const std::vector<std::uint8_t> unpadded(row * height, 0x7F);
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    double start = thread_seconds();
    benchmark::DoNotOptimize(frame_fingerprint(unpadded));
    reference += seconds_since(start);
    start = thread_seconds();
    benchmark::DoNotOptimize(view_fingerprint(FrameView{surface.data(), width, height, stride}));
    const double took = seconds_since(start);
    ours += took;
    state.SetIterationTime(took);
  }
  state.counters["ours_ms"] = ours * 1000 / state.iterations();
  state.counters["unpadded_ms"] = reference * 1000 / state.iterations();
  state.counters["ratio"] = ours / reference;
}
BENCHMARK(BM_ViewFingerprintAgainstUnpadded)
    ->Arg(0)
    ->Arg(256)
    ->ArgName("padding")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Processor time a live worker uses on an unchanging screen over 10 s, as a share of one core
// (goal: under 1%). Needs an X display with nothing moving on it.
void BM_LiveWorkerOnAStaticScreen(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  for (auto _ : state) {
    net::asio::io_context io;
    Result<CaptureHandle> handle =
        start_capture(io.get_executor(), 15, 75, list_monitors().front());
    if (!handle) {
      state.SkipWithError(handle.error().c_str());
      return;
    }
    // Let the one-shot grab and the start settle before measuring.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    stop(*handle);
    const double cpu =
        double(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    state.counters["core_percent"] = cpu / 10.0 * 100.0;
  }
}
BENCHMARK(BM_LiveWorkerOnAStaticScreen)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace ra

BENCHMARK_MAIN();
