#include "core/mixture_theory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <limits>
#include <numbers>
#include <vector>

#include "core/hard_sphere_theory.h"
#include "core/statistics.h"
#include "core/sweep_statistics.h"

namespace idealgas {

namespace {

EquipartitionMeasurement ratio_of_means(std::span<const double> kind1,
                                        std::span<const double> kind2) {
  // The ratio of the means, not the mean of the ratios: the kinds' energies
  // are anticorrelated (they trade energy), which biases a mean of ratios
  // upward at second order in a block's fluctuation. The error follows from
  // the blocks' residuals E1 - ratio E2 (the delta method).
  const std::size_t n = std::min(kind1.size(), kind2.size());
  double sum1 = 0, sum2 = 0;
  for (std::size_t b = 0; b < n; ++b) sum1 += kind1[b], sum2 += kind2[b];
  const double ratio = sum1 / sum2;
  std::vector<double> residuals;
  for (std::size_t b = 0; b < n; ++b) residuals.push_back(kind1[b] - ratio * kind2[b]);
  const MeanAndError r = mean_and_error(residuals);
  // Neighbouring blocks that still share a fluctuation (a positive lag-one
  // correlation rho) widen the error of their mean by sqrt((1 + rho) / (1 - rho)).
  double lag0 = 0, lag1 = 0;
  for (std::size_t b = 0; b < n; ++b) {
    const double d = residuals[b] - r.mean;
    lag0 += d * d;
    if (b + 1 < n) lag1 += d * (residuals[b + 1] - r.mean);
  }
  const double rho = lag0 > 0 ? std::clamp(lag1 / lag0, 0.0, 0.9) : 0;
  return {ratio, r.error * std::sqrt((1 + rho) / (1 - rho)) / (sum2 / static_cast<double>(n)),
          static_cast<int>(n)};
}

std::vector<double> pairs_merged(std::span<const double> blocks) {
  std::vector<double> merged;
  for (std::size_t b = 0; b + 1 < blocks.size(); b += 2)
    merged.push_back((blocks[b] + blocks[b + 1]) / 2);
  return merged;
}

}  // namespace

EquipartitionMeasurement equipartition_ratio(std::span<const double> kind1,
                                             std::span<const double> kind2) {
  EquipartitionMeasurement out = ratio_of_means(kind1, kind2);
  // Blocks shorter than the time the kinds take to trade their energy are
  // correlated, and their scatter underestimates the error: blocks merged in
  // pairs, and pairs again, while twenty or more remain, and the error of the
  // longest. (The largest of the levels' errors would be biased up: the
  // maximum of noisy estimates, some 8% in one run and more in an ensemble's
  // pooled error.)
  std::vector<double> a(kind1.begin(), kind1.end()), b(kind2.begin(), kind2.end());
  while (a.size() >= 2 * min_equipartition_blocks) {
    a = pairs_merged(a), b = pairs_merged(b);
    out.error = ratio_of_means(a, b).error;
  }
  return out;
}

double mean_speed(double kT_over_m) { return std::sqrt(8 * kT_over_m / std::numbers::pi); }

double effusion_rate_per_particle(double kT_over_m, double hole_area, double free_volume) {
  return hole_area * mean_speed(kT_over_m) / (4 * free_volume);
}

double graham_ratio(double mass1, double mass2) { return std::sqrt(mass2 / mass1); }

EffusionJudgement judge_exits(long exits, double expected, bool maxwellian) {
  EffusionJudgement out{expected, exits, (exits - expected) / std::sqrt(expected),
                        Verdict::not_applicable, ""};
  if (!maxwellian) {
    out.reason =
        "without collisions or heat-bath walls the gas never re-randomises: particles leave in "
        "the order of their orbits, and N(t) is not exponential";
  } else if (!(expected >= min_expected_exits)) {
    out.reason = "fewer than 20 exits expected: the count's error is not yet normal";
  } else {
    out.verdict =
        std::abs(out.sigmas) <= agreement_sigmas ? Verdict::agrees : Verdict::disagrees;
  }
  return out;
}

RateRatio exit_rate_ratio(long exits1, double exposure1, long exits2, double exposure2) {
  const double ratio = (exits1 / exposure1) / (exits2 / exposure2);
  return {ratio, ratio * std::sqrt(1.0 / exits1 + 1.0 / exits2)};
}

double kolmogorov_p_value(double distance, long samples) {
  const double root = std::sqrt(static_cast<double>(samples));
  const double lambda = (root + 0.12 + 0.11 / root) * distance;
  // The alternating series converges fast above lambda ~ 0.3; below it the
  // tail is 1 to many digits.
  if (lambda < 0.3) return 1;
  double sum = 0, sign = 1;
  for (int j = 1; j <= 100; ++j) {
    const double term = sign * std::exp(-2.0 * j * j * lambda * lambda);
    sum += term;
    if (std::abs(term) < 1e-16 * std::abs(sum)) break;
    sign = -sign;
  }
  return std::clamp(2 * sum, 0.0, 1.0);
}

namespace {

// Speeds of Maxwell-Boltzmann at k T / m = 1, from a generator whose output
// the C++ standard fixes (mt19937_64) through Box-Muller, so that the page's
// build draws the same as the command line's.
class MaxwellianDraws {
 public:
  explicit MaxwellianDraws(std::uint64_t seed) : random_(seed) {}
  double speed() {
    double sum = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double c = component();
      sum += c * c;
    }
    return std::sqrt(sum);
  }

 private:
  double uniform() {  // on (0, 1]
    return (static_cast<double>(random_() >> 11) + 1) * 0x1p-53;
  }
  double component() {
    if (spare_) {
      spare_ = false;
      return next_;
    }
    const double radius = std::sqrt(-2 * std::log(uniform()));
    const double angle = 2 * std::numbers::pi * uniform();
    next_ = radius * std::sin(angle), spare_ = true;
    return radius * std::cos(angle);
  }
  std::mt19937_64 random_;
  bool spare_ = false;
  double next_ = 0;
};

double own_temperature_distance(const std::vector<double>& speeds) {
  double squares = 0;
  for (double v : speeds) squares += v * v;
  return ks_distance(speeds, squares / (3.0 * static_cast<double>(speeds.size())));
}

// The null distances for n speeds, sorted; drawn once per n and kept (runs
// of an ensemble share them, on whichever thread asks first).
const std::vector<double>& null_distances(long n) {
  static std::mutex guard;
  static std::map<long, std::vector<double>> drawn;
  const std::lock_guard lock(guard);
  std::vector<double>& d = drawn[n];
  if (d.empty()) {
    MaxwellianDraws draws(0x6d617877656c6cULL + static_cast<std::uint64_t>(n));
    std::vector<double> speeds(static_cast<std::size_t>(n));
    for (int k = 0; k < ks_null_draws; ++k) {
      for (double& v : speeds) v = draws.speed();
      d.push_back(own_temperature_distance(speeds));
    }
    std::sort(d.begin(), d.end());
  }
  return d;
}

}  // namespace

double ks_p_value_own_temperature(double distance, long samples) {
  const std::vector<double>& d = null_distances(samples);
  const auto at_least = d.end() - std::lower_bound(d.begin(), d.end(), distance);
  return (1.0 + static_cast<double>(at_least)) / (1.0 + static_cast<double>(d.size()));
}

FisherCombination fisher_combination(std::span<const double> p_values) {
  double statistic = 0;
  for (double p : p_values)
    statistic += -2 * std::log(std::max(p, std::numeric_limits<double>::min()));
  const int degrees = 2 * static_cast<int>(p_values.size());
  return {statistic, degrees, chi_square_p_value(statistic, degrees)};
}

}  // namespace idealgas
