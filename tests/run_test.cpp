// The initial state and whole fixed-seed runs: the contract of the draws,
// conservation laws, kinetic theory, and the golden report.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/report.h"
#include "test_files.h"

namespace idealgas {
namespace {

constexpr std::uint32_t fixed_seed = 1;

TEST(InitialState, SixDrawsPerParticleInOrderFromTheTop15BitsOfMt19937) {
  IdealGaz gas(fixed_seed);
  std::mt19937 gen(fixed_seed);
  auto next = [&gen](double scale) { return scale * static_cast<double>(gen() >> 17) / 32767; };
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE(testing::Message() << "particle " << i);
    ASSERT_EQ(gas.r.x[i], next(10));
    ASSERT_EQ(gas.r.y[i], next(10));
    ASSERT_EQ(gas.r.z[i], next(100));
    ASSERT_EQ(gas.v.x[i], next(10));
    ASSERT_EQ(gas.v.y[i], next(10));
    ASSERT_EQ(gas.v.z[i], next(10));
  }
}

TEST(InitialState, InsideTheClosedBoxWithNonNegativeVelocities) {
  for (std::uint32_t seed : {0u, 1u, 4294967295u}) {
    IdealGaz gas(seed);
    for (int i = 0; i < N; ++i) {
      EXPECT_TRUE(gas.r.x[i] >= 0 && gas.r.x[i] <= 10);
      EXPECT_TRUE(gas.r.y[i] >= 0 && gas.r.y[i] <= 10);
      EXPECT_TRUE(gas.r.z[i] >= 0 && gas.r.z[i] <= 100);
      for (double v : {gas.v.x[i], gas.v.y[i], gas.v.z[i]}) EXPECT_TRUE(v >= 0 && v <= 10);
    }
  }
}

TEST(InitialState, AGasWithNoRoomBetweenItsWallsIsRefused) {
  for (const GasParameters& bad :
       {GasParameters{.particles = 0}, GasParameters{.radius = 5}, GasParameters{.xmax = 0.5},
        GasParameters{.radius = -1}, GasParameters{.zmax = HUGE_VAL}}) {
    EXPECT_THROW(IdealGaz(1, bad), std::invalid_argument);
  }
}

bool moving_inward_or_at_rest(double position, double velocity, double lo, double hi) {
  if (position < lo) return velocity >= 0;
  if (position > hi) return velocity <= 0;
  return true;
}

// Watches a run: after every wall pass no particle beyond a contact plane is
// still moving outward, and the kinetic energy never changes.
class InvariantWatch : public RunObserver {
 public:
  void after_wall_pass(long step, const IdealGaz& gas) override {
    for (int i = 0; i < gas.particle_count(); ++i) {
      const bool inward =
          moving_inward_or_at_rest(gas.r.x[i], gas.v.x[i], gas.R, gas.xmax - gas.R) &&
          moving_inward_or_at_rest(gas.r.y[i], gas.v.y[i], gas.R, gas.ymax - gas.R) &&
          moving_inward_or_at_rest(gas.r.z[i], gas.v.z[i], gas.R, gas.zmax - gas.R);
      if (!inward) ADD_FAILURE() << "particle " << i << " moving outward at step " << step;
    }
  }
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override {
    // The Coulomb kicks, about 1e-36 per step, are far below one ulp of any
    // velocity: reflections only flip signs, so the energy is exactly conserved.
    if (step == 0) first_Ek_ = gas.Ek;
    if (gas.Ek != first_Ek_) ADD_FAILURE() << "kinetic energy changed at step " << step;
    wall_sum += wall;
    gas_law_sum += gas_law;
  }
  double wall_sum = 0, gas_law_sum = 0;

 private:
  double first_Ek_ = 0;
};

TEST(FixedSeedRun, ConservesEnergyKeepsParticlesInsideAndMatchesKineticTheory) {
  IdealGaz gas(fixed_seed);
  const RunParameters run;
  const double expected_ratio = expected_pressure_ratio(gas, run.blocks * run.steps_per_block);
  InvariantWatch watch;
  std::ostringstream report;
  const RunResult result = gas.cycle(report, run, &watch);
  // Runs scatter about the expectation by about 2.4e-5 relative (10 sigma here).
  EXPECT_NEAR(watch.wall_sum / watch.gas_law_sum / expected_ratio, 1, 2e-4);
  EXPECT_NEAR(result.run.wall / result.run.gas_law / expected_ratio, 1, 2e-4);
}

// Velocities set by hand, the expectation worked out by hand: S_a = v_a^2
// summed over the particles, each axis weighted by L_a / (L_a - 2R), times
// 1 - 1/T for the first step.
TEST(KineticTheory, ExpectationWorkedByHand) {
  const struct {
    const char* name;
    GasParameters gas;
    std::vector<double> vx, vy, vz;
    double expected;  // for T = 1000 steps
  } cases[] = {
      {"point particles: the box itself", {.particles = 2, .radius = 0}, {1, 3}, {2, 0}, {2, 5}, 1},
      {"one axis only", {.particles = 1, .radius = 1}, {3}, {0}, {0}, 10.0 / 8},
      {"equal speeds in a cube",
       {.particles = 1, .zmax = 10, .radius = 1},
       {1},
       {1},
       {1},
       10.0 / 8},
      {"the tall box",
       {.particles = 1, .radius = 1},
       {1},
       {2},
       {2},
       (1 * 10.0 / 8 + 4 * 10.0 / 8 + 4 * 100.0 / 98) / 9},
      {"two particles",
       {.particles = 2, .radius = 0.5},
       {1, 1},
       {0, 0},
       {0, 3},
       (2 * 10.0 / 9 + 9 * 100.0 / 99) / 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IdealGaz gas(fixed_seed, c.gas);
    gas.v.x = c.vx, gas.v.y = c.vy, gas.v.z = c.vz;
    EXPECT_NEAR(expected_pressure_ratio(gas, 1000), c.expected * (1 - 1e-3), 1e-15);
  }
}

// One particle whose every wall-hit count over the run is a whole number: it
// starts a little inside each low contact plane, moving toward the high one,
// and covers its free width W_a a whole number of times in T - 1 unit steps. The run then measures
// exactly what kinetic theory expects, to rounding, with no statistical allowance: the expectation
// is checked against the simulation itself.
TEST(KineticTheory, ExpectationIsWhatTheWallsCountWhenEveryCountIsWhole) {
  // R = 1: free widths 8, 8 and 64; in T - 1 = 1000 steps the particle covers
  // 250, 500 and 125 widths. Speeds and positions are exact in binary.
  IdealGaz gas(fixed_seed, GasParameters{.particles = 1, .zmax = 66, .radius = 1});
  gas.r.x = {2}, gas.r.y = {1.5}, gas.r.z = {1.25};
  gas.v.x = {2}, gas.v.y = {4}, gas.v.z = {8};
  const RunParameters run{.blocks = 7, .steps_per_block = 143};  // T = 1001
  const double expected = expected_pressure_ratio(gas, 1001);
  std::ostringstream report;
  const RunResult result = gas.cycle(report, run);
  EXPECT_NEAR(result.run.wall / result.run.gas_law / expected, 1, 1e-13);  // 2.4e-15 here
  // Not a coincidence of the formula: one step fewer loses one hit of each axis.
  IdealGaz shorter(fixed_seed, GasParameters{.particles = 1, .zmax = 66, .radius = 1});
  shorter.r.x = {2}, shorter.r.y = {1.5}, shorter.r.z = {1.25};
  shorter.v.x = {2}, shorter.v.y = {4}, shorter.v.z = {8};
  const RunResult short_run = shorter.cycle(report, {.blocks = 1, .steps_per_block = 1000});
  EXPECT_GT(
      std::abs(short_run.run.wall / short_run.run.gas_law / expected_pressure_ratio(shorter, 1000) -
               1),
      1e-3);
}

// The expected P1 itself, not only its ratio to P2, for a gas of another
// mass: the same whole-count particle measures exactly what it expects (a
// mass of 0.02 was expected at the standard mass's P1, "does not agree").
TEST(KineticTheory, ExpectedWallPressureUsesTheGasMass) {
  for (const double mass : {0.01, 0.04, 3.0}) {
    SCOPED_TRACE(mass);
    IdealGaz gas(fixed_seed, GasParameters{.particles = 1, .zmax = 66, .radius = 1, .mass = mass});
    gas.r.x = {2}, gas.r.y = {1.5}, gas.r.z = {1.25};
    gas.v.x = {2}, gas.v.y = {4}, gas.v.z = {8};
    const KineticExpectation expected = kinetic_expectation(gas, 1001);
    std::ostringstream report;
    const RunResult result = gas.cycle(report, {.blocks = 7, .steps_per_block = 143});
    EXPECT_NEAR(result.run.wall / expected.expected_wall(), 1, 1e-13);
  }
}

TEST(FixedSeedRun, PointParticlesObeyTheNaiveLaw) {
  IdealGaz gas(fixed_seed, GasParameters{.radius = 0});
  std::ostringstream report;
  const RunResult result = gas.cycle(report);
  EXPECT_NEAR(result.run.wall / result.run.gas_law / (1 - 1e-4), 1, 2e-4);
}

TEST(FixedSeedRun, BlockLinesShareOneGasLawPressureAndTheFinalLineAveragesThem) {
  IdealGaz gas(fixed_seed);
  std::ostringstream report;
  const RunResult result = gas.cycle(report);
  ASSERT_EQ(result.blocks.size(), 10u);
  double wall_sum = 0;
  for (const PressurePair& block : result.blocks) {
    EXPECT_EQ(block.gas_law, result.blocks[0].gas_law);
    wall_sum += block.wall;
  }
  EXPECT_EQ(result.run.wall, wall_sum / 10);
  EXPECT_DOUBLE_EQ(result.run.gas_law, result.blocks[0].gas_law);  // ten equal values, summed
}

TEST(FixedSeedRun, SameSeedSameReport) {
  std::ostringstream first, second;
  IdealGaz(fixed_seed).cycle(first);
  IdealGaz(fixed_seed).cycle(second);
  EXPECT_EQ(first.str(), second.str());
}

// At charge 0 the sweep is skipped: the run is bit for bit the one in which the
// sweep computes the forces from a coupling of exactly zero (a charge of
// 1e-170, whose square underflows), with and without collisions and threads.
TEST(FixedSeedRun, ZeroChargeSkipsTheSweepAndGivesTheZeroForcesBits) {
  struct Case {
    bool collisions;
    int threads;
  };
  for (const Case c : {Case{false, 1}, Case{false, 3}, Case{true, 1}}) {
    SCOPED_TRACE(std::string(c.collisions ? "collisions" : "point particles") + ", threads " +
                 std::to_string(c.threads));
    GasParameters skipped;
    skipped.collisions = c.collisions;
    skipped.charge = 0;
    const PairSweepOptions sweep{.threads = c.threads};
    GasParameters computed = skipped;
    computed.charge = 1e-170;
    ASSERT_EQ(h * computed.charge * computed.charge, 0.0);
    IdealGaz a(fixed_seed, skipped, sweep), b(fixed_seed, computed, sweep);
    std::ostringstream report_a, report_b;
    const RunParameters run{.blocks = 2, .steps_per_block = 300};
    a.cycle(report_a, run);
    b.cycle(report_b, run);
    EXPECT_EQ(report_a.str(), report_b.str());
    for (int i = 0; i < a.particle_count(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a.v.x[i]), std::bit_cast<std::uint64_t>(b.v.x[i]));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a.r.z[i]), std::bit_cast<std::uint64_t>(b.r.z[i]));
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a.F1y[i]), std::bit_cast<std::uint64_t>(b.F1y[i]));
    }
    // And a charge moves the particles otherwise.
    GasParameters charged = skipped;
    charged.charge = 1e-6;
    IdealGaz d(fixed_seed, charged, sweep);
    std::ostringstream report_d;
    d.cycle(report_d, run);
    EXPECT_NE(a.v.x, d.v.x);
  }
}

// The report for the fixed seed, byte for byte. Set IDEALGAS_REGENERATE_GOLDEN=1
// to rewrite the file after an intended change of the physics.
TEST(FixedSeedRun, GoldenReport) {
  const std::string path = testing_support::golden_report_path();
  const std::string header =
      "# idealgas --seed 1: mt19937 seeded with 1, each draw gen() >> 17.\n"
      "# Lines starting with # are not part of the report.\n";
  unsetenv("PRINTF_EXPONENT_DIGITS");
  std::ostringstream report;
  IdealGaz(fixed_seed).cycle(report);

  if (std::getenv("IDEALGAS_REGENERATE_GOLDEN") != nullptr) {
    std::ofstream(path) << header << report.str();
    GTEST_SKIP() << "regenerated " << path;
  }
  ASSERT_TRUE(std::ifstream(path)) << "missing " << path;
  EXPECT_EQ(report.str(), testing_support::golden_report());
}

// A gas may be given any kernel this CPU runs (and one it cannot run is
// refused); whichever, the standard run's report is the golden one.
TEST(FixedSeedRun, EveryKernelGivesTheGoldenReport) {
  for (PairKernel kernel : pair_kernels_in_preference) {
    SCOPED_TRACE(std::string(pair_kernel_name(kernel)));
    if (!kernel_available(kernel)) {
      EXPECT_THROW(PairForces(10, {.kernel = kernel}), std::invalid_argument);
      continue;
    }
    IdealGaz gas(1, {}, {.kernel = kernel});
    EXPECT_EQ(gas.pair_sweep().kernel(), kernel);
    std::ostringstream report;
    gas.cycle(report);
    EXPECT_EQ(report.str(), testing_support::golden_report());
  }
}

TEST(Report, FailedStreamIsAnError) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_THROW(write_report_line(out, "P1 0 - P2 0 = 0"), ReportWriteError);
}

}  // namespace
}  // namespace idealgas
