#include "core/sweep_statistics.h"

#include <algorithm>
#include <cmath>

#include "core/summary.h"
#include "core/statistics.h"

namespace idealgas {

double sweep_value(double from, double to, int count, bool whole, int point) {
  const double fraction = count == 1 ? 0 : static_cast<double>(point) / (count - 1);
  const double value = from + (to - from) * fraction;
  return whole ? std::round(value) : value;
}

std::vector<double> sweep_values(double from, double to, int count, bool whole) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) values.push_back(sweep_value(from, to, count, whole, i));
  return values;
}

RunsStatistics runs_statistics(const std::vector<RunOutcome>& runs) {
  std::vector<double> walls, gas_laws, ratios, measured_over_expected;
  double expected = 0, predicted_variance = 0;
  const double n = static_cast<double>(runs.size());
  for (const RunOutcome& r : runs) {
    walls.push_back(r.finals.wall);
    gas_laws.push_back(r.finals.gas_law);
    ratios.push_back(r.finals.wall / r.finals.gas_law);
    measured_over_expected.push_back(1 + r.expectation.relative_difference(r.finals.wall));
    expected += r.expectation.expected_wall();
    predicted_variance += (r.expectation.wall_relative / n) * (r.expectation.wall_relative / n);
  }
  return {.runs = static_cast<int>(runs.size()),
          .wall = mean_and_error(walls),
          .gas_law = mean_and_error(gas_laws),
          .ratio = mean_and_error(ratios),
          .expected_wall = expected / n,
          .measured_over_expected = mean_and_error(measured_over_expected),
          .predicted_error = std::sqrt(predicted_variance)};
}

SweepPoint sweep_point(double value, const RunsStatistics& runs) {
  // A fit against N k T / V weighs the scatter of P1 at the point's own
  // N k T / V: the runs' velocities differ in how they split over the axes,
  // which moves P1 / P2 (wall_error). The comparison with theory is paired
  // instead: each run's P1 against kinetic theory for its own velocities, so
  // the spread of temperatures and of their split over the axes, which move
  // measured and expected together, drops out; what remains is the
  // measurement error, about 2e-5 of P1 for the standard run.
  // Its error is the runs' calibrated errors pooled, not their scatter: with
  // the few runs of a point (4 by default) a scatter-based error is itself so
  // uncertain that the pulls would follow Student's t, not a normal, and the
  // chi-square would run high.
  return {.value = value,
          .gas_law = runs.gas_law.mean,
          .wall = runs.wall.mean,
          .wall_error = runs.ratio.error * runs.gas_law.mean,
          .expected_wall = runs.expected_wall,
          .measured_over_expected = runs.measured_over_expected.mean,
          .paired_error = runs.predicted_error};
}

LawTest test_law(const std::vector<SweepPoint>& points) {
  double chi_square = 0;
  bool defined = true;
  for (const SweepPoint& p : points) {
    defined = defined && p.paired_error > 0 && std::isfinite(p.paired_error) &&
              std::isfinite(p.measured_over_expected);
    if (defined) {
      const double pull = (p.measured_over_expected - 1) / p.paired_error;
      chi_square += pull * pull;
    }
  }
  const int n = static_cast<int>(points.size());
  if (!defined || !std::isfinite(chi_square)) return {std::nan(""), n, std::nan("")};
  return {chi_square, n, chi_square_p_value(chi_square, n)};
}

std::string law_line(const LawTest& test) {
  if (!std::isfinite(test.p_value))
    return "chi-square of measured/expected = 1: undefined (a point has no finite, positive "
           "error)";
  const auto e = [](double value) { return three_digits_or_undefined(value); };
  return "chi-square of measured/expected = 1 over " + std::to_string(test.points) +
         " points: " + e(test.chi_square) + ", p-value " + e(test.p_value) +
         (test.p_value < 0.01 ? ": kinetic theory does not describe these points"
                              : ": consistent with kinetic theory");
}

// Q(k/2, x) with x = chi-square / 2, summed term by term in logarithms so that
// neither e^-x nor x^i overflows:
//   k even: Q = sum_{i=0}^{k/2-1} e^-x x^i / i!
//   k odd:  Q = erfc(sqrt x) + sum_{i=1}^{(k-1)/2} e^-x x^(i-1/2) / Gamma(i+1/2)
double chi_square_p_value(double chi_square, int degrees) {
  const double x = chi_square / 2;
  if (x <= 0) return 1;
  const double log_x = std::log(x);
  double q = 0;
  if (degrees % 2 == 0) {
    for (int i = 0; i < degrees / 2; ++i) q += std::exp(i * log_x - x - log_gamma(i + 1.0));
  } else {
    q = std::erfc(std::sqrt(x));
    for (int i = 1; i <= degrees / 2; ++i)
      q += std::exp((i - 0.5) * log_x - x - log_gamma(i + 0.5));
  }
  return std::min(q, 1.0);
}

Fit fit_through_origin(const std::vector<SweepPoint>& points) {
  bool weighted = true;
  for (const SweepPoint& p : points) weighted = weighted && p.wall_error > 0;
  double wxx = 0, wxy = 0, wxe = 0, difference_variance = 0;
  for (const SweepPoint& p : points) {
    const double w = weighted ? 1 / (p.wall_error * p.wall_error) : 1;
    wxx += w * p.gas_law * p.gas_law;
    wxy += w * p.gas_law * p.wall;
    wxe += w * p.gas_law * p.expected_wall;
    const double paired = p.paired_error * p.expected_wall;
    difference_variance += (w * p.gas_law * paired) * (w * p.gas_law * paired);
  }
  const double slope = wxy / wxx;
  double chi_square = 0;
  for (const SweepPoint& p : points) {
    const double w = weighted ? 1 / (p.wall_error * p.wall_error) : 1;
    chi_square += w * (p.wall - slope * p.gas_law) * (p.wall - slope * p.gas_law);
  }
  const int n = static_cast<int>(points.size());
  const double reduced = n > 1 ? chi_square / (n - 1) : std::nan("");
  double error = weighted ? std::sqrt(1 / wxx) : std::sqrt(reduced / wxx);
  if (weighted && reduced > 1) error *= std::sqrt(reduced);
  return {slope, error, wxe / wxx, n, reduced, std::sqrt(difference_variance) / wxx};
}

}  // namespace idealgas
