#include "core/heat_bath.h"

#include <cmath>
#include <numbers>

#include "core/format_g.h"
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

// A hot and a cold wall facing each other on `axis`, the others specular.
void two_walls(const IdealGaz& gas, const PhysicsMeasurements& m, int axis,
               PhysicsReport& report) {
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
    const double kT_mean = std::sqrt(kT_low * kT_high);
    const double fourier = hard_sphere_conductivity(kT_mean, gas.mass, 2 * gas.R) *
                           std::abs(kT_low - kT_high) / free_length;
    const MeanAndError q = per_area(PhysicsMeasurements::heat_series + hot);
    report.lines.push_back("  heat flux:        " + show(q.mean) + " +- " + show(q.error) +
                           "; free-molecular " + show(flow.heat_flux) + ", Fourier " +
                           show(fourier) +
                           " (shown, not judged: between the two, temperature jumps at the walls)");
    return;
  }
  for (int w : {hot, cold}) {
    const MeanAndError p = per_area(PhysicsMeasurements::impulse_series + w);
    report.checks.push_back(judged({.key = w == hot ? "hot_wall_pressure" : "cold_wall_pressure",
                                    .label = std::string(w == hot ? "hot" : "cold") + " wall " +
                                             wall_names[w] + " pressure against n k sqrt(T_h T_c)",
                                    .measured = p.mean,
                                    .expected = flow.pressure,
                                    .error = p.error}));
  }
  const MeanAndError q = per_area(PhysicsMeasurements::heat_series + hot);
  report.checks.push_back(judged({.key = "heat_flux",
                                  .label = "heat flux from the hot wall against 2 (kT_h - kT_c) F",
                                  .measured = q.mean,
                                  .expected = flow.heat_flux,
                                  .error = q.error}));
  const MeanAndError taken = per_area(PhysicsMeasurements::heat_series + cold);
  report.lines.push_back("  heat flux:        the hot wall gives " + show(q.mean) +
                         ", the cold wall takes " + show(-taken.mean) +
                         " per unit area and time (free-molecular: " + show(flow.heat_flux) + ")");
}

}  // namespace

void report_heat_baths(const IdealGaz& gas, const PhysicsMeasurements& m,
                       PhysicsReport& report) {
  if (m.series.batches.front().size() < 2) {
    report.lines.push_back("  heat baths:       not judged: the run has fewer than two batches "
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
  if (baths == wall_count && one_temperature && !gas.has_collisions()) {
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
