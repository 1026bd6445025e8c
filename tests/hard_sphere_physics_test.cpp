// Hard spheres against theory: the equation of state at low and moderate
// packing, the bulk density against the walls' excess, the collision rate
// against Enskog, and the relaxation of the speeds to Maxwell-Boltzmann.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "core/hard_sphere_theory.h"
#include "core/hard_spheres.h"
#include "core/ideal_gaz.h"
#include "core/sphere_placement.h"
#include "core/statistics.h"

namespace idealgas {
namespace {

constexpr double mass = 0.01;

TEST(HardSphereTheory, IdentitiesAndLimits) {
  for (double e : {0.0, 0.05, 0.2, 0.3, 0.45}) {
    SCOPED_TRACE("packing " + std::to_string(e));
    // Z = 1 + 4 e g(s): the virial route from the contact value.
    EXPECT_NEAR(carnahan_starling(e), 1 + 4 * e * contact_value(e), 1e-13);
    const double n = density_at_packing(e, 1.3);
    EXPECT_NEAR(packing_fraction(n, 1.3), e, 1e-15);
    // B2 n = 4 e and B3 n^2 = 10 e^2: Carnahan-Starling's first coefficients.
    EXPECT_NEAR(virial_z(n, 1.3, 2), 1 + 4 * e, 1e-13);
    EXPECT_NEAR(virial_z(n, 1.3, 3), 1 + 4 * e + 10 * e * e, 1e-13);
  }
  // The closed form's series, 1 + 4e + 10e^2 + 18e^3 + 28e^4 + 40e^5 + ...
  EXPECT_NEAR(carnahan_starling(1e-3), 1 + 4e-3 + 10e-6 + 18e-9 + 28e-12, 1e-13);
  EXPECT_EQ(carnahan_starling(0), 1);
  EXPECT_EQ(contact_value(0), 1);
}

// The walls' tension: scaled-particle theory's at 0.3 worked by hand,
// -(9 / 2 pi) 0.09 1.3 / 0.7^3 = -0.488601, over s^2; and at low density its
// first order, whose Gibbs adsorption, -n d(beta gamma)/dn, is the walls'
// excess that the bulk density's estimate takes, (pi s^4 / 4) n^2.
TEST(HardSphereTheory, TheWallsTensionAndItsAdsorption) {
  EXPECT_NEAR(wall_tension_over_kT(0.3, 1) / -0.488601, 1, 1e-6);
  EXPECT_NEAR(wall_tension_over_kT(0.3, 2) * 4, wall_tension_over_kT(0.3, 1), 1e-15);
  const double s = 1.3, n = density_at_packing(1e-5, s), h = 1e-3 * n;
  const double slope =
      (wall_tension_over_kT(packing_fraction(n + h, s), s) -
       wall_tension_over_kT(packing_fraction(n - h, s), s)) / (2 * h);
  EXPECT_NEAR(-n * slope / (std::numbers::pi * std::pow(s, 4) / 4 * n * n), 1, 1e-4);
}

// Kolafa-Labik-Malijevsky: its series 1 + 4e + 10e^2 + (55/3)e^3 + (85/3)e^4,
// and at packing 0.15 and 0.25 the virial series with the known coefficients
// (B4 to B10 in units of e: 18.365, 28.225, 39.82, 53.34, 68.54, 85.8, 105.8)
// within 2e-4, where Carnahan-Starling runs 0.07% and 0.2% below it.
TEST(HardSphereTheory, KolafaLabikMalijevskyFollowsTheVirialSeries) {
  EXPECT_NEAR(kolafa_labik_malijevsky(1e-3),
              1 + 4e-3 + 10e-6 + 55.0 / 3 * 1e-9 + 85.0 / 3 * 1e-12 + 40e-15, 1e-15);
  EXPECT_EQ(hard_sphere_z(0.2), kolafa_labik_malijevsky(0.2));
  const double b[] = {1, 4, 10, 18.365, 28.225, 39.82, 53.34, 68.54, 85.8, 105.8};
  for (double e : {0.15, 0.25}) {
    SCOPED_TRACE("packing " + std::to_string(e));
    double virial = 0, power = 1;
    for (double coefficient : b) virial += coefficient * power, power *= e;
    // The tail beyond B10 grows about like (k + 1)^2: bounded by ~ 130 e^10 / (1 - e).
    const double tail = 130 * power / (1 - e);
    EXPECT_NEAR(kolafa_labik_malijevsky(e) / (virial + tail / 2), 1, 2e-4 + tail / 2 / virial);
    EXPECT_LT(carnahan_starling(e) / kolafa_labik_malijevsky(e) - 1, -0.0005);
    EXPECT_GT(carnahan_starling(e) / kolafa_labik_malijevsky(e) - 1, -0.005);
  }
}

// N spheres in a closed box: in the dilute limit the pairs are N (N - 1) / 2,
// not N^2 / 2, so Z - 1 = B2 n (1 - 1/N); denser, the shift is smaller
// relative to Z - 1 as S(0) falls; no particles, the open system's Z.
TEST(HardSphereTheory, AClosedBoxTakesItsFixedNumberFromZ) {
  EXPECT_NEAR((hard_sphere_z_closed(1e-4, 100) - 1) / (hard_sphere_z(1e-4) - 1), 1 - 1.0 / 100,
              1e-5);
  EXPECT_EQ(hard_sphere_z_closed(0.3, 0), hard_sphere_z(0.3));
  // e b''(e) S(0) / 2N at 0.05 with 217 spheres: b'' = 8 + 60 e + ..., S(0) = 1 / (1 + 8e + ...).
  EXPECT_NEAR(hard_sphere_z_closed(0.05, 217) - hard_sphere_z(0.05), -0.00090, 0.00002);
  const double dilute = (hard_sphere_z(0.05) - hard_sphere_z_closed(0.05, 1000)) /
                        (hard_sphere_z(0.05) - 1);
  const double dense =
      (hard_sphere_z(0.35) - hard_sphere_z_closed(0.35, 1000)) / (hard_sphere_z(0.35) - 1);
  EXPECT_GT(dilute, 2 * dense);
  EXPECT_GT(dense, 0);
}

TEST(HardSphereTheory, MaxwellBoltzmannDistribution) {
  const double kT_over_m = 2.5;
  // The density integrates to the distribution (midpoint rule, fine steps),
  // and its second moment is 3 kT/m.
  double integral = 0, second_moment = 0;
  const double dv = 1e-3;
  for (double v = dv / 2; v < 20; v += dv) {
    integral += maxwell_boltzmann_pdf(v, kT_over_m) * dv;
    second_moment += v * v * maxwell_boltzmann_pdf(v, kT_over_m) * dv;
    if (std::abs(v - 2.0005) < dv / 2) {
      EXPECT_NEAR(integral, maxwell_boltzmann_cdf(2.001, kT_over_m), 1e-7);
    }
  }
  EXPECT_NEAR(integral, 1, 1e-9);
  EXPECT_NEAR(second_moment, 3 * kT_over_m, 1e-8);
  EXPECT_EQ(maxwell_boltzmann_cdf(0, kT_over_m), 0);
}

std::vector<double> speeds_of(const bit& v) {
  std::vector<double> speeds;
  for (int i = 0; i < v.size(); ++i)
    speeds.push_back(std::sqrt(v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i]));
  return speeds;
}

double kT_over_m_of(const bit& v) {
  double sum = 0;
  for (int i = 0; i < v.size(); ++i) sum += v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i];
  return sum / (3 * v.size());
}

// Kolmogorov's asymptotic critical value at the 1% level is 1.63 / sqrt(M).
double ks_critical_1_percent(std::size_t samples) { return 1.63 / std::sqrt(double(samples)); }

TEST(HardSphereTheory, KsDistanceOfMaxwellianSamples) {
  std::mt19937 gen(5);
  std::normal_distribution<double> component(0, 1);
  for (int trial = 0; trial < 5; ++trial) {
    bit v(4000);
    for (int i = 0; i < v.size(); ++i)
      v.x[i] = component(gen), v.y[i] = component(gen), v.z[i] = component(gen);
    EXPECT_LT(ks_distance(speeds_of(v), 1), ks_critical_1_percent(4000));
  }
  // Components uniform over [0, 1], the program's start, are far from it.
  std::uniform_real_distribution<double> uniform(0, 1);
  bit v(4000);
  for (int i = 0; i < v.size(); ++i)
    v.x[i] = uniform(gen), v.y[i] = uniform(gen), v.z[i] = uniform(gen);
  EXPECT_GT(ks_distance(speeds_of(v), kT_over_m_of(v)), 3 * ks_critical_1_percent(4000));
}

// A large sample is sorted on its bits, digit by digit: the distance is the one
// std::sort's order gives, bit for bit, with ties, zeros and a wide range of
// exponents among the speeds.
TEST(HardSphereTheory, KsDistanceOfALargeSampleIsTheSortedOnes) {
  std::mt19937 gen(8);
  std::normal_distribution<double> component(0, 1);
  bit v(100000);
  for (int i = 0; i < v.size(); ++i)
    v.x[i] = component(gen), v.y[i] = component(gen), v.z[i] = component(gen);
  std::vector<double> speeds = speeds_of(v);
  for (std::size_t i = 0; i < 300; ++i) speeds[i] = speeds[i + 300];  // ties
  speeds[7] = 0;
  speeds[9] = 1e-300;
  speeds[11] = 1e10;
  std::vector<double> sorted = speeds;
  std::sort(sorted.begin(), sorted.end());
  const double count = static_cast<double>(sorted.size());
  double distance = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const double F = maxwell_boltzmann_cdf(sorted[i], 1);
    distance = std::max({distance, F - i / count, (i + 1) / count - F});
  }
  EXPECT_EQ(ks_distance(speeds, 1), distance);
}

// A cube of free width `width` diameters (unit diameter) holding spheres at a
// mean packing `packing`, started as the program starts them: random
// addition, velocity components uniform over [0, 2].
struct SphereBox {
  std::array<double, 3> extent;
  double radius = 0.5;
  int n;
  bit r, v;
  HardSphereFlight flight;

  SphereBox(std::uint32_t seed, double width, double packing, double margin)
      : extent{width + 1, width + 1, width + 1},
        n(static_cast<int>(std::round(density_at_packing(packing, 1) * width * width * width))),
        r(n),
        v(n),
        flight(n, extent, radius, mass) {
    std::mt19937 gen(seed);
    place_without_overlap(gen, r, extent, radius);
    std::uniform_real_distribution<double> component(0, 2);
    for (int i = 0; i < n; ++i)
      v.x[i] = component(gen), v.y[i] = component(gen), v.z[i] = component(gen);
    flight.set_inner_margin(margin);
  }
  double free_width() const { return extent[0] - 1; }
  double inner_width() const { return free_width() - 2 * flight.inner_margin(); }
  int inner_count() const {
    const double lo = radius + flight.inner_margin(),
                 hi = extent[0] - radius - flight.inner_margin();
    int count = 0;
    for (int i = 0; i < n; ++i)
      count += r.x[i] >= lo && r.x[i] <= hi && r.y[i] >= lo && r.y[i] <= hi && r.z[i] >= lo &&
               r.z[i] <= hi;
    return count;
  }
};

struct BulkMeasurement {
  MeanAndError z;               // central-patch pressure over n_inner k T
  MeanAndError inner_density;   // centres per unit volume in the inner region
  MeanAndError collision_rate;  // per sphere per unit time, in the inner region
  double kT_over_m;
};

// Flights of one time unit: `settle` to forget the start, then `blocks`
// blocks of `flights` each; the inner density is sampled at every flight's end.
BulkMeasurement measure(SphereBox& box, int settle, int blocks, int flights) {
  WallImpulses6 ignored;
  for (int f = 0; f < settle; ++f) box.flight.fly(box.r, box.v, 1, ignored);
  const double kT_over_m = kT_over_m_of(box.v);  // conserved
  const double inner = box.inner_width();
  const double patch_area = inner * inner;
  const double inner_volume = inner * inner * inner;
  std::vector<double> z, density, rate;
  for (int b = 0; b < blocks; ++b) {
    WallImpulses6 impulses;
    double counted = 0, collisions = 0;
    for (int f = 0; f < flights; ++f) {
      collisions += static_cast<double>(box.flight.fly(box.r, box.v, 1, impulses).inner_collisions);
      counted += box.inner_count();
    }
    double impulse = 0;
    for (double w : impulses.central) impulse += std::abs(w);
    const double pressure = impulse / (6 * patch_area * flights);
    const double n_inner = counted / flights / inner_volume;
    density.push_back(n_inner);
    z.push_back(pressure / (n_inner * mass * kT_over_m));
    // Each contact in the region is one collision for each of two spheres.
    rate.push_back(2 * collisions / (n_inner * inner_volume * flights));
  }
  return {mean_and_error(z), mean_and_error(density), mean_and_error(rate), kT_over_m};
}

// At low packing the virial series is the whole story: Z = 1 + B2 n + B3 n^2
// = 1 + 4 e + 10 e^2, here 1.08 + 0.004, the rest below 1e-4. A margin of one
// diameter keeps the patches clear of the edges (at first order in the
// density a sphere feels a second wall only within one diameter of it).
// The error is calibrated on the scatter of six independent runs, not on block
// means: at this density a sphere crosses the box between collisions, and a
// block whose wall count fell short is made up by the next, so the blocks'
// standard error overstates the error (by a factor of about 3 here; printed).
TEST(HardSpherePhysics, LowPackingFollowsTheVirialSeries) {
  std::vector<double> z, block_errors;
  double expected = 0, b2_part = 0;
  for (std::uint32_t seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
    SphereBox box(seed, 16, 0.02, 1);
    const BulkMeasurement m = measure(box, 20, 10, 60);
    z.push_back(m.z.mean);
    block_errors.push_back(m.z.error);
    expected += virial_z(m.inner_density.mean, 1, 3) / 6;
    b2_part += (virial_z(m.inner_density.mean, 1, 2) - 1) / 6;
  }
  const MeanAndError measured = mean_and_error(z);
  const MeanAndError block_error = mean_and_error(block_errors);
  std::printf(
      "low packing: Z = %.4f +- %.4f over 6 runs (blocks claim %.4f each, %.4f for 6), "
      "1 + B2 n + B3 n^2 = %.4f\n",
      measured.mean, measured.error, block_error.mean, block_error.mean / std::sqrt(6.0), expected);
  // Student's t for 5 degrees of freedom at 99.5%: 4.03.
  EXPECT_NEAR(measured.mean, expected, 4.03 * measured.error);
  EXPECT_LT(measured.error, b2_part / 20);  // B2 n itself is resolved 20 times over
}

// Moderate packing: Carnahan-Starling at the density measured in the middle
// of the box (two diameters inside the contact planes, where the wall's
// layering has all but died away) within 2%; the wall pressure on the walls'
// central patches, two diameters from their edges. (The density of a smaller
// middle region fluctuates too slowly, by diffusion, to be measured to the
// 1% that Z needs in a run this short.) The collision rate in the middle
// against Enskog's within 5%. The bulk density sits below N / V_free: the
// first-order wall excess accounts for most of the difference (it
// overestimates the excess at these packings, where the contact density grows
// faster than n^2). And the speeds, started uniform per component, are
// Maxwell-Boltzmann's after some 50 collisions per sphere.
TEST(HardSpherePhysics, ModeratePackingFollowsCarnahanStarling) {
  for (double packing : {0.2, 0.3}) {
    SCOPED_TRACE("mean packing " + std::to_string(packing));
    SphereBox box(3, 12, packing, 2);
    const double ks_start = ks_distance(speeds_of(box.v), kT_over_m_of(box.v));
    const BulkMeasurement m = measure(box, 8, 8, 12);
    const double e = packing_fraction(m.inner_density.mean, 1);
    const double expected = carnahan_starling(e);
    const double estimate = bulk_density(box.n, free_box(box.extent, 0.5), 1);
    const double mean_density = box.n / std::pow(box.free_width(), 3);
    const double enskog = enskog_collision_rate(m.inner_density.mean, 1, m.kT_over_m);
    const double ks_end = ks_distance(speeds_of(box.v), m.kT_over_m);
    const double explained = (mean_density - m.inner_density.mean) / (mean_density - estimate);
    std::printf(
        "packing %.2f: inner e = %.4f, Z = %.4f +- %.4f, CS = %.4f (%+.2f%%); inner n = %.4f +- "
        "%.4f, wall-excess n = %.4f, N/V = %.4f (first order explains %.2f); rate %.4f +- %.4f, "
        "Enskog %.4f (%+.2f%%); KS %.4f -> %.4f\n",
        packing, e, m.z.mean, m.z.error, expected, 100 * (m.z.mean / expected - 1),
        m.inner_density.mean, m.inner_density.error, estimate, mean_density, explained,
        m.collision_rate.mean, m.collision_rate.error, enskog,
        100 * (m.collision_rate.mean / enskog - 1), ks_start, ks_end);
    EXPECT_NEAR(m.z.mean / expected, 1, 0.02);
    EXPECT_NEAR(m.collision_rate.mean / enskog, 1, 0.05);
    EXPECT_GT(explained, 0.6);
    EXPECT_LT(explained, 1.0);
    EXPECT_LT(ks_end, ks_critical_1_percent(box.n));
    EXPECT_GT(ks_start, 2 * ks_critical_1_percent(box.n));
  }
}

// At low packing the first-order wall excess is the whole of it: the density
// in the middle matches the estimate (within 3 standard errors), and not
// N / V_free, which is 4 standard errors away. (At packing 0.05 in a box 16
// diameters across the excess lowers the bulk density by 1.4%.)
TEST(HardSpherePhysics, BulkDensityAtLowPackingIsTheWallExcessEstimate) {
  SphereBox box(21, 16, 0.05, 2);
  const BulkMeasurement m = measure(box, 10, 10, 40);
  const double estimate = bulk_density(box.n, free_box(box.extent, 0.5), 1);
  const double mean_density = box.n / std::pow(box.free_width(), 3);
  std::printf("packing 0.05: inner n = %.5f +- %.5f, wall-excess n = %.5f, N/V = %.5f\n",
              m.inner_density.mean, m.inner_density.error, estimate, mean_density);
  EXPECT_NEAR(m.inner_density.mean, estimate, 3 * m.inner_density.error);
  EXPECT_GT(mean_density - m.inner_density.mean, 4 * m.inner_density.error);
}

}  // namespace
}  // namespace idealgas
