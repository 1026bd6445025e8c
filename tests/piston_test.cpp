// The piston: one particle against a moving wall worked by hand, the exact
// energy bookkeeping of a gas compressed by it, and the free adiabat.
#include "core/moving_wall.h"
#include "core/piston_theory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace idealgas {
namespace {

constexpr double mass = 0.01;
constexpr double lo = 0.39;

TEST(MovingWall, HandWorkedSingleParticles) {
  const double hi = 9.61;
  const struct {
    const char* name;
    double x, v, u;
    double position, velocity, impulse, work;
  } cases[] = {
      // a wall at rest is the specular wall: 2 m |v|, no work
      {"wall at rest", 9.9, 3, 0, 2 * hi - 9.9, -3, 0.06, 0},
      // compression: v' = 2(-0.5) - 2 = -3, impulse 2m(2.5), work 2m(-0.5)(-2.5) = (m/2)(9 - 4)
      {"wall moving in", hi + 0.5, 2, -0.5, hi - 0.5, -3, 0.05, 0.025},
      // expansion: v' = 2(1) - 3 = -1, work 2m(1)(1 - 3) = (m/2)(1 - 9)
      {"wall moving out", hi + 0.25, 3, 1, hi - 0.25, -1, 0.04, -0.04},
      // exactly on the moving plane and approaching it in its frame
      {"on the plane", hi, 0.2, -0.3, hi, -0.8, 0.01, 0.003},
      // beyond the plane but slower than a retreating wall: it was never caught
      {"outrun by the wall", hi + 0.1, 0.5, 1, hi + 0.1, 0.5, 0, 0},
      // inside, heading for the moving wall: nothing yet
      {"inside", 5, 4, -0.5, 5, 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MovingWallHit hit = reflect_between_fixed_and_moving(c.x, c.v, lo, hi, c.u, 1, mass);
    EXPECT_NEAR(hit.position, c.position, 1e-14);
    EXPECT_DOUBLE_EQ(hit.velocity, c.velocity);
    EXPECT_NEAR(hit.impulse, c.impulse, 1e-17);
    EXPECT_NEAR(hit.work, c.work, 1e-17);
    EXPECT_NEAR(hit.work, 0.5 * mass * (hit.velocity * hit.velocity - c.v * c.v), 1e-17);
  }
  // The fixed low wall of the same pass is the specular one.
  const MovingWallHit low = reflect_between_fixed_and_moving(0.1, -2, lo, hi, -0.5, 1, mass);
  EXPECT_NEAR(low.position, 2 * lo - 0.1, 1e-15);
  EXPECT_EQ(low.velocity, 2);
  EXPECT_EQ(low.low_hits, 1);
  EXPECT_NEAR(low.low_impulse, 0.04, 1e-17);
  EXPECT_EQ(low.work, 0);
}

// The same drift in a million small substeps, each reflecting at the planes
// where they then are: an independent, slow oracle for a fast particle that
// crosses the free length several times in one step.
MovingWallHit by_substeps(double x0, double v, double lo, double hi, double u) {
  const int substeps = 1000000;
  const double ds = 1.0 / substeps;
  MovingWallHit out{x0, v, 0, 0, 0, 0, 0};
  for (int s = 1; s <= substeps; ++s) {
    out.position += out.velocity * ds;
    const double plane = hi - u * (1 - s * ds);
    if (out.position >= plane && out.velocity > u) {
      out.work += 2 * mass * u * (u - out.velocity);
      out.impulse += 2 * mass * (out.velocity - u);
      out.velocity = 2 * u - out.velocity, out.position = 2 * plane - out.position, ++out.hits;
    } else if (out.position <= lo && out.velocity < 0) {
      out.velocity = -out.velocity, out.position = 2 * lo - out.position, ++out.low_hits;
    }
  }
  return out;
}

TEST(MovingWall, FollowsAFastParticleHitByHitThroughTheDrift) {
  const double hi = lo + 1;  // a free length of 1
  const struct {
    double x0, v, u;
  } cases[] = {{0.89, 3.3, -0.1}, {0.5, -4.1, 0.2}, {1.2, 7.7, -0.4}, {0.6, -2.6, -0.05}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x0 " << c.x0 << " v " << c.v << " u " << c.u);
    const MovingWallHit expected = by_substeps(c.x0, c.v, lo, hi, c.u);
    const MovingWallHit hit =
        reflect_between_fixed_and_moving(c.x0 + c.v, c.v, lo, hi, c.u, 1, mass);
    EXPECT_EQ(hit.hits, expected.hits);
    EXPECT_EQ(hit.low_hits, expected.low_hits);
    EXPECT_NEAR(hit.position, expected.position, 1e-4);
    EXPECT_NEAR(hit.velocity, expected.velocity, 1e-12);
    EXPECT_NEAR(hit.work, expected.work, 1e-15);
    EXPECT_NEAR(hit.work, 0.5 * mass * (hit.velocity * hit.velocity - c.v * c.v), 1e-15);
    EXPECT_GE(hit.position, lo);
    EXPECT_LE(hit.position, hi);
  }
}

TEST(PistonProtocol, WholeStepsAndExactEnds) {
  const PistonProtocol in{.start = 100, .end = 40, .speed = 0.07, .returns = true};
  EXPECT_EQ(in.stroke_steps(), 857);  // 60 / 0.07 = 857.1
  EXPECT_DOUBLE_EQ(in.actual_speed(), 60.0 / 857);
  EXPECT_EQ(in.moving_steps(), 2 * 857);
  EXPECT_EQ(in.extent_at(0), 100);
  EXPECT_EQ(in.extent_at(857), 40);
  EXPECT_EQ(in.extent_at(2 * 857), 100);
  EXPECT_EQ(in.extent_at(5000), 100);
  EXPECT_NEAR(in.extent_at(100), 100 - 6000.0 / 857, 1e-12);
  EXPECT_NEAR(in.extent_at(857 + 100), 40 + 6000.0 / 857, 1e-12);
  EXPECT_DOUBLE_EQ(in.velocity_before(1), -60.0 / 857);
  EXPECT_DOUBLE_EQ(in.velocity_before(858), 60.0 / 857);
  EXPECT_EQ(in.velocity_before(0), 0);
  EXPECT_EQ(in.velocity_before(2 * 857 + 1), 0);
  const PistonProtocol once{.start = 100, .end = 150, .speed = 1000, .returns = false};
  EXPECT_EQ(once.stroke_steps(), 1);  // never less than one step
  EXPECT_EQ(once.extent_at(3), 150);
  EXPECT_FALSE((PistonProtocol{.start = 100, .end = 100, .speed = 1}).moves());
  EXPECT_FALSE((PistonProtocol{.start = 100, .end = 50, .speed = 0}).moves());
}

// N independent particles on the z axis, as the program moves them without
// collisions: the wall pass (the piston at step t's extent, with the velocity
// of the drift that led there), then the drift of one unit step.
struct ZGas {
  std::vector<double> z, v;
  double work = 0, impulse = 0;

  ZGas(unsigned seed, int n, double length, double top_speed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < n; ++i) {
      z.push_back(length * unit(gen));
      v.push_back(top_speed * unit(gen));
    }
  }
  double kinetic() const {
    double sum = 0;
    for (double w : v) sum += 0.5 * mass * w * w;
    return sum;
  }
  void run(const PistonProtocol& piston, double radius, long steps) {
    for (long t = 0; t < steps; ++t) {
      const double hi = piston.extent_at(t) - radius, u = piston.velocity_before(t);
      for (std::size_t i = 0; i < z.size(); ++i) {
        const MovingWallHit hit = reflect_between_fixed_and_moving(z[i], v[i], radius, hi, u, 1, mass);
        z[i] = hit.position + hit.velocity;
        v[i] = hit.velocity;
        work += hit.work;
        impulse += hit.impulse;
      }
    }
  }
};

TEST(Piston, KineticEnergyChangesByTheWorkDoneExactly) {
  for (const bool returns : {false, true}) {
    SCOPED_TRACE(returns ? "compression and back" : "compression");
    ZGas gas(3, 200, 100, 10);
    const double before = gas.kinetic();
    const PistonProtocol piston{.start = 100, .end = 30, .speed = 0.5, .returns = returns};
    gas.run(piston, 0.39, piston.moving_steps() + 10);
    EXPECT_GT(std::abs(gas.work), 1e-3 * before);
    // Each hit's work is (m/2)(v'^2 - v^2) to rounding: the sums agree to rounding.
    EXPECT_NEAR(gas.kinetic() - before, gas.work, 1e-13 * gas.kinetic());
  }
}

TEST(Piston, FreeAdiabatWithinItsErrorAndNotAWrongOne) {
  const double radius = 0.39;
  const PistonProtocol piston{.start = 100, .end = 40, .speed = 0.02, .returns = false};
  ZGas gas(11, 2000, 100, 10);
  const AdiabatExpectation e = free_adiabat_expectation(gas.z, gas.v, radius, piston, mass);
  gas.run(piston, radius, piston.moving_steps() + 1);
  const AdiabatJudgement j = judge_free_adiabat(e, gas.kinetic(), true);
  EXPECT_EQ(j.verdict, Verdict::agrees) << j.sigmas << " sigmas, " << j.reason;
  EXPECT_LT(e.slow_share, 0.01);
  // The start's T_z alone, times (W0 / W)^2: the particles all head for the
  // piston at the start, which the naive adiabat misses at first order.
  AdiabatExpectation naive = e;
  naive.kinetic_z_expected = e.kinetic_z_naive;
  EXPECT_EQ(judge_free_adiabat(naive, gas.kinetic(), true).verdict, Verdict::disagrees);
  // An expectation 4 errors off.
  AdiabatExpectation off = e;
  off.kinetic_z_expected *= 1 + 4 * e.relative_error;
  EXPECT_EQ(judge_free_adiabat(off, gas.kinetic(), true).verdict, Verdict::disagrees);
  // Not judged: a run that ends with the piston still moving, a piston too
  // fast for the gas, a cycle.
  EXPECT_EQ(judge_free_adiabat(e, gas.kinetic(), false).verdict, Verdict::not_applicable);
  const PistonProtocol fast{.start = 100, .end = 40, .speed = 2, .returns = false};
  const AdiabatExpectation too_fast = free_adiabat_expectation(gas.z, gas.v, radius, fast, mass);
  EXPECT_EQ(judge_free_adiabat(too_fast, gas.kinetic(), true).verdict, Verdict::not_applicable);
  const PistonProtocol cycle{.start = 100, .end = 40, .speed = 0.02, .returns = true};
  const AdiabatExpectation back = free_adiabat_expectation(gas.z, gas.v, radius, cycle, mass);
  EXPECT_EQ(judge_free_adiabat(back, gas.kinetic(), true).verdict, Verdict::not_applicable);
}

// The error against the scatter of many independent gases, for a stroke
// alone and for a cycle (whose mean, the excess, is taken from the scatter).
TEST(Piston, FreeAdiabatErrorMatchesTheScatter) {
  const double radius = 0.39;
  for (const bool returns : {false, true}) {
    SCOPED_TRACE(returns ? "compression and back" : "compression");
    const PistonProtocol piston{.start = 100, .end = 50, .speed = 0.05, .returns = returns};
    std::vector<double> z_values;
    for (int s = 0; s < 200; ++s) {
      ZGas gas(100 + s, 100, 100, 10);
      const AdiabatExpectation e = free_adiabat_expectation(gas.z, gas.v, radius, piston, mass);
      gas.run(piston, radius, piston.moving_steps() + 1);
      z_values.push_back(judge_free_adiabat(e, gas.kinetic(), true).sigmas);
    }
    double sum = 0, squares = 0;
    for (double z : z_values) sum += z, squares += z * z;
    const double mean = sum / 200, sd = std::sqrt(squares / 200 - mean * mean);
    // 200 samples: the sd of z is known to about 5%, its mean to 0.07.
    EXPECT_NEAR(sd, 1, 0.15);
    if (!returns) {
      EXPECT_NEAR(mean, 0, 0.25);
    }
  }
}

}  // namespace
}  // namespace idealgas
