#include "core/kinetic_theory.h"

#include "core/hard_sphere_theory.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace idealgas {

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

double largest_speed(const IdealGaz& gas) {
  double largest = 0;
  for (const std::vector<double>* component : {&gas.v.x, &gas.v.y, &gas.v.z})
    for (double value : *component) largest = std::max(largest, std::abs(value));
  return largest;
}

// sum_i (v_i / scale)^2: the scale keeps speeds of 1e-300 or 1e100 in range.
double scaled_sum_of_squares(const std::vector<double>& values, double scale) {
  double sum = 0;
  for (double value : values) sum += (value / scale) * (value / scale);
  return sum;
}

struct Axis {
  const std::vector<double>* velocity;
  double extent;  // L
  double area;    // of each of its two walls
};

std::array<Axis, 3> axes_of(const IdealGaz& gas) {
  return {{{&gas.v.x, gas.xmax, gas.ymax * gas.zmax},
           {&gas.v.y, gas.ymax, gas.xmax * gas.zmax},
           {&gas.v.z, gas.zmax, gas.xmax * gas.ymax}}};
}

}  // namespace

// kT / m = <v^2> / 3, with the speeds scaled as above.
double expected_hard_sphere_ratio(const IdealGaz& gas) {
  const double scale = largest_speed(gas);
  double squares = 0;
  for (const Axis& axis : axes_of(gas)) squares += scaled_sum_of_squares(*axis.velocity, scale);
  const double kT_over_m = squares / (3 * gas.particle_count()) * scale * scale;
  return hard_sphere_expectation(gas.particle_count(), {gas.xmax, gas.ymax, gas.zmax}, gas.R,
                                 kT_over_m)
      .pressure_ratio;
}

double expected_pressure_ratio(const IdealGaz& gas, long steps) {
  if (gas.has_collisions()) return expected_hard_sphere_ratio(gas);
  const double scale = largest_speed(gas);
  double weighted = 0, total = 0;
  for (const Axis& axis : axes_of(gas)) {
    const double S = scaled_sum_of_squares(*axis.velocity, scale);
    weighted += S * axis.extent / (axis.extent - 2 * gas.R);
    total += S;
  }
  return weighted / total * (1 - 1.0 / static_cast<double>(steps));
}

double mean_square_count_deviation(double c, double rho) {
  const double width = 1 + 2 * rho;  // of the start phase, in free widths
  double low = c - rho;
  // A whole number of hits common to every placement changes no deviation.
  const double common = low > 0 ? std::floor(low) : 0;
  c -= common;
  low -= common;
  const double high = low + width;
  // integral from 0 to y of (floor(t) - c)^2 dt, for y >= 0
  const auto integral = [c](double y) {
    const double n = std::floor(y);
    return (n - 1) * n * (2 * n - 1) / 6 - c * n * (n - 1) + n * c * c +
           (y - n) * (n - c) * (n - c);
  };
  // Below 0 the centre has not yet reached the free width: no hits, deviation c.
  const double sum = low < 0 ? -low * c * c + integral(high) : integral(high) - integral(low);
  return sum / width;
}

double mean_count_deviation(double c, double rho) {
  const double width = 1 + 2 * rho;
  double low = c - rho;
  const double common = low > 0 ? std::floor(low) : 0;
  c -= common;
  low -= common;
  // integral from 0 to y of floor(t) dt, for y >= 0; below 0 no hits
  const auto integral = [](double y) {
    const double n = std::floor(y);
    return n * (n - 1) / 2 + (y - n) * n;
  };
  return (integral(low + width) - integral(std::max(low, 0.0))) / width - c;
}

// The hard spheres' expected P1 is the ratio times N k T / V, k T = m <v^2> / 3.
KineticExpectation hard_sphere_kinetic_expectation(const IdealGaz& gas, long steps) {
  const double scale = largest_speed(gas);
  double squares = 0;
  for (const Axis& axis : axes_of(gas)) squares += scaled_sum_of_squares(*axis.velocity, scale);
  const double ratio = expected_hard_sphere_ratio(gas);
  return {.ratio = ratio,
          .speed_scale = scale,
          .wall_per_speed = ratio * gas.mass * squares / (3 * gas.volume()) * scale,
          .wall_relative = not_a_number,
          .wall_relative_biases_apart = not_a_number,
          .slow_share = 0,
          .steps = steps,
          .hard_spheres = true};
}

KineticExpectation kinetic_expectation(const IdealGaz& gas, long steps) {
  if (gas.has_collisions()) return hard_sphere_kinetic_expectation(gas, steps);
  const double scale = largest_speed(gas);
  const double travel = static_cast<double>(steps - 1);  // time units of motion
  // In units of 2 m scale / (6 A T) per hit: w = (|v| / scale) / A per component.
  double expected = 0, slow = 0;
  CountDeviations deviations;
  for (const Axis& axis : axes_of(gas)) {
    const double free_width = axis.extent - 2 * gas.R;
    const double rho = gas.R / free_width;
    for (double v : *axis.velocity) {
      const double speed = std::abs(v);
      const double w = speed / scale / axis.area;
      const double c = travel * speed / free_width;
      expected += w * c;
      deviations.add(w, c, rho);
      if (c < min_crossings) slow += w * c;
    }
  }
  const double T = static_cast<double>(steps);
  const double per_hit = 2 * gas.mass / (6 * T);  // one mass: two kinds are not this theory's
  // Each step's pressure sums N impulses and the run sums T steps, each sum
  // rounding at about one unit in the last place: a floor that only shows when
  // the bounce phases' error is below 1e-14 (speeds near 1e100).
  const double rounding = std::numeric_limits<double>::epsilon() *
                          std::sqrt(static_cast<double>(gas.particle_count()) + T);
  const auto relative = [&](double mean_square) {
    return std::hypot(expected > 0 ? std::sqrt(mean_square) / expected : not_a_number, rounding);
  };
  return {.ratio = expected_pressure_ratio(gas, steps),
          .speed_scale = scale,
          .wall_per_speed = per_hit * expected,
          .wall_relative = relative(deviations.mean_square()),
          .wall_relative_biases_apart = relative(deviations.mean_square_biases_apart()),
          .slow_share = expected > 0 ? slow / expected : not_a_number,
          .steps = steps};
}

namespace {

// sqrt(sum of squares), scaled by the largest magnitude so that nothing
// overflows or underflows on the way.
template <class Term>
double scaled_norm(std::size_t n, Term term) {
  double scale = 0;
  for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::abs(term(i)));
  if (!(scale > 0) || !std::isfinite(scale)) return scale;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += (term(i) / scale) * (term(i) / scale);
  return scale * std::sqrt(sum);
}

}  // namespace

double relative_speed_change(const bit& before, const bit& after) {
  const std::size_t n = before.x.size();
  const auto component = [n](const bit& b, std::size_t i) {
    return i < n ? b.x[i] : i < 2 * n ? b.y[i - n] : b.z[i - 2 * n];
  };
  const double old_norm = scaled_norm(3 * n, [&](std::size_t i) { return component(before, i); });
  const double change = scaled_norm(3 * n, [&](std::size_t i) {
    return std::abs(component(after, i)) - std::abs(component(before, i));
  });
  if (change == 0) return 0;
  // Bounded, so that even speeds swamped by the kicks give a finite figure.
  return std::min(change / old_norm, std::numeric_limits<double>::max());
}

const char* verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::agrees:
      return "agrees";
    case Verdict::disagrees:
      return "disagrees";
    case Verdict::not_applicable:
      return "not applicable";
  }
  return "?";
}

bool kicks_swamp_the_theory(double speed_change, double relative_error) {
  return speed_change > max_speed_change ||
         (!(speed_change <= max_kick_share_of_error * relative_error) && speed_change > 0);
}

Judgement judge(const KineticExpectation& e, double speed_change, double relative_difference,
                double relative_error) {
  const auto not_applicable = [](std::string reason) {
    return Judgement{Verdict::not_applicable, std::move(reason)};
  };
  if (e.hard_spheres)
    return not_applicable(
        "with --collisions one run's P1 has no calibrated error here; a single run's --summary "
        "judges Z on the walls' central patches");
  if (e.steps <= 1)
    return not_applicable("a run of one step sees the particles before they move (T = 1)");
  if (!std::isfinite(e.ratio) || !(e.wall_per_speed > 0) || !std::isfinite(e.wall_per_speed))
    return not_applicable("kinetic theory's expected P1 is not a finite, positive number");
  if (kicks_swamp_the_theory(speed_change, relative_error))
    return not_applicable(
        "the Coulomb kicks changed the speeds by more than a tenth of the run's error or "
        "0.1%");
  if (!(e.slow_share <= max_slow_share))
    return not_applicable(
        "components carrying more than 1% of the pressure cross their free width less than "
        "once in the run");
  if (!(relative_error > 0) || !std::isfinite(relative_error) ||
      !std::isfinite(relative_difference))
    return not_applicable("the run's error or its difference from theory is not a finite number");
  const bool agrees = std::abs(relative_difference) <= agreement_sigmas * relative_error;
  return {agrees ? Verdict::agrees : Verdict::disagrees, ""};
}

}  // namespace idealgas
