// The Coulomb pair sweep on fixtures worked by hand, Newton's third law, and
// the program's sweep against the straightforward loop.
#include "pair_force.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "constants.h"

namespace idealgas {
namespace {

struct Configuration {
  std::vector<double> x, y, z;
};

struct ForceArrays {
  std::vector<double> x, y, z;
  explicit ForceArrays(std::size_t n) : x(n), y(n), z(n) {}
};

using Sweep = void (*)(Positions, double, Forces);

ForceArrays forces_of(const Configuration& c, Sweep sweep, double coupling = 1) {
  ForceArrays f(c.x.size());
  sweep({c.x, c.y, c.z}, coupling, {f.x, f.y, f.z});
  return f;
}

struct NamedSweep {
  const char* name;
  Sweep sweep;
};
const NamedSweep sweeps[] = {{"reference", coulomb_forces_reference},
                             {"program", coulomb_forces}};

// Forces with C = 1, worked by hand: F_i = sum_j (r_i - r_j) / |r_i - r_j|^3.
TEST(PairForce, HandWorkedFixtures) {
  const struct {
    const char* name;
    Configuration positions;
    ForceArrays expected;
  } fixtures[] = {
      // Separation 2 along z: magnitude 1/4, pushing the two apart.
      {"two particles", {{1, 1}, {2, 2}, {3, 5}}, [] {
         ForceArrays f(2);
         f.z = {-0.25, 0.25};
         return f;
       }()},
      // A 3-4-5 triangle.
      {"three particles", {{0, 3, 0}, {0, 0, 4}, {0, 0, 0}}, [] {
         ForceArrays f(3);
         f.x = {-1.0 / 9, 1.0 / 9 + 3.0 / 125, -3.0 / 125};
         f.y = {-1.0 / 16, -4.0 / 125, 1.0 / 16 + 4.0 / 125};
         return f;
       }()},
      // Particles 0 and 1 coincide: that pair adds nothing, the third pushes both.
      {"coincident pair", {{0, 0, 2}, {0, 0, 0}, {0, 0, 0}}, [] {
         ForceArrays f(3);
         f.x = {-0.25, -0.25, 0.5};
         return f;
       }()},
  };
  for (const auto& [sweep_name, sweep] : sweeps) {
    for (const auto& fixture : fixtures) {
      SCOPED_TRACE(std::string(sweep_name) + ": " + fixture.name);
      const ForceArrays f = forces_of(fixture.positions, sweep);
      for (std::size_t i = 0; i < f.x.size(); ++i) {
        EXPECT_NEAR(f.x[i], fixture.expected.x[i], 1e-15) << "particle " << i;
        EXPECT_NEAR(f.y[i], fixture.expected.y[i], 1e-15) << "particle " << i;
        EXPECT_NEAR(f.z[i], fixture.expected.z[i], 1e-15) << "particle " << i;
      }
    }
  }
}

// n particles uniform over the standard box; with `clusters`, they crowd into
// a few tight groups, some exactly on top of each other.
Configuration random_configuration(int n, unsigned seed, bool clusters = false) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  Configuration c;
  for (int i = 0; i < n; ++i) {
    double x = 10 * unit(gen), y = 10 * unit(gen), z = 100 * unit(gen);
    if (clusters) {
      const int group = i % 4;
      x = 2 + group + 1e-3 * unit(gen), y = 5 + 1e-3 * unit(gen), z = 50 + 1e-3 * unit(gen);
      if (i % 7 == 0) x = 2 + group, y = 5, z = 50;  // coincident with others of its group
    }
    c.x.push_back(x), c.y.push_back(y), c.z.push_back(z);
  }
  return c;
}

// Per particle, the sum of the magnitudes of its pair terms: the scale against
// which rounding differences between sweeps are measured.
std::vector<double> pair_term_magnitudes(const Configuration& c) {
  std::vector<double> total(c.x.size());
  for (std::size_t i = 0; i < c.x.size(); ++i)
    for (std::size_t j = 0; j < c.x.size(); ++j) {
      const double dx = c.x[i] - c.x[j], dy = c.y[i] - c.y[j], dz = c.z[i] - c.z[j];
      const double r2 = dx * dx + dy * dy + dz * dz;
      if (r2 > 0) total[i] += 1 / r2;
    }
  return total;
}

TEST(PairForce, NewtonsThirdLawTheForcesSumToZero) {
  for (bool clusters : {false, true}) {
    const Configuration c = random_configuration(100, 11, clusters);
    const std::vector<double> scale = pair_term_magnitudes(c);
    double total_scale = 0;
    for (double s : scale) total_scale += s;
    for (const auto& [name, sweep] : sweeps) {
      const ForceArrays f = forces_of(c, sweep);
      double sx = 0, sy = 0, sz = 0;
      for (std::size_t i = 0; i < f.x.size(); ++i) sx += f.x[i], sy += f.y[i], sz += f.z[i];
      EXPECT_LE(std::abs(sx) + std::abs(sy) + std::abs(sz), 1e-13 * total_scale)
          << name << (clusters ? ", clustered" : ", uniform");
    }
  }
}

TEST(PairForce, ProgramSweepMatchesTheStraightforwardLoop) {
  for (int n : {1, 2, 3, 5, 17, 100, 333}) {
    for (bool clusters : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " particles" << (clusters ? ", clustered" : ""));
      const Configuration c = random_configuration(n, 100 + n, clusters);
      const ForceArrays reference = forces_of(c, coulomb_forces_reference);
      const ForceArrays program = forces_of(c, coulomb_forces);
      const std::vector<double> scale = pair_term_magnitudes(c);
      for (int i = 0; i < n; ++i) {
        const double tolerance = 1e-13 * scale[i];
        ASSERT_NEAR(program.x[i], reference.x[i], tolerance) << "particle " << i;
        ASSERT_NEAR(program.y[i], reference.y[i], tolerance) << "particle " << i;
        ASSERT_NEAR(program.z[i], reference.z[i], tolerance) << "particle " << i;
      }
    }
  }
}

TEST(PairForce, CouplingScalesTheForce) {
  const Configuration c = random_configuration(10, 5);
  const ForceArrays unit = forces_of(c, coulomb_forces, 1);
  const ForceArrays physical = forces_of(c, coulomb_forces, coupling);
  for (std::size_t i = 0; i < c.x.size(); ++i)
    EXPECT_NEAR(physical.x[i], coupling * unit.x[i], 1e-14 * std::abs(coupling * unit.x[i]));
}

}  // namespace
}  // namespace idealgas
