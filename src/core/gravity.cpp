#include "core/gravity.h"

#include <cmath>

#include "core/format_g.h"
#include "core/ideal_gaz.h"
#include "core/physics_theory.h"
#include "core/sweep_statistics.h"

namespace idealgas {

namespace {

std::string show(double value) { return format_g(value, 2); }

// Below this p-value the profile is not barometric (as the sweeps' law test).
constexpr double least_p_value = 0.01;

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
// sum (zero to rounding). The run knows p_z(start); p_z(end) has mean zero
// (every particle's z velocity averages to zero over its orbit) and
// variance sum m^2 v_z^2, estimated from the end.
void weight_check(const IdealGaz& gas, PhysicsReport& report) {
  const PhysicsLedger& ledger = gas.physics->ledger;
  const double area = gas.xmax * gas.ymax;
  const double tau = static_cast<double>(ledger.steps);
  const double N = gas.particle_count(), g = gas.physics->field->acceleration()[2] * -1;
  const double floor = ledger.impulse[wall_of(2, 0)], ceiling = ledger.impulse[wall_of(2, 1)];
  const double side_z = ledger.tangential_momentum[2];
  const double weight = N * gas.mass * g * tau;
  const double pair_z = ledger.kick_momentum[2] + weight;
  double end_z = 0, end_squares = 0;
  for (double vz : gas.v.z) end_z += gas.mass * vz, end_squares += gas.mass * vz * gas.mass * vz;
  const double change = end_z - ledger.start_momentum[2];
  const double residual = (floor - ceiling) - (weight + change - side_z - pair_z);
  report.lines.push_back("  weight:           floor impulse less ceiling impulse " +
                         show(floor - ceiling) + " = N m g tau " + show(weight) +
                         " + change of the z momentum " + show(change) +
                         (side_z != 0 ? " - the side walls' z momentum " + show(side_z) : "") +
                         ", to " + show(std::abs(residual) / (floor + ceiling)) +
                         " of the impulses");
  report.checks.push_back(judged(
      {.key = "weight",
       .label = "floor pressure less ceiling pressure against N m g / A",
       .measured = (floor - ceiling) / (area * tau),
       .expected = (weight - ledger.start_momentum[2] - side_z - pair_z) / (area * tau),
       .error = std::sqrt(end_squares) / (area * tau)}));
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
  double chi_square = 0;
  bool errors_finite = true;
  for (int s = 0; s < m.slices; ++s) {
    const MeanAndError f = m.series.mean(PhysicsMeasurements::slice_series + s);
    if (!(f.error > 0)) errors_finite = false;
    chi_square += std::pow((f.mean - expected[static_cast<std::size_t>(s)]) / f.error, 2);
  }
  const int degrees = m.slices - 1;  // the fractions sum to one
  const double p = chi_square_p_value(chi_square, degrees);
  report.lines.push_back("  density profile:  barometric, scale height k T / (m g) = " + show(H) +
                         " over the free height " + show(free_height) + ", in " +
                         std::to_string(m.slices) + " slices");
  Check c{.key = "barometric",
          .label = "density profile: chi-square against exp(-m g z / k T), p-value " + show(p),
          .measured = chi_square,
          .expected = static_cast<double>(degrees),
          .error = std::sqrt(2.0 * degrees)};
  if (!errors_finite || !std::isfinite(p))
    c.judgement = {Verdict::not_applicable, "some slice has no finite, positive error"};
  else
    c.judgement = {p >= least_p_value ? Verdict::agrees : Verdict::disagrees, ""};
  report.checks.push_back(c);
}

}  // namespace

void report_gravity(const IdealGaz& gas, const PhysicsMeasurements& m, PhysicsReport& report) {
  weight_check(gas, report);
  if (m.series.batches.front().size() < 2) return;
  barometric_check(gas, m, report);
}

}  // namespace idealgas
