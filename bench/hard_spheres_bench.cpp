// The hard spheres' cost: collisions processed per second in a large settled
// gas (N = 1,000 to 100,000 at packings 0.1 and 0.3, and a million with
// --million), and the default run with collisions beside the same run without
// them. Read ratios from one run (the machine's load changes from run to run,
// the ratio much less), pinned to one core (taskset -c), with
// --benchmark_repetitions: the summary gives the median and the fastest
// repetition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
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
// packing fraction `packing`, started as the program starts them, then
// settled: the centre of mass brought to rest (every velocity component
// starts positive, so the whole gas would otherwise stream towards a corner
// and back for as long as the walls take to stop it, and the rate would depend
// on how long the benchmark had run), and relaxed for five mean free times
// (Enskog's), so that the timed flights see a gas at equilibrium. Only the
// flight is timed: no pair force, no wall pass, no pressures.
struct LargeGas {
  static constexpr double settling_mean_free_times = 5;
  IdealGaz gas;
  explicit LargeGas(int n, double packing) : gas(bench_seed, params(n, packing)) {
    bring_to_rest(gas.v.x), bring_to_rest(gas.v.y), bring_to_rest(gas.v.z);
    double v2 = 0;
    for (int i = 0; i < n; ++i)
      v2 += gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i];
    const double s = 2 * gas.R;
    const double rate = enskog_collision_rate(density_at_packing(packing, s), s, v2 / n / 3);
    WallImpulses6 ignored;
    gas.hard_spheres->fly(gas.r, gas.v, settling_mean_free_times / rate, ignored);
  }
  static void bring_to_rest(std::vector<double>& v) {
    double mean = 0;
    for (double u : v) mean += u;
    mean /= static_cast<double>(v.size());
    for (double& u : v) u -= mean;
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

// Each iteration is one step's flight, one time unit: at the standard speed
// some 2.6 collisions per sphere at packing 0.1 and 11 at 0.3. The rate
// counter is inverted, seconds per collision, so that the aggregates carry it
// and their minimum is the fastest repetition's.
void time_flights(benchmark::State& state, int n, double packing) {
  LargeGas large(n, packing);
  std::int64_t collisions = 0, crossings = 0;
  for (auto _ : state) {
    WallImpulses6 impulses;
    const FlightCounts counts = large.gas.hard_spheres->fly(large.gas.r, large.gas.v, 1, impulses);
    collisions += counts.pair_collisions;
    crossings += counts.cell_crossings;
    benchmark::DoNotOptimize(impulses);
  }
  state.counters["crossings_per_collision"] =
      static_cast<double>(crossings) / static_cast<double>(std::max<std::int64_t>(collisions, 1));
  state.counters["seconds_per_collision"] = benchmark::Counter(
      static_cast<double>(collisions), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["collisions_per_sphere"] =
      static_cast<double>(collisions) / n / static_cast<double>(state.iterations());
}

void BM_HardSphereCollisions(benchmark::State& state) {
  time_flights(state, static_cast<int>(state.range(0)), static_cast<double>(state.range(1)) / 100);
}

BENCHMARK(BM_HardSphereCollisions)
    ->ArgNames({"N", "packing_percent"})
    ->ArgsProduct({{1000, 10000, 100000}, {10, 30}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

// A million spheres at packing 0.1, registered by main with --million.
void BM_HardSphereMillion(benchmark::State& state) { time_flights(state, 1000000, 0.1); }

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

// The console report, then the figures: collisions per second at each size
// and packing, and the cost of collisions in the default run as a ratio, each
// as the median and the fastest of --benchmark_repetitions (or of the one run
// without them), also under --benchmark_report_aggregates_only.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "min" && run.aggregate_name != "median") continue;
      Figures& f = figures_[run.run_name.str()];
      const auto per_collision = run.counters.find("seconds_per_collision");
      const double value =
          per_collision != run.counters.end()
              ? per_collision->second.value
              : run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (!aggregate) {
        f.single.push_back(value);
      } else if (run.aggregate_name == "min") {
        f.fastest = value;
      } else {
        f.median = value;
      }
      f.per_collision = per_collision != run.counters.end();
    }
  }

  void Finalize() override {
    say("\nSummary (median and fastest of the repetitions):\n");
    for (auto& [name, f] : figures_) {
      if (!f.per_collision) continue;
      f.settle();
      say("  %-52s %.4g collisions per second (fastest %.4g), %.1f ns per collision\n",
          name.c_str(), 1 / f.median, 1 / f.fastest, 1e9 * f.median);
    }
    const std::string without = "BM_DefaultRun/without_collisions";
    const std::string with = "BM_DefaultRun/with_collisions";
    if (figures_.contains(without) && figures_.contains(with)) {
      Figures &a = figures_.at(without), &b = figures_.at(with);
      a.settle(), b.settle();
      say("  default run: %.1f ms without collisions, %.1f ms with them, ratio %.2f (fastest %.2f)\n",
          1e3 * a.median, 1e3 * b.median, b.median / a.median, b.fastest / a.fastest);
    }
  }

 private:
  // Seconds: per collision for the flights, per run for the default runs.
  struct Figures {
    std::vector<double> single;  // repetitions, when the aggregates are not all that came
    double median = 0, fastest = 0;
    bool per_collision = false;
    void settle() {
      if (single.empty() || (median > 0 && fastest > 0)) return;
      std::sort(single.begin(), single.end());
      fastest = single.front();
      const std::size_t half = single.size() / 2;
      median = single.size() % 2 ? single[half] : (single[half - 1] + single[half]) / 2;
    }
  };

  template <typename... Values>
  void say(const char* format, Values... values) const {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    GetOutputStream() << line;
  }

  std::map<std::string, Figures> figures_;
};

}  // namespace
}  // namespace idealgas

// --million adds N = 1,000,000 at packing 0.1 (its set-up alone takes a while).
int main(int argc, char** argv) {
  bool million = false;
  int kept = 0;
  for (int a = 0; a < argc; ++a) {
    if (a > 0 && std::string_view(argv[a]) == "--million") {
      million = true;
      continue;
    }
    argv[kept++] = argv[a];
  }
  argc = kept;
  if (million)
    benchmark::RegisterBenchmark("BM_HardSphereCollisions/N:1000000/packing_percent:10",
                                 idealgas::BM_HardSphereMillion)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", idealgas::fastest);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  idealgas::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
