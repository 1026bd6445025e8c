// The cost of writing a trajectory: a default run with seed 1, plain and with
// a frame every K steps (the file committed, fsync included), side by side so
// that one run gives the ratios; and one frame alone, the part that grows with
// the number of frames.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "app/trajectory.h"
#include "core/ideal_gaz.h"

namespace {

constexpr std::uint32_t bench_seed = 1;

void BM_default_run(benchmark::State& state) {
  for (auto _ : state) {
    idealgas::IdealGaz gas(bench_seed);
    std::ostringstream report;
    benchmark::DoNotOptimize(gas.cycle(report));
  }
}
BENCHMARK(BM_default_run)->Unit(benchmark::kMillisecond);

void BM_default_run_with_trajectory(benchmark::State& state) {
  const long every = state.range(0);
  const std::string path =
      (std::filesystem::temp_directory_path() / "idealgas_trajectory_bench.xyz").string();
  long frames = 0;
  for (auto _ : state) {
    idealgas::IdealGaz gas(bench_seed);
    idealgas::TrajectoryWriter writer(path, gas, every);
    std::ostringstream report;
    benchmark::DoNotOptimize(gas.cycle(report, {}, &writer));
    writer.finish();
    frames += writer.frames_written();
  }
  std::filesystem::remove(path);
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_default_run_with_trajectory)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond);

// One frame of the default gas, formatted and handed to the file's buffer: the
// writer's whole cost per frame, apart from the final commit.
void BM_trajectory_frame(benchmark::State& state) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "idealgas_trajectory_frame_bench.xyz").string();
  idealgas::IdealGaz gas(bench_seed);
  {
    idealgas::TrajectoryWriter writer(path, gas, 1);
    long step = 0;
    for (auto _ : state) writer.after_wall_pass(++step, gas);
    state.SetItemsProcessed(state.iterations() * gas.particle_count());
  }  // not committed: the temporary file is removed
}
BENCHMARK(BM_trajectory_frame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
