#include "core/gravity.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "core/format_g.h"
#include "core/ideal_gaz.h"
#include "core/physics_theory.h"

namespace idealgas {

namespace {

std::string show(double value) { return format_g(value, 2); }

// Below this p-value the profile is not barometric (as the sweeps' law test).
constexpr double least_p_value = 0.01;
constexpr int test_slices = 10;  // of the recorded slices, for the profile's test

// x^T A^-1 x for a symmetric positive definite A (n x n, row-major), by
// Cholesky; none if A is not positive definite.
std::optional<double> solve_quadratic_form(std::vector<double> a, std::vector<double> x, int n) {
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0)) return std::nullopt;
    a[j * n + j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / a[j * n + j];
    }
  }
  double sum = 0;  // |L^-1 x|^2
  for (int i = 0; i < n; ++i) {
    double s = x[i];
    for (int k = 0; k < i; ++k) s -= a[i * n + k] * x[k];
    x[i] = s / a[i * n + i];
    sum += x[i] * x[i];
  }
  return sum;
}

}  // namespace

std::vector<double> barometric_fractions(double H, double W, int slices) {
  std::vector<double> fractions(static_cast<std::size_t>(slices));
  // The integral of exp(-z / H) from a to b over that from 0 to W, written
  // with expm1 so that a weak field (H much larger than W) keeps its digits.
  const double whole = -std::expm1(-W / H);
  for (int s = 0; s < slices; ++s) {
    const double a = W * s / slices, b = W * (s + 1) / slices;
    fractions[static_cast<std::size_t>(s)] = std::exp(-a / H) * -std::expm1(-(b - a) / H) / whole;
  }
  return fractions;
}

namespace {

// Floor impulse less ceiling impulse = N m g tau + (p_z(end) - p_z(start)),
// less what the side walls gave along z (heat baths) and the pair forces'
// sum (zero to rounding), over the run up to its last settled state (no
// contact pending: core/physics.h), tau its flights. The run knows p_z(start);
// p_z(end) has mean zero (every particle's z velocity averages to zero over
// its orbit) and variance sum m^2 v_z^2, estimated from the end.
void weight_check(const IdealGaz& gas, PhysicsReport& report) {
  const PhysicsLedger& ledger = gas.physics->ledger;
  const PhysicsLedger::Settled& end = ledger.settled;
  const double area = gas.xmax * gas.ymax;
  const double tau = static_cast<double>(end.flights);
  const double N = gas.particle_count(), g = -gas.physics->field->acceleration()[2];
  const double floor = end.impulse[wall_of(2, 0)], ceiling = end.impulse[wall_of(2, 1)];
  const double side_z = end.tangential_momentum[2];
  const double weight = N * gas.mass * g * tau;
  const double pair_z = end.kick_momentum[2] + weight;
  const double change = end.momentum_z - ledger.start_momentum[2];
  const double residual = (floor - ceiling) - (weight + change - side_z - pair_z);
  report.lines.push_back(
      "  weight:           floor impulse less ceiling impulse " + show(floor - ceiling) +
      " = N m g tau " + show(weight) + " + change of the z momentum " + show(change) +
      (side_z != 0 ? " - the side walls' z momentum " + show(side_z) : "") + ", to " +
      show(std::abs(residual) / (floor + ceiling)) + " of the impulses (tau = " + show(tau) + ")");
  report.checks.push_back(
      judged({.key = "weight",
              .label = "floor pressure less ceiling pressure against N m g / A",
              .measured = (floor - ceiling) / (area * tau),
              .expected = (weight - ledger.start_momentum[2] - side_z - pair_z) / (area * tau),
              .error = std::sqrt(end.momentum_z_squares) / (area * tau)}));
}

}  // namespace

ProfileTest barometric_profile_test(const PhysicsMeasurements& m, double H, double free_height) {
  const std::vector<double> expected = barometric_fractions(H, free_height, m.slices);
  // Hotelling's T^2 of the batches' deviations from the expected fractions,
  // in `test_slices` slices (pairs of the recorded ones), the last left out
  // since the fractions sum to one: with B batch means of p components,
  // (B - p) / (p (B - 1)) T^2 is F(p, B - p). The slices' errors alone would
  // miss how a particle's flight ties neighbouring slices together.
  const int merge = m.slices / test_slices;
  const int p_components = test_slices - 1;
  const std::size_t batches = m.series.batches.front().size();
  const auto deviation = [&](int slice, std::size_t b) {
    double measured = 0, expected_sum = 0;
    for (int s = slice * merge; s < (slice + 1) * merge; ++s) {
      measured += m.series.batches[PhysicsMeasurements::slice_series + s][b];
      expected_sum += expected[static_cast<std::size_t>(s)];
    }
    return measured - expected_sum;
  };
  const int B = static_cast<int>(batches);
  std::vector<double> mean(static_cast<std::size_t>(p_components), 0.0);
  for (int i = 0; i < p_components; ++i)
    for (std::size_t b = 0; b < batches; ++b) mean[i] += deviation(i, b) / B;
  std::vector<double> covariance(static_cast<std::size_t>(p_components * p_components), 0.0);
  for (int i = 0; i < p_components; ++i)
    for (int j = 0; j < p_components; ++j)
      for (std::size_t b = 0; b < batches; ++b)
        covariance[i * p_components + j] +=
            (deviation(i, b) - mean[i]) * (deviation(j, b) - mean[j]) / (B - 1);
  const std::optional<double> quadratic = solve_quadratic_form(covariance, mean, p_components);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double T2 = quadratic ? B * *quadratic : nan;
  const double F = (B - p_components) / (static_cast<double>(p_components) * (B - 1)) * T2;
  const double p_value = f_upper_tail(F, p_components, B - p_components);
  // The error of lambda = 1 / H: 1 / (J^T (covariance / B)^-1 J), J the
  // slices' derivative with lambda (by a central difference).
  constexpr double step = 1e-4;
  const std::vector<double> above = barometric_fractions(H / (1 + step), free_height, m.slices);
  const std::vector<double> below = barometric_fractions(H / (1 - step), free_height, m.slices);
  std::vector<double> slope(static_cast<std::size_t>(p_components), 0.0);  // d fraction / d ln lambda
  for (int i = 0; i < p_components; ++i)
    for (int s = i * merge; s < (i + 1) * merge; ++s)
      slope[i] += (above[static_cast<std::size_t>(s)] - below[static_cast<std::size_t>(s)]) / (2 * step);
  const std::optional<double> information = solve_quadratic_form(covariance, slope, p_components);
  // The inverse of the batches' sample covariance overstates the information
  // by (B - 1) / (B - p - 2) on average (the inverse Wishart's mean).
  const bool fits = information && *information > 0 && B > p_components + 2;
  const double relative_error =
      fits ? std::sqrt((B - 1.0) / (B - p_components - 2.0) / (B * *information)) : nan;
  // The estimate J^T C^-1 d / J^T C^-1 J, with J^T C^-1 d from the polarised
  // forms (J + d and J - d).
  std::vector<double> sum(slope), difference(slope);
  for (int i = 0; i < p_components; ++i) sum[i] += mean[i], difference[i] -= mean[i];
  const std::optional<double> plus = solve_quadratic_form(covariance, sum, p_components);
  const std::optional<double> minus = solve_quadratic_form(covariance, difference, p_components);
  const double deviation_estimate =
      fits && plus && minus ? (*plus - *minus) / 4 / *information : nan;
  return {T2, p_value, deviation_estimate, relative_error};
}

namespace {

// The spheres' share of the free volume.
double mean_packing(const IdealGaz& gas) {
  const double free_volume =
      (gas.xmax - 2 * gas.R) * (gas.ymax - 2 * gas.R) * (gas.zmax - 2 * gas.R);
  return gas.particle_count() * (4.0 / 3.0) * std::numbers::pi * std::pow(gas.R, 3) / free_volume;
}

void barometric_check(const IdealGaz& gas, const PhysicsMeasurements& m, PhysicsReport& report) {
  const double g = -gas.physics->field->acceleration()[2];
  const WallKind& floor = *gas.physics->walls[wall_of(2, 0)];
  const bool maxwellian = gas.has_collisions() || !floor.is_specular();
  if (!maxwellian) {
    report.lines.push_back(
        "  density profile:  not barometric: without collisions or a heat-bath floor each "
        "particle keeps its own z energy, and the profile is the sum of the particles' own "
        "bouncing-ball profiles");
    return;
  }
  double kT = floor.bath_kT();
  for (const auto& wall : gas.physics->walls)
    if (!wall->is_specular() && wall->bath_kT() != kT) {
      report.lines.push_back(
          "  density profile:  not judged: the heat-bath walls are not all at one temperature");
      return;
    }
  if (kT == 0) kT = m.series.mean(PhysicsMeasurements::kT_series).mean;
  const double free_height = gas.zmax - 2 * gas.R;
  const double H = kT / (gas.mass * g);
  const std::vector<double> expected = barometric_fractions(H, free_height, m.slices);
  const ProfileTest test = barometric_profile_test(m, H, free_height);
  const double T2 = test.T2, p_value = test.p_value;
  const int B = static_cast<int>(m.series.batches.front().size());
  const int p_components = test_slices - 1;
  const MeanAndError bottom = m.series.mean(PhysicsMeasurements::slice_series);
  const MeanAndError top = m.series.mean(PhysicsMeasurements::slice_series + m.slices - 1);
  report.lines.push_back(
      "  density profile:  barometric, scale height k T / (m g) = " + show(H) +
      " over the free height " + show(free_height) + "; of " + std::to_string(m.slices) +
      " slices the lowest holds " + show(bottom.mean) + " (" + show(expected.front()) +
      " expected), the highest " + show(top.mean) + " (" + show(expected.back()) + ")");
  Check c{.key = "barometric",
          .label = "density profile against exp(-m g z / k T): Hotelling's T^2 over " +
                   std::to_string(test_slices) + " slices, p-value " + show(p_value),
          .measured = T2,
          .expected = static_cast<double>(p_components),
          .error = std::numeric_limits<double>::quiet_NaN()};
  // With collisions two things bias m g / k T, both estimated, and the profile
  // is judged only where their sum is below a tenth of the run's own relative
  // error of m g / k T:
  // - the flights are straight within a step and the field a kick at its end.
  //   In the bulk that splitting keeps exp(-m g z / k T) (for a uniform field
  //   its shadow energy only shifts the momenta by m g dt / 2); at the walls,
  //   where the kick and the bounce fall at different times, it biases
  //   m g / k T by about (g dt)^2 m / k T (measured: 0.35 to 0.75 of that);
  // - hard spheres are not an ideal gas: locally ln n + mu_ex(n) / k T falls
  //   as m g z / k T, with mu_ex / k T = 8 eta to first order in the packing
  //   eta, so the profile's m g / k T comes out low by about 8 eta.
  const bool collisions = gas.has_collisions();
  const double kick_bias = collisions ? g * g * gas.mass / kT : 0;  // dt = 1
  const double packing = collisions ? mean_packing(gas) : 0;
  const double bias = kick_bias + 8 * packing;
  const double error = test.inverse_height_relative_error;
  if (collisions)
    report.lines.push_back("  kick and spheres: m g / k T from the profile, measured/expected - 1 = " +
                           show(test.inverse_height_relative_deviation) + " +- " + show(error) +
                           "; biased by about " + show(bias) + " (the kick, (g dt)^2 m / k T, " +
                           show(kick_bias) + "; the spheres' size, 8 x packing, " +
                           show(8 * packing) + ")");
  if (collisions && !(bias < 0.1 * error)) {
    c.judgement = {Verdict::not_applicable,
                   "with collisions the field acts as a kick at the end of each step and the "
                   "spheres' size bends the profile: together about " + show(bias) +
                       " of m g / k T, not below a tenth of the run's error " + show(error)};
  } else if (B <= p_components + 1 || !std::isfinite(p_value)) {
    c.judgement = {Verdict::not_applicable,
                   "too few batches of steps for the slices, or their scatter is singular"};
  } else {
    c.z = normal_deviate_above(p_value);
    c.judgement = {p_value >= least_p_value ? Verdict::agrees : Verdict::disagrees, ""};
  }
  report.checks.push_back(c);
}

}  // namespace

void report_gravity(const IdealGaz& gas, const PhysicsMeasurements& m, PhysicsReport& report) {
  weight_check(gas, report);
  if (m.series.batches.front().size() < 2) return;
  barometric_check(gas, m, report);
}

}  // namespace idealgas
