// Timings of the pair sweep, one step and whole runs, each baseline beside the
// program's own. Read the ratios from one run: the machine's speed and load
// change from run to run, the ratios much less.
//
// The sweeps run on the initial positions of a gas seeded with `bench_seed`
// (the program's own draws over the standard box). `pairs` counters are pairs
// per second; `time_per_pair` is its inverse.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "ideal_gaz.h"
#include "pair_force.h"

namespace idealgas {
namespace {

constexpr std::uint32_t bench_seed = 1;

double pair_count(std::int64_t n) { return 0.5 * static_cast<double>(n) * static_cast<double>(n - 1); }

void count_pairs(benchmark::State& state, std::int64_t n) {
  const double pairs = pair_count(n) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(pairs));
  state.counters["time_per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    coulomb_forces_with(SweepKernel::portable, r, c, f);
  });
}

BENCHMARK(BM_SweepReference)->Arg(100)->Arg(1000)->Arg(4000);
BENCHMARK(BM_SweepProgram)->Arg(100)->Arg(1000)->Arg(4000);
BENCHMARK(BM_SweepPortableKernel)->Arg(100)->Arg(1000)->Arg(4000);

// The sweep of a gas with T threads (range 1), at N = range 0. Wall-clock
// time, since the workers' CPU time is not the calling thread's.
void BM_SweepThreads(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  IdealGaz gas(bench_seed, with_particles(n));
  PairSweep sweep(static_cast<int>(n), threads);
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
    ->UseRealTime();

// One step of the standard gas, as cycle() takes it, with each sweep; and the
// same step without its sweep: the wall pass, the advance and the pressures.
void take_step(IdealGaz& gas, bool with_sweep) {
  gas.zero_step_tallies();
  if (with_sweep) gas.changeforce();
  gas.changespeedwall();
  gas.Verle();
  benchmark::DoNotOptimize(gas.step_wall_pressure());
  benchmark::DoNotOptimize(gas.step_gas_law_pressure());
}

GasParameters with_sweep(SweepChoice choice) {
  GasParameters params;
  params.sweep = choice;
  return params;
}

void BM_Step(benchmark::State& state, SweepChoice choice) {
  IdealGaz gas(bench_seed, with_sweep(choice));
  for (auto _ : state) take_step(gas, true);
  count_pairs(state, gas.particle_count());
}

void BM_StepWithoutSweep(benchmark::State& state) {
  IdealGaz gas(bench_seed);
  for (auto _ : state) take_step(gas, false);
}

BENCHMARK_CAPTURE(BM_Step, reference, SweepChoice::reference);
BENCHMARK_CAPTURE(BM_Step, program, SweepChoice::fast);
BENCHMARK(BM_StepWithoutSweep);

// The default run (100 particles, 10 blocks of 1,000 steps) with its report,
// as `idealgas --seed 1` runs it, with each sweep.
void BM_DefaultRun(benchmark::State& state, SweepChoice choice) {
  for (auto _ : state) {
    IdealGaz gas(bench_seed, with_sweep(choice));
    std::ostringstream report;
    gas.cycle(report);
    benchmark::DoNotOptimize(report.str().data());
  }
}

BENCHMARK_CAPTURE(BM_DefaultRun, reference, SweepChoice::reference)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DefaultRun, program, SweepChoice::fast)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace idealgas

BENCHMARK_MAIN();
