// The initial state and whole fixed-seed runs: the contract of the draws,
// conservation laws, kinetic theory, and the golden report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/report.h"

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

// Kinetic theory for specular walls and a unit step: each particle crosses
// the free width L - 2R of an axis, so the wall pressure over N k T / V is
// sum_a S_a L_a / (L_a - 2R) / sum_a S_a with S_a = sum_i v_ia^2, less the one
// step in T at the start that is measured before any particle has moved.
double independent_expected_ratio(const IdealGaz& gas, long steps) {
  double S[3] = {0, 0, 0};
  for (int i = 0; i < gas.particle_count(); ++i) {
    S[0] += gas.v.x[i] * gas.v.x[i];
    S[1] += gas.v.y[i] * gas.v.y[i];
    S[2] += gas.v.z[i] * gas.v.z[i];
  }
  const double L[3] = {gas.xmax, gas.ymax, gas.zmax};
  double weighted = 0;
  for (int a = 0; a < 3; ++a) weighted += S[a] * L[a] / (L[a] - 2 * gas.R);
  return weighted / (S[0] + S[1] + S[2]) * (1 - 1.0 / static_cast<double>(steps));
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
  const double expected_ratio = independent_expected_ratio(gas, run.blocks * run.steps_per_block);
  InvariantWatch watch;
  std::ostringstream report;
  const RunResult result = gas.cycle(report, run, &watch);
  // Runs scatter about the expectation by about 2.4e-5 relative (10 sigma here).
  EXPECT_NEAR(watch.wall_sum / watch.gas_law_sum / expected_ratio, 1, 2e-4);
  EXPECT_NEAR(result.run.wall / result.run.gas_law / expected_ratio, 1, 2e-4);
}

TEST(KineticTheory, ProgramExpectationMatchesTheIndependentOne) {
  for (double radius : {0.0, 0.39, 2.0}) {
    IdealGaz gas(fixed_seed, GasParameters{.radius = radius});
    for (long steps : {1000L, 10000L})
      EXPECT_NEAR(expected_pressure_ratio(gas, steps), independent_expected_ratio(gas, steps),
                  1e-15)
          << "R = " << radius << ", " << steps << " steps";
  }
  // Point particles: the walls are the box itself, and only the first step is lost.
  IdealGaz points(fixed_seed, GasParameters{.radius = 0});
  EXPECT_NEAR(expected_pressure_ratio(points, 10000), 1 - 1e-4, 1e-15);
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

// The report for the fixed seed, byte for byte. Set IDEALGAS_REGENERATE_GOLDEN=1
// to rewrite the file after an intended change of the physics.
TEST(FixedSeedRun, GoldenReport) {
  const std::string path = std::string(IDEALGAS_TEST_DATA_DIR) + "/report_seed_1.txt";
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
  std::ifstream golden(path);
  ASSERT_TRUE(golden) << "missing " << path;
  std::string line, expected;
  while (std::getline(golden, line))
    if (!line.starts_with('#')) expected += line + '\n';
  EXPECT_EQ(report.str(), expected);
}

TEST(Report, FailedStreamIsAnError) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_THROW(write_report_line(out, "P1 0 - P2 0 = 0"), ReportWriteError);
}

}  // namespace
}  // namespace idealgas
