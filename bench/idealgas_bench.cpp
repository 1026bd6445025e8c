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
#include <chrono>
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

// Each kernel on its own: the portable fallback for CPUs without AVX2 and
// FMA, the exact and split AVX2 kernels, and the exact and split AVX-512 ones.
void BM_SweepKernel(benchmark::State& state, PairKernel kernel) {
  if (!kernel_available(kernel)) return state.SkipWithError("this CPU cannot run the kernel");
  time_sweep(state,
             [kernel](Positions r, double c, Forces f) { coulomb_forces_with(kernel, r, c, f); });
}

BENCHMARK(BM_SweepReference)->Arg(100)->Arg(1000)->Arg(4000)->ComputeStatistics("min", fastest);
BENCHMARK(BM_SweepProgram)->Arg(100)->Arg(1000)->Arg(4000)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_SweepKernel, portable, PairKernel::portable)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_SweepKernel, avx2, PairKernel::avx2)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_SweepKernel, avx2_split, PairKernel::avx2_split)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_SweepKernel, avx512, PairKernel::avx512)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_SweepKernel, avx512_split, PairKernel::avx512_split)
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
  PairForces sweep(static_cast<int>(n), {.threads = threads});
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
    ->ArgsProduct({{2000, 8000}, {1, 2, 4, 8, 14}})
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);
// Large N, tiled (pair_tiles.h): a second or more a sweep on one thread.
BENCHMARK(BM_SweepThreads)
    ->ArgNames({"N", "T"})
    ->ArgsProduct({{100000}, {1, 14}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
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

void BM_Step(benchmark::State& state, PairLoop choice) {
  IdealGaz gas(bench_seed, {}, {.loop = choice});
  for (auto _ : state) take_step(gas);
  count_pairs(state, gas.particle_count());
}

void BM_StepWithoutPairForces(benchmark::State& state) {
  IdealGaz gas(bench_seed);
  for (auto _ : state) take_step_without_pair_forces(gas);
}

// Whole steps of a gas of N = range 0 on T = range 1 threads, as a run takes
// them: the sweep, the wall pass and the advance, all shared by the team.
void BM_StepThreads(benchmark::State& state) {
  IdealGaz gas(bench_seed, with_particles(state.range(0)),
               {.threads = static_cast<int>(state.range(1))});
  for (auto _ : state) take_step(gas);
  count_pairs(state, gas.particle_count());
}

BENCHMARK(BM_StepThreads)
    ->ArgNames({"N", "T"})
    ->ArgsProduct({{2000}, {1, 2, 4, 8, 14}})
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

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
    IdealGaz gas(bench_seed, {}, {.loop = choice});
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

// The core's clock, from a chain of dependent integer adds: each waits one
// cycle for the one before, whatever the CPU's width, so adds per second are
// cycles per second. The library's cycles_per_second reads the time-stamp
// counter's fixed rate, which is not the clock the core runs at under load.
// The fastest of a few tries of some milliseconds each: another program's
// load only ever slows a try down. 0 where the chain is not written (not
// x86-64).
double measured_core_clock() {
#if defined(__x86_64__)
  constexpr long adds_per_turn = 100, turns = 100'000;
  double best = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    long chain = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long turn = 0; turn < turns; ++turn)
      asm volatile(".rept 100\n\tadd $1, %0\n\t.endr" : "+r"(chain));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::max(best, adds_per_turn * turns / elapsed.count());
  }
  return best;
#else
  return 0;
#endif
}

// The console report, then a summary of the ratios between the cases above
// (those that ran), from real times per iteration.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_None) {}

  bool ReportContext(const Context& context) override {
    clock_before_ = measured_core_clock();
    library_clock_ = context.cpu_info.cycles_per_second;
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
    const double clock_after = measured_core_clock();
    clock_ = clock_before_ > 0 ? 0.5 * (clock_before_ + clock_after) : library_clock_;
    say("\nSummary (fastest of --benchmark_repetitions)\n");
    if (clock_before_ > 0)
      say("  cycles at the core clock %.0f MHz, from dependent adds (%.0f MHz before the cases, "
          "%.0f "
          "after; the library's cycles_per_second reads %.0f MHz)\n",
          clock_ / 1e6, clock_before_ / 1e6, clock_after / 1e6, library_clock_ / 1e6);
    else
      say("  cycles at the library's cycles_per_second, %.0f MHz\n", clock_ / 1e6);
    const KernelChoice& choice = measured_kernel_choice();
    say("  the program's kernel: %s, %s\n", std::string(pair_kernel_name(choice.kernel)).c_str(),
        choice.why(true).c_str());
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
    for (const char* what : {"BM_SweepThreads", "BM_StepThreads"})
      for (int n : {2000, 8000, 100000}) {
        const std::string one = threads_case(what, n, 1);
        for (int t : {2, 4, 8, 14}) {
          if (!has(one) || !has(threads_case(what, n, t))) continue;
          const double speed_up = at(one) / at(threads_case(what, n, t));
          say("  %s N = %d on %2d threads: speed-up %.2f = %.2f T\n",
              std::string(what) == "BM_SweepThreads" ? "sweep" : "whole step", n, t, speed_up,
              speed_up / t);
        }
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

  static std::string threads_case(const char* what, int n, int t) {
    return std::string(what) + "/N:" + std::to_string(n) + "/T:" + std::to_string(t) +
           (n == 100000 ? "/iterations:1" : "") + "/real_time";
  }
  bool has(const std::string& name) const { return seconds_.contains(name); }
  double at(const std::string& name) const { return seconds_.at(name); }

  // Per pair at N = n, in ns and cycles: the reference loop, the program's
  // sweep and each AVX2 kernel that ran, and how much faster the split kernel
  // is than the exact one.
  void sweep_line(int n) const {
    const auto at_n = [n](const char* name) { return std::string(name) + std::to_string(n); };
    const std::pair<const char*, std::string> cases[] = {
        {"reference", at_n("BM_SweepReference/")},
        {"program", at_n("BM_SweepProgram/")},
        {"exact avx2", at_n("BM_SweepKernel/avx2/")},
        {"split avx2", at_n("BM_SweepKernel/avx2_split/")},
        {"exact avx512", at_n("BM_SweepKernel/avx512/")},
        {"split avx512", at_n("BM_SweepKernel/avx512_split/")}};
    if (std::none_of(std::begin(cases), std::end(cases),
                     [this](const auto& c) { return has(c.second); }))
      return;
    say("  sweep N = %d, per pair:", n);
    const double pairs = pair_count(n);
    for (const auto& [label, name] : cases)
      if (has(name))
        say(" %s %.3f ns = %.2f cycles;", label, 1e9 * at(name) / pairs, clock_ * at(name) / pairs);
    const std::string& exact = cases[2].second;
    const std::string& split = cases[3].second;
    if (has(exact) && has(split)) say(" exact / split %.3f", at(exact) / at(split));
    say("\n");
  }

  double library_clock_ = 0;               // cycles per second, as the header prints it
  double clock_before_ = 0;                // the core's, measured before the cases
  double clock_ = 0;                       // the one the summary counts cycles in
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
