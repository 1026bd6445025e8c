// Two kinds of particle: the unequal-mass collision worked by hand, and the
// statistics of equipartition and effusion against processes of known law.
#include "core/elastic_collision.h"
#include "core/experiment_watches.h"
#include "core/hard_sphere_theory.h"
#include "core/species.h"
#include "core/hard_spheres.h"
#include "core/ideal_gaz.h"
#include "core/mixture_theory.h"
#include "core/sphere_placement.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace idealgas {
namespace {

using Vec = std::array<double, 3>;

TEST(ElasticCollision, HandWorkedCases) {
  const struct {
    const char* name;
    double m1, m2;
    Vec v1, v2, unit, v1_after, v2_after;
  } cases[] = {
      // head-on, m2 = 3 m1: w = 2, v1' = 2 - (6/4) 2, v2' = (2/4) 2
      {"head-on, 1 against 3", 1, 3, {2, 0, 0}, {0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {1, 0, 0}},
      // oblique: w = 0.6 + 0.8 = 1.4, factors 1.6 and 0.4
      {"oblique, 0.01 against 0.04",
       0.01,
       0.04,
       {1, 0, 0.5},
       {0, -1, 0},
       {0.6, 0.8, 0},
       {-0.344, -1.792, 0.5},
       {0.336, -0.552, 0}},
      // equal masses exchange the components along the line
      {"equal masses", 0.01, 0.01, {3, 1, 0}, {-1, 2, 0}, {1, 0, 0}, {-1, 1, 0}, {3, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vec v1 = c.v1, v2 = c.v2;
    collide_elastic(v1, v2, c.m1, c.m2, c.unit);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(v1[a], c.v1_after[a], 1e-15);
      EXPECT_NEAR(v2[a], c.v2_after[a], 1e-15);
    }
  }
}

TEST(ElasticCollision, ConservesMomentumAndEnergyAndIsTheExchangeForEqualMasses) {
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal(0, 3);
  std::uniform_real_distribution<double> log_mass(-3, 1);
  for (int i = 0; i < 10000; ++i) {
    const double m1 = std::pow(10, log_mass(gen)), m2 = std::pow(10, log_mass(gen));
    Vec v1{normal(gen), normal(gen), normal(gen)}, v2{normal(gen), normal(gen), normal(gen)};
    Vec d{normal(gen), normal(gen), normal(gen)};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const Vec unit{d[0] / length, d[1] / length, d[2] / length};
    const Vec u1 = v1, u2 = v2;
    collide_elastic(v1, v2, m1, m2, unit);
    double energy_before = 0, energy_after = 0, scale = 0;
    for (int a = 0; a < 3; ++a) {
      const double p = m1 * u1[a] + m2 * u2[a];
      scale = std::max({scale, std::abs(m1 * u1[a]), std::abs(m2 * u2[a])});
      EXPECT_NEAR(m1 * v1[a] + m2 * v2[a], p, 1e-14 * scale);
      energy_before += 0.5 * (m1 * u1[a] * u1[a] + m2 * u2[a] * u2[a]);
      energy_after += 0.5 * (m1 * v1[a] * v1[a] + m2 * v2[a] * v2[a]);
    }
    EXPECT_NEAR(energy_after, energy_before, 1e-14 * energy_before);
    // The same masses: the plain exchange along the line, to the bit.
    Vec e1 = u1, e2 = u2;
    collide_elastic(e1, e2, m1, m1, unit);
    double along = 0;
    for (int a = 0; a < 3; ++a) along += (u1[a] - u2[a]) * unit[a];
    for (int a = 0; a < 3; ++a) {
      ASSERT_EQ(e1[a], u1[a] - along * unit[a]);
      ASSERT_EQ(e2[a], u2[a] + along * unit[a]);
    }
  }
}

TEST(MixtureTheory, RatesAndRatios) {
  // <v> = sqrt(8 kT / (pi m)): at kT/m = pi / 8 it is 1.
  EXPECT_NEAR(mean_speed(std::acos(-1.0) / 8), 1, 1e-15);
  // a <v> / (4 V): a hole of 2 in a volume of 1000 at <v> = 1.
  EXPECT_NEAR(effusion_rate_per_particle(std::acos(-1.0) / 8, 2, 1000), 5e-4, 1e-18);
  EXPECT_DOUBLE_EQ(graham_ratio(0.01, 0.04), 2);
  const RateRatio r = exit_rate_ratio(400, 1000, 100, 500);
  EXPECT_DOUBLE_EQ(r.ratio, 2);
  EXPECT_NEAR(r.error, 2 * std::sqrt(1.0 / 400 + 1.0 / 100), 1e-15);
  const double kind1[] = {1.0, 1.1, 0.9}, kind2[] = {1.0, 1.0, 1.0};
  const EquipartitionMeasurement e = equipartition_ratio(kind1, kind2);
  EXPECT_DOUBLE_EQ(e.ratio, 1);
  EXPECT_NEAR(e.error, 0.1 / std::sqrt(3), 1e-15);
}

// Particles leaving a box one by one at a rate per particle that falls as the
// gas cools: the count against the summed rate is calibrated whatever the
// history, and a rate 30% too high (some 3 standard errors) is caught.
TEST(MixtureTheory, ExitCountAgainstTheSummedRateIsCalibrated) {
  std::mt19937_64 gen(9);
  double squares = 0, sum = 0;
  int disagree_wrong = 0;
  const int runs = 400;
  for (int run = 0; run < runs; ++run) {
    long inside = 200, exits = 0;
    double expected = 0, wrong = 0;
    for (int t = 0; t < 2000; ++t) {
      const double rate = 5e-4 * (1 - 0.3 * t / 2000.0);
      expected += inside * rate;
      wrong += inside * rate * 1.3;
      const long leaving = std::binomial_distribution<long>(inside, rate)(gen);
      inside -= leaving, exits += leaving;
    }
    const EffusionJudgement j = judge_exits(exits, expected, true);
    ASSERT_NE(j.verdict, Verdict::not_applicable);
    sum += j.sigmas, squares += j.sigmas * j.sigmas;
    disagree_wrong += judge_exits(exits, wrong, true).verdict == Verdict::disagrees;
  }
  const double mean = sum / runs, sd = std::sqrt(squares / runs - mean * mean);
  EXPECT_NEAR(sd, 1, 0.1);  // 400 runs: the sd is known to about 4%
  EXPECT_NEAR(mean, 0, 0.2);
  EXPECT_GT(disagree_wrong, runs / 3);
  EXPECT_EQ(judge_exits(10, 5, true).verdict, Verdict::not_applicable);
  EXPECT_EQ(judge_exits(100, 100, false).verdict, Verdict::not_applicable);
}

// Spheres of two masses in a box: the flight keeps the kinetic energy to
// rounding, each wall receives 2 m_i |v| a hit, and spheres given one mass
// each fly exactly as spheres of the flight's own mass.
TEST(HardSpheresOfTwoKinds, ConserveEnergyAndTallyEachMass) {
  const std::array<double, 3> extent{6, 6, 12};
  const double radius = 0.4;
  const int n = 60;
  std::mt19937 gen(4);
  bit r(n), v(n);
  place_without_overlap(gen, r, extent, radius);
  std::normal_distribution<double> normal(0, 1);
  for (int i = 0; i < n; ++i) v.x[i] = normal(gen), v.y[i] = normal(gen), v.z[i] = normal(gen);
  std::vector<double> masses(n, 0.01);
  for (int i = n / 2; i < n; ++i) masses[i] = 0.05;
  const auto energy = [&](const bit& w, const std::vector<double>& m) {
    double sum = 0;
    for (int i = 0; i < n; ++i)
      sum += 0.5 * m[i] * (w.x[i] * w.x[i] + w.y[i] * w.y[i] + w.z[i] * w.z[i]);
    return sum;
  };
  {
    HardSphereFlight flight(n, extent, radius, 0.01);
    flight.set_masses(masses);
    bit r2 = r, v2 = v;
    const double before = energy(v2, masses);
    WallImpulses6 impulses;
    std::int64_t collisions = 0;
    for (int step = 0; step < 50; ++step) collisions += flight.fly(r2, v2, 1, impulses).pair_collisions;
    EXPECT_GT(collisions, 100);
    EXPECT_NEAR(energy(v2, masses), before, 1e-12 * before);
  }
  {
    // One mass for all, given per sphere: the same flight to the bit.
    HardSphereFlight plain(n, extent, radius, 0.01), given(n, extent, radius, 0.01);
    given.set_masses(std::vector<double>(n, 0.01));
    bit r1 = r, v1 = v, r2 = r, v2 = v;
    WallImpulses6 i1, i2;
    for (int step = 0; step < 20; ++step) plain.fly(r1, v1, 1, i1), given.fly(r2, v2, 1, i2);
    EXPECT_EQ(r1.x, r2.x);
    EXPECT_EQ(v1.z, v2.z);
    EXPECT_EQ(i1.total, i2.total);
  }
  // A single heavy sphere against a wall: 2 m |v|.
  {
    HardSphereFlight one(1, extent, radius, 0.01);
    one.set_masses({0.05});
    bit r1(1), v1(1);
    r1.x[0] = 3, r1.y[0] = 3, r1.z[0] = 11, v1.z[0] = 2;
    WallImpulses6 impulses;
    one.fly(r1, v1, 1, impulses);
    EXPECT_NEAR(impulses.total[5], -2 * 0.05 * 2, 1e-15);
  }
}

}  // namespace
}  // namespace idealgas

namespace idealgas {
namespace {

Check run_check(double measured, double expected, double error) {
  Check c{.key = "k", .label = "k", .measured = measured, .expected = expected, .error = error};
  return judged(c);
}

Check deviate_only(double z) {
  Check c{.key = "k", .label = "k", .measured = 0, .expected = 0,
          .error = std::numeric_limits<double>::quiet_NaN()};
  c.z = z;
  c.judgement = {Verdict::agrees, ""};
  return c;
}

TEST(PoolCheck, HandWorkedEnsembles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Check not_judged = run_check(1, 1, 0.1);
  not_judged.judgement = {Verdict::not_applicable, "too fast"};
  const struct {
    const char* name;
    std::vector<Check> runs;
    double difference, error, scatter_error, z, chi_square;
    Verdict verdict;
  } cases[] = {
      // differences 0.02 and -0.01; error sqrt(1e-4 + 4e-4) / 2; scatter 0.03 / 2
      {"two runs about 1", {run_check(1.02, 1, 0.01), run_check(0.99, 1, 0.02)},
       0.005, std::sqrt(5e-4) / 2, 0.015, 0.005 / (std::sqrt(5e-4) / 2), 4.25, Verdict::agrees},
      // relative: 0.1 +- 0.02 and -0.05 +- 0.05
      {"relative to each expectation", {run_check(110, 100, 2), run_check(95, 100, 5)},
       0.025, std::sqrt(29e-4) / 2, 0.075, 0.025 / (std::sqrt(29e-4) / 2), 26, Verdict::agrees},
      {"three runs 10 errors off",
       {run_check(1.1, 1, 0.01), run_check(1.1, 1, 0.01), run_check(1.1, 1, 0.01)},
       0.1, std::sqrt(3e-4) / 3, 0, 0.1 / (std::sqrt(3e-4) / 3), 300, Verdict::disagrees},
      // deviates alone (a profile's): their sum over sqrt(2)
      {"normal deviates", {deviate_only(1), deviate_only(2)}, nan, nan, nan, 3 / std::sqrt(2.0), 5,
       Verdict::agrees},
      {"a run not judged", {run_check(1, 1, 0.1), not_judged}, nan, nan, nan, nan, nan,
       Verdict::not_applicable},
  };
  const auto near = [](double actual, double expected) {
    return std::isnan(expected) ? std::isnan(actual)
                                : std::abs(actual - expected) <= 1e-12 * std::abs(expected) + 1e-15;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PooledCheck p = pool_check(c.runs);
    EXPECT_EQ(p.runs, static_cast<int>(c.runs.size()));
    EXPECT_TRUE(near(p.difference, c.difference)) << p.difference;
    EXPECT_TRUE(near(p.error, c.error)) << p.error;
    EXPECT_TRUE(near(p.scatter_error, c.scatter_error)) << p.scatter_error;
    EXPECT_TRUE(near(p.z, c.z)) << p.z;
    EXPECT_TRUE(near(p.chi_square, c.chi_square)) << p.chi_square;
    EXPECT_EQ(p.judgement.verdict, c.verdict);
  }
  EXPECT_EQ(pool_check(cases[4].runs).reason, "too fast");
}

// Ensembles of runs whose errors differ run by run and are each true: the
// pooled deviate is a standard normal one (sd 1 to 3 sigma of its estimate
// over 2000 ensembles, 0.016), and a shift of 4 pooled errors is caught.
TEST(PoolCheck, PooledDeviateIsCalibratedOverSyntheticEnsembles) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> spread(0.5, 2);
  constexpr int ensembles = 2000, runs = 10;
  double sum = 0, squares = 0;
  int caught = 0;
  for (int e = 0; e < ensembles; ++e) {
    std::vector<Check> checks, shifted;
    double variance = 0;
    std::vector<double> errors;
    for (int r = 0; r < runs; ++r) {
      const double expected = 100 * spread(random), error = 0.01 * spread(random) * expected;
      const double measured = expected + error * normal(random);
      checks.push_back(run_check(measured, expected, error));
      errors.push_back(error / expected);
      variance += (error / expected) * (error / expected);
    }
    const double pooled_error = std::sqrt(variance) / runs;
    for (int r = 0; r < runs; ++r) {
      const Check& c = checks[static_cast<std::size_t>(r)];
      shifted.push_back(run_check(c.measured * (1 + 4 * pooled_error), c.expected, c.error));
    }
    const double z = pool_check(checks).z;
    sum += z, squares += z * z;
    caught += pool_check(shifted).judgement.verdict == Verdict::disagrees;
  }
  const double mean = sum / ensembles, sd = std::sqrt(squares / ensembles - mean * mean);
  EXPECT_NEAR(mean, 0, 3 / std::sqrt(ensembles));
  EXPECT_NEAR(sd, 1, 3 * 0.016);
  // A 4-sigma shift beyond 3 sigmas: about 84% of ensembles.
  EXPECT_GT(caught, ensembles * 3 / 4);
}

}  // namespace
}  // namespace idealgas

namespace idealgas {
namespace {

TEST(MaxwellBoltzmannTest, KolmogorovTailAndFishersCombination) {
  // The limiting Kolmogorov distribution's upper tail (tables: 0.05 at 1.358,
  // 0.01 at 1.628, 0.27 at 1.0): for many samples lambda is sqrt(n) D.
  const struct {
    double lambda, tail;
  } tails[] = {{1.0, 0.2699996}, {1.358, 0.0500}, {1.628, 0.0100}, {0.5, 0.9639452}};
  const long n = 100000000;
  const double root = std::sqrt(static_cast<double>(n));
  for (const auto& t : tails) {
    SCOPED_TRACE(t.lambda);
    EXPECT_NEAR(kolmogorov_p_value(t.lambda / (root + 0.12 + 0.11 / root), n), t.tail, 2e-4);
  }
  EXPECT_EQ(kolmogorov_p_value(0, 50), 1);
  // Fisher: one p-value is its own tail (-2 ln p is chi-square with 2
  // degrees of freedom, tail exp(-x / 2)); p-values of 1 say nothing.
  const struct {
    std::vector<double> p;
    double combined;
  } fisher[] = {{{0.3}, 0.3}, {{1, 1, 1}, 1}, {{0.05, 0.05}, 0.05 * 0.05 * (1 - 2 * std::log(0.05))}};
  for (const auto& f : fisher) {
    const FisherCombination c = fisher_combination(f.p);
    EXPECT_EQ(c.degrees, 2 * static_cast<int>(f.p.size()));
    EXPECT_NEAR(c.p_value, f.combined, 1e-12);
  }
}

// Gases of 50 particles whose speeds are Maxwell-Boltzmann's, seen at 9
// independent instants: the combined test says "does not agree" at its
// nominal 1% (false alarms: 2000 gases, 3 sigma of a binomial 1%), at a known
// k T and at each instant's own (whose tail is drawn, not Kolmogorov's), and at a
// temperature 25% off it says so in most (a single run of 50 a kind has little power:
// at 15% off, about a quarter).
TEST(MaxwellBoltzmannTest, FalseAlarmsAtTheirRateAndAWrongTemperatureCaught) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> component;  // k T / m = 1
  constexpr int gases = 2000, instants = 9, particles = 50;
  int false_alarms = 0, caught = 0, own_false_alarms = 0;
  for (int g = 0; g < gases; ++g) {
    std::vector<double> right, wrong, own;
    for (int t = 0; t < instants; ++t) {
      std::vector<double> speeds;
      for (int i = 0; i < particles; ++i) {
        const double x = component(random), y = component(random), z = component(random);
        speeds.push_back(std::sqrt(x * x + y * y + z * z));
      }
      right.push_back(kolmogorov_p_value(ks_distance(speeds, 1), particles));
      double squares = 0;
      for (double v : speeds) squares += v * v;
      own.push_back(
          ks_p_value_own_temperature(ks_distance(speeds, squares / (3.0 * particles)), particles));
      wrong.push_back(kolmogorov_p_value(ks_distance(speeds, 1.25), particles));
    }
    false_alarms += fisher_combination(right).p_value < maxwell_least_p_value;
    own_false_alarms += fisher_combination(own).p_value < maxwell_least_p_value;
    caught += fisher_combination(wrong).p_value < maxwell_least_p_value;
  }
  for (const int alarms : {false_alarms, own_false_alarms})
    EXPECT_NEAR(static_cast<double>(alarms) / gases, 0.01, 3 * std::sqrt(0.01 * 0.99 / gases));
  EXPECT_GT(caught, gases / 2);
}

}  // namespace
}  // namespace idealgas
