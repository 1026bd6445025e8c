// The specular wall pass on hand-made particles.
#include "core/walls.h"

#include "core/pair_force.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace idealgas {
namespace {

// Checks the wall reflection at three levels. The closed form for one coordinate,
// reflect_specular, is held against hand-worked cases and against a loop that bounces off one
// plane at a time. The gas's own wall pass then runs on a single hand-placed particle, to pin
// which tally each wall feeds and with what sign. Last, the array kernels behind bounce_axis are
// compared bit for bit with reflect_specular, which makes the closed form the reference for them.
constexpr double R = 0.39;
constexpr double lo = R;
constexpr double hi = 10 - R;  // 9.61, the far contact plane of a 10-wide box
constexpr double width = hi - lo;

// One reflection at a time, as a particle would meet the planes: the
// behaviour the closed form must reproduce.
Reflection reflect_step_by_step(double x, double v, double lo, double hi) {
  Reflection out{x, v, 0, 0};
  // Ends only for finite positions of moderate size: each bounce takes one width off the
  // overshoot, which rounding would swallow at 1e300, and an infinite position would flip sign
  // forever. From x = -9.83, v = -10 the low plane gives 10.61, then the high plane gives 8.61,
  // with one hit on each.
  for (;;) {
    // The sign of the velocity matters as much as the position: a mirrored particle moves away
    // from the plane it just met, so the next hit can only be on the opposite one.
    if (out.position <= lo && out.velocity < 0) {
      out.position = 2 * lo - out.position, out.velocity = -out.velocity, ++out.low_hits;
    } else if (out.position >= hi && out.velocity > 0) {
      out.position = 2 * hi - out.position, out.velocity = -out.velocity, ++out.high_hits;
    } else {
      return out;
    }
  }
}

TEST(ReflectSpecular, HandWorkedCases) {
  // The nearest representable neighbours of the planes show that contact is inclusive: a particle
  // on the plane reflects, one a single rounding step inside does not.
  const double above_lo = std::nextafter(lo, HUGE_VAL);
  const double below_hi = std::nextafter(hi, 0.0);
  const struct {
    const char* name;
    double x, v;
    Reflection expected;
  } cases[] = {
      {"exactly at the low plane, approaching", lo, -1, {lo, 1, 1, 0}},
      {"just inside the low plane", above_lo, -1, {above_lo, -1, 0, 0}},
      {"at the low plane, leaving", lo, 1, {lo, 1, 0, 0}},
      {"past the low plane, mirrored", 0.1, -2, {2 * lo - 0.1, 2, 1, 0}},
      {"on the wall itself, at rest", 0, 0, {0, 0, 0, 0}},
      {"exactly at the high plane, approaching", hi, 1, {hi, -1, 0, 1}},
      {"just inside the high plane", below_hi, 1, {below_hi, 1, 0, 0}},
      {"past the high plane, leaving", 9.9, -3, {9.9, -3, 0, 0}},
      {"past the high plane, mirrored", 9.9, 3, {2 * hi - 9.9, -3, 0, 1}},
      {"through both planes in one step", lo - width - 1, -10, {hi - 1, -10, 1, 1}},
      {"through three planes", hi + 2 * width + 0.5, 10, {hi - 0.5, -10, 1, 2}},
      {"overshoot of exactly one width", lo - width, -10, {hi, -10, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reflection out = reflect_specular(c.x, c.v, lo, hi);
    // Positions get a tolerance because the closed form may round differently from the expected
    // expression; velocities only change sign, so they must match exactly.
    EXPECT_NEAR(out.position, c.expected.position, 1e-14);
    EXPECT_EQ(out.velocity, c.expected.velocity);
    EXPECT_EQ(out.low_hits, c.expected.low_hits);
    EXPECT_EQ(out.high_hits, c.expected.high_hits);
  }
}

TEST(ReflectSpecular, ClosedFormMatchesBouncingOneWallAtATime) {
  std::mt19937_64 gen(7);
  // Up to six widths of overshoot means up to six reflections, so both odd and even counts occur.
  std::uniform_real_distribution<double> overshoot(0, 6 * width);
  std::uniform_real_distribution<double> speed(1e-3, 60);
  for (int i = 0; i < 20000; ++i) {
    const bool low_side = i % 2 == 0;
    const double x = low_side ? lo - overshoot(gen) : hi + overshoot(gen);
    // The velocity points outward on either side, so every sample reflects at least once.
    const double v = low_side ? -speed(gen) : speed(gen);
    const Reflection expected = reflect_step_by_step(x, v, lo, hi);
    const Reflection actual = reflect_specular(x, v, lo, hi);
    SCOPED_TRACE(testing::Message() << "x = " << x << ", v = " << v);
    ASSERT_NEAR(actual.position, expected.position, 1e-12);
    ASSERT_EQ(actual.velocity, expected.velocity);
    ASSERT_EQ(actual.low_hits, expected.low_hits);
    ASSERT_EQ(actual.high_hits, expected.high_hits);
    // No tolerance here: the closed form must not let rounding put a particle outside the contact
    // planes.
    ASSERT_GE(actual.position, lo);
    ASSERT_LE(actual.position, hi);
  }
}

TEST(ReflectSpecular, AnyOvershootEndsAtOnceAndNonFiniteIsLeftAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = HUGE_VAL;
  for (double x : {nan, inf, -inf}) {
    for (double v : {-1.0, 1.0, nan}) {
      const Reflection out = reflect_specular(x, v, lo, hi);
      EXPECT_EQ(out.low_hits + out.high_hits, 0) << x << " " << v;
    }
  }
  // Far too distant for the step-by-step loop. About 1e300 / 9.22 = 1.1e299 crossings are shared
  // between two alternating walls, some 5e298 each, hence the bound of 1e298 and the near-equal
  // counts.
  const Reflection far = reflect_specular(1e300, 1, lo, hi);
  EXPECT_GE(far.position, lo);
  EXPECT_LE(far.position, hi);
  EXPECT_GT(far.high_hits, 1e298);
  EXPECT_NEAR(far.low_hits, far.high_hits, 1.0);
}

// A one-particle gas placed by hand in the standard 10 x 10 x 100 box.
struct OneParticle {
  // The seed has no bearing on the tests, since the constructor overwrites the particle's position
  // and velocity.
  IdealGaz gas{0, GasParameters{.particles = 1}};
  OneParticle(double x, double y, double z, double vx, double vy, double vz) {
    gas.r.x = {x}, gas.r.y = {y}, gas.r.z = {z};
    gas.v.x = {vx}, gas.v.y = {vy}, gas.v.z = {vz};
  }
};

TEST(WallPass, EachWallTalliesTwoMTimesTheNewComponent) {
  // The numbering is not uniform across axes: 1 is the high wall for x and z but the low wall for
  // y. Low walls tally positive values and high walls negative ones, following the sign of the
  // velocity after the bounce.
  struct Tallies {
    double px1, px2, py1, py2, pz1, pz2;
  };
  const double dp = 2 * 0.01 * 3;  // 2 m |v| for |v| = 3
  const struct {
    const char* name;
    double x, y, z, vx, vy, vz;
    Tallies expected;
  } cases[] = {
      {"low y wall: py1", 5, 0.2, 50, 0, -3, 0, {0, 0, dp, 0, 0, 0}},
      {"high y wall: py2", 5, 9.8, 50, 0, 3, 0, {0, 0, 0, -dp, 0, 0}},
      {"high x wall: px1", 9.8, 5, 50, 3, 0, 0, {-dp, 0, 0, 0, 0, 0}},
      {"low x wall: px2", 0.2, 5, 50, -3, 0, 0, {0, dp, 0, 0, 0, 0}},
      {"high z wall: pz1", 5, 5, 99.8, 0, 0, 3, {0, 0, 0, 0, -dp, 0}},
      {"low z wall: pz2", 5, 5, 0.2, 0, 0, -3, {0, 0, 0, 0, 0, dp}},
      {"corner: each axis on its own", 0.2, 9.8, 0.1, -3, 3, -3, {0, dp, 0, -dp, 0, dp}},
      {"within R but leaving: nothing", 0.2, 9.8, 0.1, 3, -3, 3, {0, 0, 0, 0, 0, 0}},
      {"double crossing in one step", 5, 0.39 - 9.22 - 1, 50, 0, -3, 0, {0, 0, dp, -dp, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneParticle fixture(c.x, c.y, c.z, c.vx, c.vy, c.vz);
    IdealGaz& gas = fixture.gas;
    // Clears the tallies first, so that what is read below comes from this one pass.
    gas.zero_step_tallies();
    gas.changespeedwall();
    EXPECT_DOUBLE_EQ(gas.px1, c.expected.px1);
    EXPECT_DOUBLE_EQ(gas.px2, c.expected.px2);
    EXPECT_DOUBLE_EQ(gas.py1, c.expected.py1);
    EXPECT_DOUBLE_EQ(gas.py2, c.expected.py2);
    EXPECT_DOUBLE_EQ(gas.pz1, c.expected.pz1);
    EXPECT_DOUBLE_EQ(gas.pz2, c.expected.pz2);
  }
}

TEST(WallPass, MirrorsPositionsAndLeavesParticlesMovingInward) {
  OneParticle fixture(0.2, 9.8, 99.9, -1, 2, 4);
  IdealGaz& gas = fixture.gas;
  gas.zero_step_tallies();
  gas.changespeedwall();
  // With planes 0.39 from each wall: 0.78 - 0.2 = 0.58, 19.22 - 9.8 = 9.42 and, on the 100-long
  // axis, 199.22 - 99.9 = 99.32.
  EXPECT_DOUBLE_EQ(gas.r.x[0], 0.58);
  EXPECT_DOUBLE_EQ(gas.r.y[0], 9.42);
  EXPECT_DOUBLE_EQ(gas.r.z[0], 99.32);
  EXPECT_EQ(gas.v.x[0], 1);
  EXPECT_EQ(gas.v.y[0], -2);
  EXPECT_EQ(gas.v.z[0], -4);
  // A second pass finds nothing to do: the particle is inside and leaving.
  gas.zero_step_tallies();
  gas.changespeedwall();
  EXPECT_EQ(gas.px1 + gas.px2 + gas.py1 + gas.py2 + gas.pz1 + gas.pz2, 0);
}

}  // namespace
}  // namespace idealgas

namespace idealgas {
namespace {

// The wall pass's fast paths against the reflection worked one particle at a
// time: every stored bit must agree, for the portable loop and the AVX2 one.
TEST(BounceAxis, KernelsStoreExactlyWhatReflectSpecularGives) {
  std::mt19937_64 gen(11);
  // The positions reach beyond one width outside either plane (-8.83 and 18.83), so the draws
  // include particles that need more than one reflection.
  std::uniform_real_distribution<double> place(-12, 22), speed(-11, 11);
  const double special[] = {lo,
                            hi,
                            std::nextafter(lo, 0.0),
                            std::nextafter(hi, 20.0),
                            0,
                            10,
                            lo - width,
                            hi + width,
                            HUGE_VAL,
                            -HUGE_VAL,
                            std::numeric_limits<double>::quiet_NaN()};
  for (PairKernel kernel : {PairKernel::portable, PairKernel::avx2}) {
    // A machine without AVX2 still checks the portable loop.
    if (!kernel_available(kernel)) continue;
    // AVX2 handles four doubles at a time, so these counts cover less than one vector, exactly
    // one, and whole vectors with a remainder.
    for (int n : {1, 3, 4, 7, 100, 101}) {
      SCOPED_TRACE(testing::Message() << (kernel == PairKernel::avx2 ? "avx2" : "portable") << ", "
                                      << n << " particles");
      // The tallies start at 1 rather than 0, so an entry the kernel fails to overwrite shows up
      // where 0 is expected.
      std::vector<double> x(n), v(n), low(n, 1.0), high(n, 1.0);
      for (int i = 0; i < n; ++i) {
        // Every fifth particle takes the next special value in turn; the runs of 100 and 101 go
        // through the whole list.
        x[i] = i % 5 == 0 ? special[(i / 5) % std::size(special)] : place(gen);
        v[i] = i % 7 == 3 ? 0.0 : speed(gen);
      }
      // The kernel works in place, so the inputs are kept for computing the expected results.
      const std::vector<double> x0 = x, v0 = v;
      const bool any_fold =
          bounce_axis(kernel, x.data(), v.data(), low.data(), high.data(), n, lo, hi);
      bool expect_fold = false;
      for (int i = 0; i < n; ++i) {
        const Reflection r = reflect_specular(x0[i], v0[i], lo, hi);
        const bool to_low = x0[i] <= lo && v0[i] < 0, to_high = x0[i] >= hi && v0[i] > 0;
        const double overshoot = to_low ? lo - x0[i] : x0[i] - hi;
        // The negated comparison sends an overshoot of exactly one width, or an infinite one, to
        // the general fold. A NaN position fails both plane tests and is instead expected to come
        // back unchanged.
        if ((to_low || to_high) && !(overshoot < width)) {  // left untouched for the general fold
          expect_fold = true;
          EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(x0[i])) << i;
          continue;
        }
        const double speed_after = std::abs(r.velocity);
        // Comparing bits lets NaN equal itself and tells -0.0 from 0.0, neither of which == can
        // do.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(r.position))
            << i;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v[i]), std::bit_cast<std::uint64_t>(r.velocity))
            << i;
        // With less than one width of overshoot a particle meets at most one wall, so a tally is
        // either a single 2 m |v| or zero.
        EXPECT_EQ(low[i], r.low_hits > 0 ? two_m * speed_after : 0.0) << i;
        EXPECT_EQ(high[i], r.high_hits > 0 ? -(two_m * speed_after) : 0.0) << i;
      }
      // The return value must be true exactly when some particle was left for the general fold,
      // since a caller has no other signal of it here.
      EXPECT_EQ(any_fold, expect_fold);
    }
  }
}

}  // namespace
}  // namespace idealgas
