/*
 * Turns what a run measured into checks and summary lines that judge it. physics_report drives
 * this: it fills the figures of each wall from the ledger and the batch means, closes the energy
 * balance, adds the heat-bath and gravity checks where the gas has them, and last formats the
 * collected checks. Those steps append to one report, so their order is the order of its lines.
 * The statistical functions are independent of the gas and give tail probabilities and normal
 * deviates. The ledger's totals and the gas's kinetic energy are read as final, so the report
 * belongs after the run.
 */
#include "core/physics_theory.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"
#include "core/format_g.h"
#include "core/gravity.h"
#include "core/heat_bath.h"
#include "core/statistics.h"

namespace idealgas {

namespace {

std::string show(double value) { return format_g(value, 2); }

}  // namespace

Check judged(Check check) {
  const double z = check.standard_errors_apart();
  // The division by the error has already happened, so an error of 0 has made z infinite or NaN by
  // now; the negated comparison also catches an error that is itself NaN.
  if (!(check.error > 0) || !std::isfinite(check.error) || !std::isfinite(z)) {
    check.judgement = {Verdict::not_applicable, "its error is not a finite, positive number"};
    return check;
  }
  // The sign of z does not matter, and a deviation of exactly agreement_sigmas still agrees.
  check.judgement = {std::abs(z) <= agreement_sigmas ? Verdict::agrees : Verdict::disagrees, ""};
  return check;
}

namespace {

// The continued fraction of the regularised incomplete beta function
// (modified Lentz), convergent for x < (a + 1) / (a + b + 2).
double beta_fraction(double a, double b, double x) {
  // Stands in for a denominator that vanishes, so that the next reciprocal or quotient stays
  // finite.
  constexpr double tiny = 1e-300;
  double c = 1, d = 1 - (a + b) * x / (a + 1);
  if (std::abs(d) < tiny) d = tiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m < 300; ++m) {
    const double m2 = 2.0 * m;
    // Each round applies two coefficients of the fraction, this one and then the one with the
    // minus sign below; c and d carry over from one to the other, so the two halves cannot be
    // swapped.
    double aa = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
    d = 1 + aa * d, c = 1 + aa / c;
    d = 1 / (std::abs(d) < tiny ? tiny : d), c = std::abs(c) < tiny ? tiny : c;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
    d = 1 + aa * d, c = 1 + aa / c;
    d = 1 / (std::abs(d) < tiny ? tiny : d), c = std::abs(c) < tiny ? tiny : c;
    const double delta = d * c;
    h *= delta;
    // Once a factor is within 1e-15 of 1, further rounds no longer change h noticeably.
    if (std::abs(delta - 1) < 1e-15) break;
  }
  return h;
}

// I_x(a, b).
double incomplete_beta(double a, double b, double x) {
  // The ends are answered directly because the logarithms below are infinite there.
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(log_gamma(a + b) - log_gamma(a) - log_gamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  // The fraction converges quickly only on this side; beyond it the symmetry I_x(a, b) = 1 -
  // I_{1-x}(b, a) is used, and front is the same for both. With a = b = 1 and x = 0.9 the limit is
  // 0.5, so the result is 1 - I_0.1(1, 1) = 0.9.
  if (x < (a + 1) / (a + b + 2)) return front * beta_fraction(a, b, x) / a;
  return 1 - front * beta_fraction(b, a, 1 - x) / b;
}

}  // namespace

double f_upper_tail(double f, double d1, double d2) {
  // A NaN f also ends here with 1. For f = 1 and d1 = d2 = 2 the call below is I_0.5(1, 1) = 0.5.
  if (!(f > 0)) return 1;
  // P(F >= f) = I_{d2 / (d2 + d1 f)}(d2 / 2, d1 / 2)
  return incomplete_beta(d2 / 2, d1 / 2, d2 / (d2 + d1 * f));
}

double normal_deviate_above(double p) {
  // Bisection on the upper tail erfc(z / sqrt 2) / 2, which falls with z.
  double lo = -40, hi = 40;
  // Each round halves the bracket of width 80, so 200 rounds go past the resolution of a double. p
  // = 0.5 gives about 0, and p of 1 or more drives the result down to -40.
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > p ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// at() throws on a series index out of range instead of reading past the end.
MeanAndError BatchSeries::mean(std::size_t s) const { return mean_and_error(batches.at(s)); }

std::unique_ptr<PhysicsWatch> make_physics_watch(const IdealGaz& gas, const RunParameters& run) {
  return std::make_unique<PhysicsWatch>(gas, run);
}
RunObserver& as_observer(PhysicsWatch& watch) { return watch; }
PhysicsMeasurements measurements(const PhysicsWatch& watch) { return watch.result(); }

std::string temperature_line(double gas_law_pressure, int particles, double volume) {
  // The volume makes this a floating-point division, so zero particles give a non-finite value,
  // which the test below catches, and not an integer trap.
  const double kT = gas_law_pressure * volume / particles;
  // A box that every particle has left has no temperature from then on.
  if (!std::isfinite(kT))
    return "  temperature k T:  undefined (the box was empty for part of the run)";
  return "  temperature k T:  " + show(kT) + " energy units, " + show(kT / k) +
         " K through k = " + show(k) + " J/K (mean over the run)";
}

bool uses_physics_rows(const GasParameters& gas) {
  // The default-constructed parameters are the reference, so a temperature set explicitly to its
  // default still counts as plain.
  const GasParameters plain;
  return gas.temperature != plain.temperature || needs_physics(gas);
}

// The first reason that applies wins, so the order of the tests is a ranking: a run with both a
// hole and gravity reports the hole.
std::string kinetic_theory_reason(const GasParameters& gas) {
  if (gas.hole_area > 0)
    return "particles leave through the hole, which kinetic theory of a closed box does not "
           "expect: the effusion checks judge this run";
  bool baths = false;
  for (double kT : wall_temperatures(gas)) baths = baths || kT > 0;
  if (gas.gravity > 0)
    return "gravity changes the z speeds, which kinetic theory of a box without a field takes "
           "as drawn: the weight check judges this run";
  if (baths)
    return "heat-bath walls change the speeds, which kinetic theory of specular walls takes as "
           "drawn: the heat baths' checks judge this run";
  if (gas.piston_speed > 0)
    return "the piston changes the z speeds and the box, which kinetic theory of a fixed box "
           "takes as given: the adiabat judges this run";
  if (gas.second_kind > 0)
    return "the gas has two kinds of mass, which the theory of one mass does not describe: the "
           "kinds' checks judge this run";
  return "";
}

namespace {

std::string check_line(const Check& c) {
  std::string line = "  " + c.label + ": " + show(c.measured) + " against " + show(c.expected) +
                     (c.z || !std::isfinite(c.error) ? std::string(" for the components")
                                                     : " +- " + show(c.error));
  // Returns before the standard errors are printed, since an unjudged check may have an error that
  // cannot be divided by.
  if (c.judgement.verdict == Verdict::not_applicable)
    return line + ": not judged (" + c.judgement.reason + ")";
  return line + ", " + format_g(c.standard_errors_apart(), 2) +
         (c.z ? " as a normal deviate: " : " standard errors apart: ") +
         verdict_name(c.judgement.verdict);
}

void report_walls(const IdealGaz& gas, const PhysicsMeasurements& measured, PhysicsReport& report) {
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  for (int w = 0; w < wall_count; ++w) {
    const WallKind& kind = *gas.physics->walls[w];
    const int axis = w / 2;
    // The wall's area is the product of the two other extents: w = 4 has axis 2, which picks
    // extents 0 and 1, xmax * ymax.
    const double area = extent[(axis + 1) % 3] * extent[(axis + 2) % 3];
    const MeanAndError impulse = measured.series.mean(PhysicsMeasurements::impulse_series + w);
    const MeanAndError heat = measured.series.mean(PhysicsMeasurements::heat_series + w);
    const PhysicsLedger& ledger = gas.physics->ledger;
    // The ledger entries are totals of the whole run, while the means cover only the steps after
    // the relaxation; a step is one time unit, so mean over area is already a rate.
    report.walls[w] = {wall_names[w],  !kind.is_specular(), kind.bath_kT(),  ledger.impulse[w],
                       ledger.heat[w], impulse.mean / area, heat.mean / area};
    std::string what = kind.is_specular() ? "specular"
                                          : "heat bath at k T " + show(kind.bath_kT()) + " (" +
                                                show(kind.bath_kT() / k) + " K)";
    if (gas.physics->piston_wall == &kind) what = "the piston";
    // Every wall has its figures by now; only the printed line is skipped. Under a field the
    // specular z walls are printed too.
    if (kind.is_specular() && !(gas.physics->field && axis == 2)) continue;
    report.lines.push_back("  wall " + std::string(wall_names[w]) + ": " + what + ", pressure " +
                           show(impulse.mean / area) + ", heat to the gas " +
                           show(heat.mean / area) + " per unit area and time");
  }
}

// The change of the kinetic energy against what the walls and the kicks gave.
void report_energy(const IdealGaz& gas, PhysicsReport& report) {
  const PhysicsLedger& ledger = gas.physics->ledger;
  double heat = 0, scale = std::abs(ledger.start_kinetic_energy) + std::abs(gas.Ek);
  // Magnitudes go into the scale so that cancelling heats do not shrink it: +5 and -5 add 0 to
  // heat but 10 to scale.
  for (double h : ledger.heat) heat += h, scale += std::abs(h);
  const double change = gas.Ek - ledger.start_kinetic_energy;
  const double residual = change - heat - ledger.force_work;
  // What the moving wall gives is work, not heat: the ledger books both by wall.
  std::string given = "heat from the walls " + show(heat);
  for (std::size_t w = 0; w < wall_count; ++w)
    if (gas.physics->piston_wall != nullptr &&
        gas.physics->walls[w].get() == static_cast<const WallKind*>(gas.physics->piston_wall))
      given = "heat from the walls " + show(heat - ledger.heat[w]) + " + work of the piston " +
              show(ledger.heat[w]);
  report.lines.push_back(
      "  energy:           kinetic energy change " + show(change) + " = " + given +
      " + work of the kicks " + show(ledger.force_work) + ", to " +
      show(std::abs(residual) / (scale + std::abs(ledger.force_work))) + " of the energies");
  Check c{.key = "energy_balance",
          .label = "energy balance (change - heat - work, exact to rounding)",
          .measured = residual,
          .expected = 0,
          .error = 0};
  // Judged here against rounding, because judged() refuses an error of 0. With a scale of 1000 and
  // no kick work, a residual up to 1e-6 agrees; a NaN residual disagrees.
  c.judgement = {std::abs(residual) <= 1e-9 * (scale + std::abs(ledger.force_work))
                     ? Verdict::agrees
                     : Verdict::disagrees,
                 ""};
  report.checks.push_back(c);
}

}  // namespace

std::string format_check(const Check& c) { return check_line(c); }

PhysicsReport physics_report(const IdealGaz& gas, const PhysicsMeasurements& measured) {
  PhysicsReport report;
  // Must come before anything reads gas.physics; the caller gets an empty report.
  if (!gas.has_physics()) return report;
  report_walls(gas, measured, report);
  report_energy(gas, report);
  // The baths' checks take N particles for the whole run: not so with a hole.
  if (gas.physics->any_heat_bath() && !gas.physics->hole) report_heat_baths(gas, measured, report);
  if (gas.physics->field) report_gravity(gas, measured, report);
  // The energy balance already has its own line from report_energy.
  for (const Check& c : report.checks)
    if (c.key != "energy_balance") report.lines.push_back(check_line(c));
  return report;
}

}  // namespace idealgas
