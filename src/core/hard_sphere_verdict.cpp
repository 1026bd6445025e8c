/*
 * Turns a run's per-step pressures and densities into a mean Z - EOS with an error that allows for
 * correlated steps. judge_bulk_series linearises each step's Z - EOS over the second half of the
 * run, takes the correlation window from autocorrelation, and lays out blocks long enough to count
 * as independent. Each block then goes through stretch_of, as it does in difference_against, which
 * reuses a finished layout with a scaled EOS. pool_runs combines the results of several runs, and
 * with_floor comes after it because it builds on the statistical error set there.
 */
#include "core/hard_sphere_verdict.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/hard_sphere_theory.h"

namespace idealgas {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

double eos_at(double density, double diameter, double particles) {
  return hard_sphere_z_closed(packing_fraction(density, diameter), particles);
}

// The judged quantity of a stretch of steps: Z over the stretch less the EOS
// at the stretch's density.
struct Stretch {
  double z, density, expected, thermal;
};

// Z is a ratio of means over [from, to), not a mean of per-step ratios, so noise in a single
// step's density does not bias it. The range must not be empty, since the step count divides.
Stretch stretch_of(const BulkSeries& s, long from, long to, double diameter, double scale,
                   double particles) {
  double pressure = 0, density = 0, thermal = 0;
  for (long t = from; t < to; ++t) pressure += s.pressure_over_kT[t], density += s.density[t];
  const double steps = static_cast<double>(to - from);
  pressure /= steps, density /= steps;
  const double expected = scale * eos_at(density, diameter, particles);
  if (s.thermal.empty()) return {pressure / density, density, expected, density};
  for (long t = from; t < to; ++t) thermal += s.thermal[t];
  thermal /= steps;
  return {pressure / thermal, density, expected, thermal};
}

}  // namespace

Autocorrelation autocorrelation(std::span<const double> x) {
  const long n = static_cast<long>(x.size());
  if (n < 4) return {0, 0.5};
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  const auto covariance = [&](long lag) {
    double sum = 0;
    for (long t = 0; t + lag < n; ++t) sum += (x[t] - mean) * (x[t + lag] - mean);
    // Dividing by n at every lag, not by n - lag, damps the noisy long lags.
    return sum / static_cast<double>(n);
  };
  const double variance = covariance(0);
  // Written as a negation so that a NaN variance leaves here too, along with a constant series.
  if (!(variance > 0)) return {0, 0.5};
  double tau = 0.5;
  for (long lag = 1; lag < n / 4; ++lag) {
    tau += covariance(lag) / variance;
    // The 0.5 keeps anti-correlated series from stopping too early: the window is at least 6 * 0.5
    // = 3 lags when it closes here.
    if (lag >= sokal_window_factor * std::max(tau, 0.5)) return {lag, tau};
  }
  return {n / 4, tau};
}

ZVerdictFigures judge_bulk_series(const BulkSeries& s, double diameter, long least_relaxation,
                                  double particles) {
  const long steps = static_cast<long>(s.density.size());
  ZVerdictFigures v{false, steps, 0, 0, {0, nan}, {nan, nan}, {nan, nan}, nan, {nan, nan}};
  if (steps < 8) return v;
  // Per step, Z - EOS(n) to first order about the second half's means: the
  // series whose correlations the block means inherit.
  const long half = steps / 2;
  const Stretch whole = stretch_of(s, half, steps, diameter, 1, particles);
  const double dn = 1e-6 * whole.density;
  const double slope =
      (eos_at(whole.density + dn, diameter, particles) -
       eos_at(whole.density - dn, diameter, particles)) /
      (2 * dn);
  // To first order Z = p / q moves by dp / q - Z dq / q, and the EOS by slope * dn. Constant terms
  // are left out because autocorrelation subtracts the mean.
  std::vector<double> linear;
  if (s.thermal.empty())
    for (long t = half; t < steps; ++t)
      linear.push_back(s.pressure_over_kT[t] / whole.density -
                       (whole.z / whole.density + slope) * s.density[t]);
  else
    for (long t = half; t < steps; ++t)
      linear.push_back(s.pressure_over_kT[t] / whole.thermal -
                       whole.z / whole.thermal * s.thermal[t] - slope * s.density[t]);
  // Stored before the length check below, so an unjudged result still reports its window.
  v.correlation = autocorrelation(linear);
  const long shortest = std::max(
      1L, static_cast<long>(std::ceil(block_over_window *
                                      static_cast<double>(std::max(v.correlation.window, 1L)))));
  const long relaxation = std::max(least_relaxation, relaxation_blocks * shortest);
  const long span = steps - relaxation;
  const long fit = span > 0 ? span / shortest : 0;
  if (fit < fewest_judged_blocks) return v;
  // With 1000 steps, a window of 3 and a small least_relaxation, shortest is 6, relaxation 24 and
  // span 976, giving 20 blocks of 48 steps. The 16 left over join the relaxation, which becomes
  // 40, so the last block ends on the last step.
  v.blocks = static_cast<int>(std::min<long>(judged_blocks, fit));
  v.block_steps = span / v.blocks;
  v.relaxation = steps - v.block_steps * v.blocks;
  v.judged = true;
  std::vector<double> z, density, difference;
  double expected = 0;
  for (int b = 0; b < v.blocks; ++b) {
    const long from = v.relaxation + b * v.block_steps;
    const Stretch x = stretch_of(s, from, from + v.block_steps, diameter, 1, particles);
    z.push_back(x.z), density.push_back(x.density), difference.push_back(x.z - x.expected);
    expected += x.expected / v.blocks;
  }
  v.z = mean_and_error(z);
  v.density = mean_and_error(density);
  v.expected_z = expected;
  v.difference = mean_and_error(difference);
  return v;
}

// An unjudged layout has 0 blocks, so no step is read.
MeanAndError difference_against(const BulkSeries& s, const ZVerdictFigures& layout, double diameter,
                                double scale, double particles) {
  std::vector<double> difference;
  for (int b = 0; b < layout.blocks; ++b) {
    const long from = layout.relaxation + b * layout.block_steps;
    const Stretch x = stretch_of(s, from, from + layout.block_steps, diameter, scale, particles);
    difference.push_back(x.z - x.expected);
  }
  return mean_and_error(difference);
}

PooledZ pool_runs(std::span<const RunZ> runs) {
  std::vector<double> differences;
  double block_squares = 0, block_sum = 0, block_degrees = 0;
  bool errors = true;
  for (const RunZ& r : runs) {
    differences.push_back(r.difference);
    // One run without a usable error leaves the pooled errors NaN for all; the mean and the
    // scatter error still stand.
    errors = errors && std::isfinite(r.error) && r.blocks >= 2;
    block_squares += r.error * r.error;
    block_sum += (r.blocks - 1) * r.error * r.error;
    block_degrees += r.blocks - 1;
  }
  const double count = static_cast<double>(runs.size());
  const MeanAndError scatter = mean_and_error(differences);
  PooledZ p{static_cast<int>(runs.size()), scatter.mean, nan, scatter.error, nan};
  if (!errors || runs.empty()) return p;
  p.blocks_error = std::sqrt(block_squares) / count;
  // One run's variance: (runs - 1) s^2 from the scatter, (blocks - 1) SE^2 from each run.
  const double scatter_degrees = count - 1;
  // scatter.error is that of the mean, so s^2 is count * error^2. A single run contributes 0 here
  // with 0 degrees, and the pooled error reduces to its own block error.
  const double scatter_part =
      std::isfinite(scatter.error) ? scatter_degrees * count * scatter.error * scatter.error : 0;
  const double variance = (scatter_part + block_sum) / (scatter_degrees + block_degrees);
  p.error = std::sqrt(variance / count);
  p.statistical_error = p.error;
  return p;
}

double bulk_z_floor(double expected_z) { return bulk_floor_of_excess * std::abs(expected_z - 1); }
double walls_z_floor(double expected_z) { return walls_floor_of_excess * std::abs(expected_z - 1); }

// Starts from statistical_error, not error, so a second call replaces the floor instead of adding
// to it: 3e-4 with a floor of 4e-4 gives 5e-4.
PooledZ with_floor(PooledZ pooled, double floor) {
  pooled.floor = floor;
  pooled.error = std::hypot(pooled.statistical_error, floor);
  return pooled;
}

}  // namespace idealgas
