// The hard spheres' verdict from a run's series: its blocks follow the
// measured autocorrelation, the relaxation is left out, the error of Z - EOS
// is what synthetic series with a known answer scatter by, and runs pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_verdict.h"
#include "core/hard_sphere_watch.h"
#include "core/observers.h"

namespace idealgas {
namespace {

constexpr double diameter = 1;

// Z = P / (n k T) at packing 0.25, the density in the middle and the pressure
// on the walls both noisy, each an AR(1) process with coefficient `memory` (0:
// white), the pressure partly following the density; the bulk is at n0, so
// the true Z - EOS is 0 (but for the curvature of P / n over a block, some
// 1e-5 here).
BulkSeries synthetic(std::mt19937& gen, long steps, double memory, double offset_steps = 0) {
  std::normal_distribution<double> normal(0, 1);
  const double n0 = density_at_packing(0.25, diameter);
  BulkSeries s;
  double dn = 0, dp = 0;
  const double scale = std::sqrt(1 - memory * memory);  // keeps the variance as memory grows
  for (long t = 0; t < steps; ++t) {
    dn = memory * dn + scale * 0.03 * normal(gen);
    dp = memory * dp + scale * 0.05 * normal(gen);
    const double n = n0 * (1 + dn);
    double p = n0 * hard_sphere_z(packing_fraction(n0, diameter)) * (1 + dp + 0.5 * dn);
    if (t < offset_steps) p *= 1.5;  // a start far from equilibrium
    s.density.push_back(n);
    s.pressure_over_kT.push_back(p);
  }
  return s;
}

struct Pulls {
  double mean, sd;
};

Pulls pulls_over(int series, long steps, double memory, unsigned seed) {
  std::mt19937 gen(seed);
  double sum = 0, squares = 0;
  for (int i = 0; i < series; ++i) {
    const ZVerdictFigures v = judge_bulk_series(synthetic(gen, steps, memory), diameter, 0);
    EXPECT_TRUE(v.judged);
    const double z = v.difference.mean / v.difference.error;
    sum += z, squares += z * z;
  }
  const double mean = sum / series;
  return {mean, std::sqrt((squares - series * mean * mean) / (series - 1))};
}

// Independent steps and steps correlated over some 19 steps (tau = 9.5): the
// blocks grow with the window, and the pulls of Z - EOS have sd near 1 both
// ways (Student's t with 19 degrees of freedom: 1.056).
TEST(HardSphereVerdict, BlocksFollowTheAutocorrelationAndTheErrorIsTrue) {
  std::mt19937 gen(3);
  const ZVerdictFigures white = judge_bulk_series(synthetic(gen, 4000, 0), diameter, 0);
  const ZVerdictFigures slow = judge_bulk_series(synthetic(gen, 4000, 0.9), diameter, 0);
  EXPECT_LT(white.correlation.window, 8);
  EXPECT_NEAR(white.correlation.tau, 0.5, 0.1);
  EXPECT_NEAR(slow.correlation.tau, 9.5, 3);
  EXPECT_GE(slow.block_steps, block_over_window * slow.correlation.window);
  EXPECT_EQ(white.blocks, judged_blocks);

  for (const double memory : {0.0, 0.9}) {
    SCOPED_TRACE("memory " + std::to_string(memory));
    const Pulls p = pulls_over(300, 4000, memory, 11);
    EXPECT_NEAR(p.sd, 1.056, 0.12);
    EXPECT_LT(std::abs(p.mean), 0.2);
  }
}

// A start far from equilibrium (P 50% high for 100 steps) is left out when
// the least relaxation covers it, and shows when it does not (the relaxation
// is then 4 of the shortest blocks, 2 windows each: some 30 steps).
TEST(HardSphereVerdict, TheRelaxationIsLeftOut) {
  std::mt19937 gen(5);
  const BulkSeries s = synthetic(gen, 2000, 0, 100);
  const ZVerdictFigures left_out = judge_bulk_series(s, diameter, 100);
  EXPECT_GE(left_out.relaxation, 100);
  EXPECT_LT(std::abs(left_out.difference.mean / left_out.difference.error), 4);
  EXPECT_EQ(left_out.block_steps * left_out.blocks + left_out.relaxation, 2000);
  const ZVerdictFigures kept = judge_bulk_series(s, diameter, 0);
  EXPECT_LT(kept.relaxation, 100);
  EXPECT_GE(kept.relaxation, relaxation_blocks * block_over_window * kept.correlation.window);
  EXPECT_GT(kept.difference.mean, 5 * left_out.difference.error);
}

TEST(HardSphereVerdict, ARunTooShortForTheBlocksIsNotJudged) {
  std::mt19937 gen(7);
  EXPECT_FALSE(judge_bulk_series(synthetic(gen, 30, 0), diameter, 0).judged);
  EXPECT_FALSE(judge_bulk_series(synthetic(gen, 500, 0.98), diameter, 0).judged);
  EXPECT_FALSE(judge_bulk_series(synthetic(gen, 2000, 0), diameter, 1990).judged);
}

// Two runs of 20 blocks: Z - EOS 0.1 and 0.3, block errors 0.05 each. The
// scatter's variance of one run, 0.02 (1 degree of freedom), pools with the
// blocks' 0.0025 (19 each): (0.02 + 38 x 0.0025) / 39, over 2 runs.
TEST(HardSphereVerdict, RunsPoolTheirScatterWithTheirBlocks) {
  const std::vector<RunZ> runs{{0.1, 0.05, 20}, {0.3, 0.05, 20}};
  const PooledZ p = pool_runs(runs);
  EXPECT_EQ(p.runs, 2);
  EXPECT_DOUBLE_EQ(p.difference, 0.2);
  EXPECT_NEAR(p.scatter_error, 0.1, 1e-15);
  EXPECT_NEAR(p.blocks_error, std::sqrt(2 * 0.0025) / 2, 1e-15);
  EXPECT_NEAR(p.error, std::sqrt((0.02 + 38 * 0.0025) / 39 / 2), 1e-15);
  // A run without a block error leaves the pooled error undefined, not small.
  const std::vector<RunZ> unjudged{{0.1, 0.05, 20}, {0.3, std::nan(""), 0}};
  EXPECT_TRUE(std::isnan(pool_runs(unjudged).error));
}

// A floor adds to the pooled error in quadrature and leaves the rest; the
// floors grow with the collisions' share of Z and vanish for the ideal gas.
TEST(HardSphereVerdict, AFloorAddsToThePooledErrorInQuadrature) {
  const std::vector<RunZ> runs{{0.1, 0.05, 20}, {0.3, 0.05, 20}};
  const PooledZ p = pool_runs(runs);
  EXPECT_EQ(p.statistical_error, p.error);
  EXPECT_EQ(p.floor, 0);
  const PooledZ f = with_floor(p, 0.75 * p.error);
  EXPECT_NEAR(f.error, 1.25 * p.error, 1e-15);
  EXPECT_EQ(f.statistical_error, p.error);
  EXPECT_EQ(f.floor, 0.75 * p.error);
  EXPECT_EQ(f.difference, p.difference);
  EXPECT_EQ(f.scatter_error, p.scatter_error);
  EXPECT_EQ(bulk_z_floor(1), 0);
  EXPECT_EQ(walls_z_floor(1), 0);
  EXPECT_DOUBLE_EQ(bulk_z_floor(5), 4 * bulk_floor_of_excess);
  EXPECT_DOUBLE_EQ(walls_z_floor(3), 2 * walls_floor_of_excess);
}

// The bulk density's window: no weight up to its start, full weight beyond
// its width, rising smoothly between (value and slope continuous, symmetric
// about its middle); and its volume is what a uniform density fills with
// weight: centres on a fine grid over a free box of 13 x 12 x 19 read back
// the grid's density.
// A window's own k T: where heat moves in and out of the window its pressure
// follows n k T_w, which `thermal` carries, so Z is read over it and stays
// the true one; over the density alone (the whole gas's k T) it would swing
// with the window's temperature.
TEST(BulkVerdict, ZOverTheWindowsOwnTemperature) {
  std::mt19937 gen(5);
  std::normal_distribution<double> normal(0, 1);
  const double n0 = density_at_packing(0.25, diameter), z0 = hard_sphere_z(0.25);
  BulkSeries own, global;
  double heat = 0;
  for (long t = 0; t < 4000; ++t) {
    heat = 0.99 * heat + 0.14 * 0.02 * normal(gen);  // slow, some 2% in k T_w
    const double n = n0 * (1 + 0.01 * normal(gen)), thermal = n * (1 + heat);
    const double p = z0 * thermal * (1 + 0.002 * normal(gen));
    own.pressure_over_kT.push_back(p), own.density.push_back(n), own.thermal.push_back(thermal);
    global.pressure_over_kT.push_back(p), global.density.push_back(n);
  }
  const ZVerdictFigures with_own = judge_bulk_series(own, diameter, 0);
  const ZVerdictFigures without = judge_bulk_series(global, diameter, 0);
  ASSERT_TRUE(with_own.judged && without.judged);
  // Z - EOS(n) has slope dZ/dn n ~ 2.6 over the 1% density noise, which the
  // pressure here does not follow: the error carries it, and stays small.
  EXPECT_LT(std::abs(with_own.difference.mean), 3 * with_own.difference.error);
  EXPECT_LT(with_own.difference.error, 0.5 * without.difference.error);
}

// The EOS of N spheres in a closed box judges where the particles are given.
TEST(BulkVerdict, JudgesAgainstTheClosedBoxsEquationOfState) {
  std::mt19937 gen(3);
  BulkSeries s = synthetic(gen, 2000, 0);
  const ZVerdictFigures open = judge_bulk_series(s, diameter, 0);
  const ZVerdictFigures closed = judge_bulk_series(s, diameter, 0, 500);
  ASSERT_TRUE(open.judged && closed.judged);
  const double shift = hard_sphere_z_closed(0.25, 500) - hard_sphere_z(0.25);
  EXPECT_NEAR(closed.expected_z - open.expected_z, shift, 2e-5);
  EXPECT_NEAR(closed.difference.mean - open.difference.mean, -shift, 2e-5);
}

TEST(BulkWindow, WeighsSmoothlyAndItsVolumeReadsAUniformDensity) {
  // The mean of two splines, from a and from a + shift, each over w.
  const double a = bulk_window.from, w = bulk_window.width, shift = bulk_window.shift;
  const double full = bulk_window.full_from();
  EXPECT_EQ(full, a + shift + w);
  EXPECT_EQ(bulk_window_weight(a - 0.1), 0);
  EXPECT_EQ(bulk_window_weight(a), 0);
  EXPECT_EQ(bulk_window_weight(full), 1);
  EXPECT_EQ(bulk_window_weight(full + 3), 1);
  EXPECT_DOUBLE_EQ(bulk_window_weight((a + full) / 2), 0.5);
  // The first spline alone a quarter of the way up its ramp: 2 (1/4)^2 / 2.
  EXPECT_DOUBLE_EQ(bulk_window_weight(a + w / 4), 0.0625);
  for (double x : {0.1, 0.3, 0.45})
    EXPECT_NEAR(bulk_window_weight(a + x * (full - a)) + bulk_window_weight(full - x * (full - a)),
                1, 1e-12);
  const double h = 1e-6;
  for (double at : {a, a + shift, a + w / 2, a + w, full}) {
    const double left = (bulk_window_weight(at) - bulk_window_weight(at - h)) / h;
    const double right = (bulk_window_weight(at + h) - bulk_window_weight(at)) / h;
    EXPECT_NEAR(left, right, 1e-4) << at;
  }
  const double radius = 0.5;
  const std::array<double, 3> extent{14, 13, 20};
  const double spacing = 0.05;
  double weighted = 0;
  long points = 0;
  for (double x = radius + spacing / 2; x < extent[0] - radius; x += spacing)
    for (double y = radius + spacing / 2; y < extent[1] - radius; y += spacing)
      for (double z = radius + spacing / 2; z < extent[2] - radius; z += spacing) {
        const double d = std::min({x - radius, extent[0] - radius - x, y - radius,
                                   extent[1] - radius - y, z - radius, extent[2] - radius - z});
        weighted += bulk_window_weight(d / (2 * radius));
        ++points;
      }
  const double density = points / (13.0 * 12.0 * 19.0);
  EXPECT_NEAR(weighted / bulk_window_volume(extent, radius) / density, 1, 2e-4);
  // A box with no room beyond the window's start holds no weight.
  EXPECT_EQ(bulk_window_volume({5, 14, 14}, radius), 0);
}

// The watch weighs its spheres two at a time and sums them in order: per step,
// the window's density and kinetic part are those of one sphere at a time, bit
// for bit, in a gas whose count leaves a partial chunk and an odd last sphere.
class OneSphereAtATime : public RunObserver {
 public:
  OneSphereAtATime(const IdealGaz& gas, double kT_over_m)
      : extent_{gas.xmax, gas.ymax, gas.zmax},
        radius_(gas.R),
        kT_over_m_(kT_over_m),
        volume_(bulk_window_volume(extent_, gas.R)) {}
  void step_done(long, const IdealGaz& gas, double, double) override {
    double weighted = 0, kinetic = 0;
    for (int i = 0; i < gas.particle_count(); ++i) {
      const double x[3] = {gas.r.x[i], gas.r.y[i], gas.r.z[i]};
      double nearest = std::numeric_limits<double>::infinity();
      for (int a = 0; a < 3; ++a)
        nearest = std::min({nearest, x[a] - radius_, extent_[a] - radius_ - x[a]});
      const double w = bulk_window_weight(std::max(nearest, 0.0) / (2 * radius_));
      const double v = std::sqrt(gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] +
                                 gas.v.z[i] * gas.v.z[i]);
      weighted += w;
      kinetic += w * v * v;
    }
    density.push_back(weighted / volume_);
    thermal.push_back(kinetic / (3 * kT_over_m_) / volume_);
  }
  std::vector<double> density, thermal;

 private:
  std::array<double, 3> extent_;
  double radius_, kT_over_m_, volume_;
};

TEST(HardSphereWatch, WeighsEverySphereAsOneAtATimeWould) {
  GasParameters params;
  params.particles = 131;
  params.xmax = params.ymax = params.zmax = 11;
  params.radius = 0.5;
  params.collisions = true;
  IdealGaz gas(3, params);
  const RunParameters run{.blocks = 2, .steps_per_block = 20};
  HardSphereWatch watch(gas, run);
  double squares = 0;
  for (int i = 0; i < gas.particle_count(); ++i)
    squares += gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i];
  OneSphereAtATime reference(gas, squares / gas.particle_count() / 3);
  ObserverList both;
  both.add(watch);
  both.add(reference);
  std::ostringstream report;
  gas.cycle(report, run, &both);
  const HardSphereResults hs = watch.results();
  ASSERT_TRUE(hs.has_inner_region);
  ASSERT_EQ(hs.series.density.size(), reference.density.size());
  for (std::size_t t = 0; t < reference.density.size(); ++t) {
    EXPECT_EQ(hs.series.density[t], reference.density[t]) << t;
    EXPECT_EQ(hs.virial_series.thermal[t], reference.thermal[t]) << t;
  }
}

}  // namespace
}  // namespace idealgas
