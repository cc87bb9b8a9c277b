// Cutting a 2 MiB picture into chunks and reassembling it, against a plain copy of the
// same bytes measured in the same run. The ratio is throughput relative to the copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

#include "chunk/chunk.hpp"

namespace {

constexpr std::size_t picture_size = 2 * 1024 * 1024;

std::vector<std::uint8_t> picture() {
  std::vector<std::uint8_t> bytes(picture_size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return bytes;
}

void plain_copy(benchmark::State& state) {
  const auto source = picture();
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(source.begin(), source.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture_size));
}

void chunk_round_trip(benchmark::State& state) {
  const auto source = picture();
  ra::Reassembler reassembler;
  std::uint32_t id = 0;
  for (auto _ : state) {
    auto chunks = std::get<ra::ChunkList>(ra::encode_chunks(ra::ChunkKind::Picture, id++, source));
    for (const auto& chunk : chunks) {
      auto result = ra::push_chunk(reassembler, chunk);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture_size));
}

BENCHMARK(plain_copy);
BENCHMARK(chunk_round_trip);

// Prints the usual table, then the round trip's speed as a share of the copy's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      real_[run.run_name.function_name] = run.GetAdjustedRealTime();
      cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (real_["chunk_round_trip"] > 0 && cpu_["chunk_round_trip"] > 0) {
      std::printf(
          "chunk round trip / plain copy throughput: %.2f by real time, %.2f by CPU time "
          "(goal: at least 0.50)\n",
          real_["plain_copy"] / real_["chunk_round_trip"],
          cpu_["plain_copy"] / cpu_["chunk_round_trip"]);
    }
  }

 private:
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
