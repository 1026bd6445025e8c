// The hard spheres' cost: collisions processed per second in a large gas, and
// the default run with collisions beside the same run without them. Read the
// ratio from one run (the machine's load changes from run to run, the ratio
// much less); with --benchmark_repetitions it is of the fastest repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_spheres.h"
#include "core/ideal_gaz.h"

namespace idealgas {
namespace {

constexpr std::uint32_t bench_seed = 1;

double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

// N spheres of the standard radius in a cube whose free region holds them at
// packing fraction `packing`, started as the program starts them and relaxed
// for a while (so that the timed flights see an equilibrium gas). Only the
// flight is timed: no pair force, no wall pass, no pressures.
struct LargeGas {
  IdealGaz gas;
  explicit LargeGas(int n, double packing) : gas(bench_seed, params(n, packing)) {
    WallImpulses6 ignored;
    for (int f = 0; f < 20; ++f) gas.hard_spheres->fly(gas.r, gas.v, 0.05, ignored);
  }
  static GasParameters params(int n, double packing) {
    GasParameters p;
    p.particles = n;
    p.collisions = true;
    const double s = 2 * p.radius;
    const double width = std::cbrt(n / density_at_packing(packing, s));
    p.xmax = p.ymax = p.zmax = width + s;
    return p;
  }
};

// Each iteration is a flight of 0.05 time units: some four collisions per
// sphere at N = 10,000, packing 0.1, so the flight's set-up (a prediction for
// every neighbouring pair) is a small part of it.
void BM_HardSphereCollisions(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LargeGas large(n, 0.1);
  std::int64_t collisions = 0;
  for (auto _ : state) {
    WallImpulses6 impulses;
    const FlightCounts counts =
        large.gas.hard_spheres->fly(large.gas.r, large.gas.v, 0.5, impulses);
    collisions += counts.pair_collisions;
    benchmark::DoNotOptimize(impulses);
  }
  state.SetItemsProcessed(collisions);
  state.counters["collisions_per_sphere"] =
      static_cast<double>(collisions) / n / static_cast<double>(state.iterations());
}

BENCHMARK(BM_HardSphereCollisions)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The two partner searches side by side, flights of one time unit (one
// step), at the default run's density and speed in the default box stretched
// along z to hold N spheres (0), and at packing 0.1 in a cube (1): where the
// grid starts to pay for its crossings (HardSphereFlight::most_span_partners).
void BM_PartnerSearch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool dense = state.range(1) == 1;
  const auto search = state.range(2) == 0 ? PartnerSearch::cell_grid : PartnerSearch::spans;
  GasParameters p = dense ? LargeGas::params(n, 0.1) : GasParameters{};
  p.particles = n;
  p.collisions = true;
  if (!dense) p.zmax = 100.0 * n / 100;
  IdealGaz gas(bench_seed, p);
  HardSphereFlight flight(n, {p.xmax, p.ymax, p.zmax}, p.radius, m, search);
  WallImpulses6 impulses;
  for (int f = 0; f < 5; ++f) flight.fly(gas.r, gas.v, 1, impulses);  // towards equilibrium
  for (auto _ : state) {
    flight.fly(gas.r, gas.v, 1, impulses);
    benchmark::DoNotOptimize(impulses);
  }
  state.SetItemsProcessed(state.iterations() * n);  // sphere-steps
}

BENCHMARK(BM_PartnerSearch)
    ->ArgNames({"N", "dense", "grid0_spans1"})
    ->ArgsProduct({{50, 100, 200, 400, 800}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", fastest);

// The default run (100 particles, 10 blocks of 1,000 steps, with its report)
// without collisions, as `idealgas --seed 1` runs it, and with them.
void BM_DefaultRun(benchmark::State& state, bool collisions) {
  GasParameters params;
  params.collisions = collisions;
  for (auto _ : state) {
    IdealGaz gas(bench_seed, params);
    std::ostringstream report;
    gas.cycle(report);
    benchmark::DoNotOptimize(report.str().data());
  }
}

BENCHMARK_CAPTURE(BM_DefaultRun, without_collisions, false)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(BM_DefaultRun, with_collisions, true)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// The console report, then the two figures: collisions per second, and the
// cost of collisions in the default run as a ratio.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.error_occurred || (run.run_type == Run::RT_Aggregate && !fastest)) continue;
      const std::string name = run.run_name.str();
      if (fastest || !seconds_.contains(name)) {
        seconds_[name] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto rate = run.counters.find("items_per_second");
        if (rate != run.counters.end() && !fastest) rates_[name] = rate->second;
      }
    }
  }

  void Finalize() override {
    say("\nSummary (fastest of --benchmark_repetitions):\n");
    if (rates_.contains("BM_HardSphereCollisions/10000"))
      say("  N = 10,000 at packing 0.1: %.3g collisions per second\n",
          rates_.at("BM_HardSphereCollisions/10000"));
    const std::string without = "BM_DefaultRun/without_collisions";
    const std::string with = "BM_DefaultRun/with_collisions";
    if (seconds_.contains(without) && seconds_.contains(with))
      say("  default run: %.1f ms without collisions, %.1f ms with them, ratio %.2f\n",
          1e3 * seconds_.at(without), 1e3 * seconds_.at(with),
          seconds_.at(with) / seconds_.at(without));
  }

 private:
  template <typename... Values>
  void say(const char* format, Values... values) const {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    GetOutputStream() << line;
  }

  std::map<std::string, double> seconds_, rates_;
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
