// Checks the hard spheres' verdict against the scatter of many runs: for seeds
// FIRST ... FIRST + COUNT - 1, each run's z = (Z - EOS) / SE (the summary's
// "standard errors from it", signed), its verdict, and the same against an
// equation of state `off` too high in Z (the power to see it); then the runs
// grouped into ensembles of `ensemble` (the --runs verdict).
//   calibrate_hard_spheres COUNT FIRST [particles N] [box X Y Z] [radius R]
//       [speed V] [blocks B] [steps S] [ensemble M] [off F] [threads K] [series 1]
// Calibrated: sd(z) near 1, |mean| near 0, at most 5% "does not agree"; with
// `off` 0.005, at least 90% "does not agree". `series 1` prints, per run, the
// layout the verdict chose (relaxation, blocks, autocorrelation window).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/hard_sphere_verdict.h"
#include "core/hard_sphere_watch.h"
#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/output_helpers.h"

using namespace idealgas;

namespace {

struct Outcome {
  HardSphereResults hs;
  MeanAndError off;  // Z - scaled EOS, the same blocks
  bool applicable;
};

Outcome run_one(std::uint32_t seed, const GasParameters& gas, const RunParameters& run,
                double off) {
  IdealGaz box(seed, gas);
  HardSphereWatch watch(box, run);
  RunObserver* observer = &watch;
  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  box.cycle(discard, run, observer);
  Outcome o{watch.results(), {}, false};
  o.applicable = o.hs.verdict.judged && o.hs.measured_theory.applicable;
  if (o.applicable)
    o.off = difference_against(o.hs.series, o.hs.verdict, 2 * gas.radius, 1 + off / 1);
  return o;
}

struct Tally {
  std::vector<double> z;
  int disagree = 0, judged = 0;
  void add(double pull) {
    z.push_back(pull);
    ++judged;
    disagree += !(std::abs(pull) <= agreement_sigmas);
  }
  void print(const char* what) const {
    double mean = 0, squares = 0;
    for (double x : z) mean += x;
    mean /= z.size();
    for (double x : z) squares += (x - mean) * (x - mean);
    std::printf("%-28s n %4d  mean(z) %+.3f  sd(z) %.3f  does not agree %5.1f%%\n", what, judged,
                mean, std::sqrt(squares / (z.size() - 1)), 100.0 * disagree / judged);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: calibrate_hard_spheres COUNT FIRST [name value]...\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const long first = std::atol(argv[2]);
  GasParameters gas;
  gas.collisions = true;
  RunParameters run;
  int threads = 4, ensemble = 8;
  double off = 0.005;
  bool series = false;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (name == "particles")
      gas.particles = static_cast<int>(value);
    else if (name == "radius")
      gas.radius = value;
    else if (name == "speed")
      gas.speed = value;
    else if (name == "blocks")
      run.blocks = static_cast<int>(value);
    else if (name == "steps")
      run.steps_per_block = static_cast<int>(value);
    else if (name == "ensemble")
      ensemble = static_cast<int>(value);
    else if (name == "off")
      off = value;
    else if (name == "threads")
      threads = static_cast<int>(value);
    else if (name == "series")
      series = value != 0;
    else if (name == "box" && i + 3 < argc) {
      gas.xmax = value, gas.ymax = std::atof(argv[i + 2]), gas.zmax = std::atof(argv[i + 3]);
      i += 2;
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  std::vector<Outcome> outcomes(count);
  std::atomic<long> next{0};
  auto worker = [&] {
    for (long i = next++; i < count; i = next++)
      outcomes[i] = run_one(static_cast<std::uint32_t>(first + i), gas, run, off);
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  }
  Tally single, power;
  double packing = 0, z = 0, expected = 0, cs = 0;
  int applicable = 0;
  std::vector<RunZ> runs;
  for (long i = 0; i < count; ++i) {
    const Outcome& o = outcomes[i];
    const ZVerdictFigures& v = o.hs.verdict;
    if (series)
      std::printf("seed %ld  relaxation %ld  blocks %d x %ld  window %ld  tau %.3f  z %+.3f\n",
                  first + i, v.relaxation, v.blocks, v.block_steps, v.correlation.window,
                  v.correlation.tau, v.difference.mean / v.difference.error);
    if (!o.applicable) continue;
    ++applicable;
    single.add(v.difference.mean / v.difference.error);
    power.add(o.off.mean / o.off.error);
    z += v.z.mean, expected += v.expected_z;
    cs += o.hs.measured_theory.carnahan_starling_z;
    runs.push_back({v.difference.mean, v.difference.error, v.blocks});
  }
  if (series) {
    // The profile over the runs, in quarter diameters, over the runs' mean
    // inner density: how flat it is near the inner region's margin.
    std::vector<double> profile;
    double inner = 0;
    for (const Outcome& o : outcomes) {
      const auto& d = o.hs.profile.density;
      profile.resize(d.size(), 0.0);
      for (std::size_t k = 0; k < d.size(); ++k) profile[k] += d[k] / count;
      inner += o.hs.inner_density.mean / count;
    }
    std::printf("profile / inner density, quarter diameters from 1.5:");
    for (double from = 1.5; from < 6; from += 0.25) {
      double sum = 0;
      int bins = 0;
      for (std::size_t k = 0; k < profile.size(); ++k) {
        const double d = (k + 0.5) * profile_bin_diameters;
        if (d >= from && d < from + 0.25) sum += profile[k], ++bins;
      }
      if (bins) std::printf(" %.2f:%+.3f%%", from, 100 * (sum / bins / inner - 1));
    }
    std::printf("\n");
    // The relaxation: each stretch of 10 steps' Z - EOS, averaged over the runs,
    // against the runs' mean over their second halves.
    const long steps = static_cast<long>(run.blocks) * run.steps_per_block;
    double late = 0;
    std::vector<double> early(std::min(40L, steps / 10), 0.0);
    for (const Outcome& o : outcomes) {
      const BulkSeries& s = o.hs.series;
      const auto stretch = [&](long from, long to) {
        double p = 0, n = 0;
        for (long t = from; t < to; ++t) p += s.pressure_over_kT[t], n += s.density[t];
        return p / n - hard_sphere_z(packing_fraction(n / (to - from), 2 * gas.radius));
      };
      late += stretch(steps / 2, steps) / count;
      for (std::size_t k = 0; k < early.size(); ++k)
        early[k] += stretch(10 * k, 10 * k + 10) / count;
    }
    std::printf("Z - EOS over the second halves %+.5f; by 10 steps from the start:", late);
    for (double e : early) std::printf(" %+.4f", e - late);
    std::printf("\n");
  }
  for (const Outcome& o : outcomes) packing += o.hs.measured_theory.packing / count;
  std::printf("runs %ld, judged %d: bulk packing %.4f  Z %.5f  %s %.5f  Carnahan-Starling %.5f\n",
              count, applicable, packing, z / applicable, equation_of_state_name,
              expected / applicable, cs / applicable);
  single.print("single runs");
  Tally pooled;
  for (std::size_t g = 0; g + ensemble <= runs.size(); g += ensemble) {
    const PooledZ p = pool_runs(std::span(runs).subspan(g, ensemble));
    pooled.add(p.difference / p.error);
  }
  if (pooled.judged > 1) {
    char what[64];
    std::snprintf(what, sizeof what, "ensembles of %d", ensemble);
    pooled.print(what);
  }
  char what[64];
  std::snprintf(what, sizeof what, "against EOS %+.2g%% in Z", 100 * off);
  power.print(what);
}
