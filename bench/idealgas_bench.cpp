// Timings of the pair sweep, one step and whole runs, each baseline beside the
// program's own, and at the end the ratios between them. Read ratios from one
// run: the machine's speed and load change from run to run, the ratios much
// less. With --benchmark_repetitions the ratios are of the fastest
// repetitions: another program's load only ever adds time.
//
// The sweeps run on the initial positions of a gas seeded with `bench_seed`
// (the program's own draws over the standard box). items_per_second counts
// pairs; time_per_pair is its inverse.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/pair_force.h"

namespace idealgas {
namespace {

constexpr std::uint32_t bench_seed = 1;

double pair_count(std::int64_t n) {
  return 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
}

void count_pairs(benchmark::State& state, std::int64_t n) {
  const double pairs = pair_count(n) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(pairs));
  state.counters["time_per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// With --benchmark_repetitions, every case reports its fastest repetition as
// "min" beside the mean and the median. (Its items_per_second is the lowest
// of the repetitions' rates, not the fastest one's; read time_per_pair.)
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

// A gas of n particles, for its initial positions and its force arrays.
GasParameters with_particles(std::int64_t n) {
  GasParameters params;
  params.particles = static_cast<int>(n);
  return params;
}

template <typename Sweep>
void time_sweep(benchmark::State& state, Sweep sweep) {
  const std::int64_t n = state.range(0);
  IdealGaz gas(bench_seed, with_particles(n));
  const Positions r{gas.r.x, gas.r.y, gas.r.z};
  const Forces f{gas.F1x, gas.F1y, gas.F1z};
  for (auto _ : state) {
    benchmark::DoNotOptimize(gas.r.x.data());
    sweep(r, coupling, f);
    benchmark::DoNotOptimize(gas.F1x.data());
    benchmark::ClobberMemory();
  }
  count_pairs(state, n);
}

void BM_SweepReference(benchmark::State& state) { time_sweep(state, coulomb_forces_reference); }

void BM_SweepProgram(benchmark::State& state) { time_sweep(state, coulomb_forces); }

// The fast sweep's fallback for CPUs without AVX2 and FMA, on this one.
void BM_SweepPortableKernel(benchmark::State& state) {
  time_sweep(state, [](Positions r, double c, Forces f) {
    coulomb_forces_with(PairKernel::portable, r, c, f);
  });
}

BENCHMARK(BM_SweepReference)->Arg(100)->Arg(1000)->Arg(4000)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SweepProgram)->Arg(100)->Arg(1000)->Arg(4000)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SweepPortableKernel)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->ComputeStatistics("min", fastest);

// The sweep of a gas with T threads (range 1), at N = range 0. Wall-clock
// time, since the workers' CPU time is not the calling thread's.
void BM_SweepThreads(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  IdealGaz gas(bench_seed, with_particles(n));
  PairForces sweep(static_cast<int>(n), threads);
  for (auto _ : state) {
    benchmark::DoNotOptimize(gas.r.x.data());
    sweep.compute({gas.r.x, gas.r.y, gas.r.z}, coupling, {gas.F1x, gas.F1y, gas.F1z});
    benchmark::DoNotOptimize(gas.F1x.data());
    benchmark::ClobberMemory();
  }
  count_pairs(state, n);
}

BENCHMARK(BM_SweepThreads)
    ->ArgNames({"N", "T"})
    ->ArgsProduct({{2000}, {1, 2, 4, 8, 14}})
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

// One step of the standard gas, the run's own step(), with each sweep; and the
// parts of it outside the sweep: the wall pass, the advance and the pressures.
void take_step(IdealGaz& gas) { benchmark::DoNotOptimize(gas.step()); }

void take_step_without_pair_forces(IdealGaz& gas) {
  gas.zero_step_tallies();
  gas.changespeedwall();
  gas.Verle();
  benchmark::DoNotOptimize(gas.step_wall_pressure());
  benchmark::DoNotOptimize(gas.step_gas_law_pressure());
}

GasParameters with_pair_loop(PairLoop choice) {
  GasParameters params;
  params.pair_loop = choice;
  return params;
}

void BM_Step(benchmark::State& state, PairLoop choice) {
  IdealGaz gas(bench_seed, with_pair_loop(choice));
  for (auto _ : state) take_step(gas);
  count_pairs(state, gas.particle_count());
}

void BM_StepWithoutPairForces(benchmark::State& state) {
  IdealGaz gas(bench_seed);
  for (auto _ : state) take_step_without_pair_forces(gas);
}

BENCHMARK_CAPTURE(BM_Step, reference, PairLoop::reference)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_Step, program, PairLoop::fast)->ComputeStatistics("min", fastest);
BENCHMARK(BM_StepWithoutPairForces)->ComputeStatistics("min", fastest);

// The two passes outside the sweep on their own, on a gas in its steady state.
void BM_WallPass(benchmark::State& state) {
  IdealGaz gas(bench_seed);
  for (auto _ : state) {
    gas.zero_step_tallies();
    gas.changespeedwall();
    gas.Verle();  // keeps the particles moving as in a run
    benchmark::DoNotOptimize(gas.px1);
  }
}

void BM_Advance(benchmark::State& state) {
  IdealGaz gas(bench_seed);
  for (auto _ : state) {
    gas.zero_step_tallies();
    gas.Verle();
    benchmark::DoNotOptimize(gas.Ek);
  }
}

BENCHMARK(BM_WallPass)->ComputeStatistics("min", fastest);
BENCHMARK(BM_Advance)->ComputeStatistics("min", fastest);

// The default run (100 particles, 10 blocks of 1,000 steps) with its report,
// as `idealgas --seed 1` runs it, with each sweep.
void BM_DefaultRun(benchmark::State& state, PairLoop choice) {
  for (auto _ : state) {
    IdealGaz gas(bench_seed, with_pair_loop(choice));
    std::ostringstream report;
    gas.cycle(report);
    benchmark::DoNotOptimize(report.str().data());
  }
}

BENCHMARK_CAPTURE(BM_DefaultRun, reference, PairLoop::reference)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_DefaultRun, program, PairLoop::fast)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The console report, then a summary of the ratios between the cases above
// (those that ran), from real times per iteration.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_None) {}

  bool ReportContext(const Context& context) override {
    clock_ = context.cpu_info.cycles_per_second;
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !fastest)) continue;
      const std::string name = run.run_name.str();
      if (fastest || !seconds_.contains(name))
        seconds_[name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }

  void Finalize() override {
    say("\nSummary (fastest of --benchmark_repetitions; cycles at %.0f MHz):\n", clock_ / 1e6);
    for (int n : {100, 1000, 4000}) sweep_line(n);
    if (has("BM_Step/reference") && has("BM_Step/program"))
      say("  step: reference %.2f us, program %.2f us, ratio %.2f\n", 1e6 * at("BM_Step/reference"),
          1e6 * at("BM_Step/program"), at("BM_Step/reference") / at("BM_Step/program"));
    if (has("BM_StepWithoutPairForces") && has("BM_Step/program"))
      say("  outside the sweep: %.2f us of the program's step, %.1f%%\n",
          1e6 * at("BM_StepWithoutPairForces"),
          100 * at("BM_StepWithoutPairForces") / at("BM_Step/program"));
    if (has("BM_DefaultRun/reference") && has("BM_DefaultRun/program"))
      say("  default run: reference %.1f ms, program %.1f ms, program / reference %.3f\n",
          1e3 * at("BM_DefaultRun/reference"), 1e3 * at("BM_DefaultRun/program"),
          at("BM_DefaultRun/program") / at("BM_DefaultRun/reference"));
    const std::string one = threads_case(1);
    for (int t : {2, 4, 8, 14}) {
      if (!has(one) || !has(threads_case(t))) continue;
      const double speed_up = at(one) / at(threads_case(t));
      say("  N = 2000 on %2d threads: speed-up %.2f = %.2f T\n", t, speed_up, speed_up / t);
    }
  }

 private:
  // printf to the reporter's stream, after the console report.
  template <typename... Values>
  void say(const char* format, Values... values) const {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    GetOutputStream() << line;
  }

  static std::string threads_case(int t) {
    return "BM_SweepThreads/N:2000/T:" + std::to_string(t) + "/real_time";
  }
  bool has(const std::string& name) const { return seconds_.contains(name); }
  double at(const std::string& name) const { return seconds_.at(name); }

  void sweep_line(int n) const {
    const std::string reference = "BM_SweepReference/" + std::to_string(n);
    const std::string program = "BM_SweepProgram/" + std::to_string(n);
    if (!has(reference) || !has(program)) return;
    const double pairs = pair_count(n);
    const double reference_time = at(reference) / pairs, program_time = at(program) / pairs;
    say("  sweep N = %4d, per pair: reference %.3f ns = %.2f cycles, program %.3f ns = "
        "%.2f cycles; ratio %.2f\n",
        n, 1e9 * reference_time, clock_ * reference_time, 1e9 * program_time, clock_ * program_time,
        reference_time / program_time);
  }

  double clock_ = 0;                       // cycles per second, as the header prints it
  std::map<std::string, double> seconds_;  // real time per iteration of each case that ran
};

}  // namespace
}  // namespace idealgas

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  idealgas::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
