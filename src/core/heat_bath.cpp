#include "core/heat_bath.h"

#include <cmath>
#include <numbers>

#include "core/format_g.h"
#include "core/hard_sphere_theory.h"
#include "core/ideal_gaz.h"
#include "core/physics_theory.h"

namespace idealgas {

void HeatBathWall::reemit(std::array<double, 3>& v, int axis, int side, double mass,
                          PhysicsRandom& random) const {
  const double variance = kT_ / mass;  // of each component, (length / time)^2
  const double normal = std::sqrt(-2 * variance * std::log(random.uniform_above_zero()));
  const double spread = std::sqrt(variance);
  for (int a = 0; a < 3; ++a)
    if (a != axis) v[a] = spread * random.normal();
  v[axis] = side == 0 ? normal : -normal;
}

FreeMolecularFlow free_molecular_flow(double n, double kT_hot, double kT_cold, double mass) {
  const double root_product = std::sqrt(kT_hot * kT_cold);
  const double flux = n * std::sqrt(2 / (std::numbers::pi * mass)) * root_product /
                      (std::sqrt(kT_hot) + std::sqrt(kT_cold));
  return {.pressure = n * root_product, .flux = flux, .heat_flux = 2 * (kT_hot - kT_cold) * flux};
}

double hard_sphere_conductivity(double kT, double mass, double diameter) {
  return 75.0 / 64.0 * std::sqrt(kT / (std::numbers::pi * mass)) / (diameter * diameter);
}

double mean_free_path(double number_density, double diameter) {
  return 1 / (std::numbers::sqrt2 * std::numbers::pi * number_density * diameter * diameter);
}

double fourier_heat_flux(double kT_hot, double kT_cold, double mass, double diameter,
                         double gap) {
  // q = (1 / W) integral of kappa(T) dT, kappa = c sqrt(kT): (2 / 3) c (T_h^3/2 - T_c^3/2) / W.
  const double c = hard_sphere_conductivity(1, mass, diameter);
  return 2.0 / 3.0 * c * (std::pow(kT_hot, 1.5) - std::pow(kT_cold, 1.5)) / gap;
}

double exponential_integral_e1(double x) {
  if (x < 2) {
    // -gamma - ln x + sum_k (-1)^(k+1) x^k / (k k!)
    constexpr double euler_gamma = 0.57721566490153286;
    double sum = 0, term = 1;
    for (int k = 1; k < 60; ++k) {
      term *= -x / k;
      sum -= term / k;
    }
    return -euler_gamma - std::log(x) + sum;
  }
  // The continued fraction e^-x / (x + 1 / (1 + 1 / (x + 2 / (1 + 2 / (x + ...))))), by Lentz.
  double b = x + 1, c = 1e300, d = 1 / b, h = d;
  for (int i = 1; i < 200; ++i) {
    const double a = -static_cast<double>(i) * i;
    b += 2;
    d = 1 / (a * d + b);
    c = b + a / c;
    const double delta = c * d;
    h *= delta;
    if (std::abs(delta - 1) < 1e-16) break;
  }
  return h * std::exp(-x);
}

namespace {

// Moments of the normal speed v of a flux-weighted emission at sigma^2 = kT / m
// (v^2 / 2 sigma^2 is exponential), 1 / v^2 cut below `slowest`.
struct EmissionMoments {
  double v, v2, inverse, inverse2, v4;
};
EmissionMoments emission_moments(double sigma2, double slowest) {
  const double sigma = std::sqrt(sigma2), root_half_pi = std::sqrt(std::numbers::pi / 2);
  return {.v = sigma * root_half_pi,
          .v2 = 2 * sigma2,
          .inverse = root_half_pi / sigma,
          .inverse2 = exponential_integral_e1(slowest * slowest / (2 * sigma2)) / (2 * sigma2),
          .v4 = 8 * sigma2 * sigma2};
}

}  // namespace

FreeMolecularErrors free_molecular_errors(int particles, double area, double W, double kT_hot,
                                          double kT_cold, double mass, double duration) {
  const double slowest = W / duration;
  const double s2h = kT_hot / mass, s2c = kT_cold / mass;
  const EmissionMoments h = emission_moments(s2h, slowest), c = emission_moments(s2c, slowest);
  const double cycle = W * (h.inverse + c.inverse);
  // Pressure: R = m (v_c + v_h) at either wall.
  const double mu_p = mass * (h.v + c.v) / cycle;
  const auto var_pressure_part = [&](const EmissionMoments& e) {
    const double var_v = e.v2 - e.v * e.v, var_inverse = e.inverse2 - e.inverse * e.inverse;
    const double cov = 1 - e.v * e.inverse;
    return mass * mass * var_v + mu_p * mu_p * W * W * var_inverse - 2 * mass * mu_p * W * cov;
  };
  const double var_p = var_pressure_part(h) + var_pressure_part(c);
  // Heat at the hot wall: R = e_h - e_c, e = (m / 2)(v_n^2 + two tangential squares).
  const double mean_e_h = 0.5 * mass * (h.v2 + 2 * s2h), mean_e_c = 0.5 * mass * (c.v2 + 2 * s2c);
  const double mu_q = (mean_e_h - mean_e_c) / cycle;
  const auto var_heat_part = [&](const EmissionMoments& e, double s2, double sign) {
    const double var_e = 0.25 * mass * mass * ((e.v4 - e.v2 * e.v2) + 4 * s2 * s2);
    const double var_inverse = e.inverse2 - e.inverse * e.inverse;
    const double cov_e_inverse = 0.5 * mass * (e.v - e.v2 * e.inverse);  // Cov(e, 1/v)
    return var_e + mu_q * mu_q * W * W * var_inverse - 2 * sign * mu_q * W * cov_e_inverse;
  };
  const double var_q = var_heat_part(h, s2h, 1) + var_heat_part(c, s2c, -1);
  const double scale = particles / (cycle * area * area * duration);
  return {std::sqrt(var_p * scale), std::sqrt(var_q * scale)};
}

namespace {

std::string show(double value) { return format_g(value, 2); }

double wall_area(const IdealGaz& gas, int axis) {
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  return extent[(axis + 1) % 3] * extent[(axis + 2) % 3];
}

// The batches' mean of a combination of series, with its standard error.
template <class Combine>
MeanAndError combined(const PhysicsMeasurements& m, Combine combine) {
  const std::size_t batches = m.series.batches.front().size();
  std::vector<double> values(batches);
  for (std::size_t b = 0; b < batches; ++b) values[b] = combine(b);
  return mean_and_error(values);
}

// Every wall at one k T: the gas relaxes to it, and P to n k T_w with the
// walls' contact distance (P on the walls of axis a is N k T / (V W_a / L_a)).
void all_walls_hot(const IdealGaz& gas, const PhysicsMeasurements& m, double kT,
                   PhysicsReport& report) {
  const MeanAndError measured_kT = m.series.mean(PhysicsMeasurements::kT_series);
  report.checks.push_back(judged({.key = "relaxation",
                                  .label = "relaxation, the gas's k T against the walls'",
                                  .measured = measured_kT.mean,
                                  .expected = kT,
                                  .error = measured_kT.error}));
  if (gas.has_collisions()) {
    // Hard spheres at the walls' k T: the hard-sphere verdict above judges
    // their pressure by the equation of state at the bulk density.
    report.lines.push_back(
        "  bath pressure:    judged above by the hard-sphere equation of state at the walls' k T");
    return;
  }
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  double ratio = 0;
  for (double L : extent) ratio += L / (L - 2 * gas.R) / 3;
  const MeanAndError wall = combined(m, [&](std::size_t b) {
    double sum = 0;
    for (int w = 0; w < wall_count; ++w)
      sum += m.series.batches[PhysicsMeasurements::impulse_series + w][b] / wall_area(gas, w / 2);
    return sum / wall_count;
  });
  const double expected = gas.particle_count() * kT / gas.volume() * ratio;
  report.checks.push_back(judged({.key = "bath_pressure",
                                  .label = "wall pressure P1 against n k T_w",
                                  .measured = wall.mean,
                                  .expected = expected,
                                  .error = wall.error}));
}

// Hard spheres between a hot and a cold wall: the heat flux tends to the
// free-molecular value where the mean free path lambda is far beyond the gap
// W, and to Fourier's law where it is far below it; in between it is below
// both (the collisions hinder the free flight, and the temperature jumps at
// the walls, of the order of a mean free path each, take part of the
// difference). Even at lambda / W = 0.01 the jumps lower Fourier's flux by
// some 4%, more than a run's error. Both limits are shown with the Knudsen
// number; neither is judged.
void report_conduction(const IdealGaz& gas, const PhysicsMeasurements& m, int axis, int hot,
                       double free_molecular, PhysicsReport& report) {
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  const double free_length = extent[axis] - 2 * gas.R, diameter = 2 * gas.R;
  const double kT_low = gas.physics->walls[wall_of(axis, 0)]->bath_kT();
  const double kT_high = gas.physics->walls[wall_of(axis, 1)]->bath_kT();
  const double n = gas.particle_count() / free_box(extent, gas.R).volume();
  const double path = mean_free_path(n, diameter);
  const double fourier = fourier_heat_flux(std::max(kT_low, kT_high), std::min(kT_low, kT_high),
                                           gas.mass, diameter, free_length);
  const MeanAndError q = m.series.mean(PhysicsMeasurements::heat_series + hot);
  const double area = wall_area(gas, axis);
  report.lines.push_back("  heat flux:        " + show(q.mean / area) + " +- " +
                         show(q.error / area) + " per unit area and time; free-molecular " +
                         show(free_molecular) + ", Fourier " + show(fourier) +
                         " (shown, not judged)");
  report.lines.push_back("  Knudsen number:   mean free path " + show(path) + " over the gap " +
                         show(free_length) + " = " + show(path / free_length) +
                         (path / free_length < 0.01
                              ? " (Fourier's regime; the walls' temperature jumps still lower the "
                                "flux by some 4 lambda / W)"
                              : " (Fourier's law needs it well below 0.01; free-molecular flow "
                                "well above 1)"));
}

// A hot and a cold wall facing each other on `axis`, the others specular.
void two_walls(const IdealGaz& gas, const PhysicsMeasurements& m, int axis, PhysicsReport& report) {
  const int low = wall_of(axis, 0), high = wall_of(axis, 1);
  const double kT_low = gas.physics->walls[low]->bath_kT();
  const double kT_high = gas.physics->walls[high]->bath_kT();
  const int hot = kT_low >= kT_high ? low : high, cold = hot == low ? high : low;
  const double area = wall_area(gas, axis);
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  const double free_length = extent[axis] - 2 * gas.R;
  // The centres' density over the free length, per unit of the whole wall area.
  const double n = gas.particle_count() / (area * free_length);
  const FreeMolecularFlow flow =
      free_molecular_flow(n, std::max(kT_low, kT_high), std::min(kT_low, kT_high), gas.mass);
  const auto per_area = [&](std::size_t series) {
    const MeanAndError e = m.series.mean(series);
    return MeanAndError{e.mean / area, e.error / area};
  };
  if (gas.has_collisions()) {
    report_conduction(gas, m, axis, hot, flow.heat_flux, report);
    return;
  }
  // The batch means' scatter misses the slow emissions' long transits: the
  // errors are the renewal theory's (free_molecular_errors).
  const double measured_time = static_cast<double>(m.steps - m.relaxation_steps);
  const FreeMolecularErrors errors =
      free_molecular_errors(gas.particle_count(), area, free_length, std::max(kT_low, kT_high),
                            std::min(kT_low, kT_high), gas.mass, measured_time);
  for (int w : {hot, cold}) {
    const MeanAndError p = per_area(PhysicsMeasurements::impulse_series + w);
    report.checks.push_back(judged({.key = w == hot ? "hot_wall_pressure" : "cold_wall_pressure",
                                    .label = std::string(w == hot ? "hot" : "cold") + " wall " +
                                             wall_names[w] + " pressure against n k sqrt(T_h T_c)",
                                    .measured = p.mean,
                                    .expected = flow.pressure,
                                    .error = errors.pressure}));
  }
  const MeanAndError q = per_area(PhysicsMeasurements::heat_series + hot);
  report.checks.push_back(judged({.key = "heat_flux",
                                  .label = "heat flux from the hot wall against 2 (kT_h - kT_c) F",
                                  .measured = q.mean,
                                  .expected = flow.heat_flux,
                                  .error = errors.heat_flux}));
  const MeanAndError taken = per_area(PhysicsMeasurements::heat_series + cold);
  report.lines.push_back("  heat flux:        the hot wall gives " + show(q.mean) +
                         ", the cold wall takes " + show(-taken.mean) +
                         " per unit area and time (free-molecular: " + show(flow.heat_flux) + ")");
}

}  // namespace

void report_heat_baths(const IdealGaz& gas, const PhysicsMeasurements& m, PhysicsReport& report) {
  if (m.series.batches.front().size() < 2) {
    report.lines.push_back(
        "  heat baths:       not judged: the run has fewer than two batches "
        "of steps after its first block");
    return;
  }
  std::array<double, wall_count> kT{};
  int baths = 0;
  for (int w = 0; w < wall_count; ++w)
    if ((kT[w] = gas.physics->walls[w]->bath_kT()) > 0) ++baths;
  const bool one_temperature =
      std::all_of(kT.begin(), kT.end(), [&](double t) { return t == kT[0]; });
  // With a field the weight check and the barometric profile judge the run.
  if (gas.physics->field) return;
  if (baths == wall_count && one_temperature) {
    all_walls_hot(gas, m, kT[0], report);
    return;
  }
  for (int axis = 0; axis < 3; ++axis) {
    const bool pair = kT[wall_of(axis, 0)] > 0 && kT[wall_of(axis, 1)] > 0 && baths == 2;
    if (pair) {
      two_walls(gas, m, axis, report);
      return;
    }
  }
  report.lines.push_back(
      "  heat baths:       no theory judges this arrangement: it has one for every wall at one "
      "k T, and for a hot and a cold wall facing each other with the rest specular");
}

}  // namespace idealgas
