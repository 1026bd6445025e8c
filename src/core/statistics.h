// Means and standard errors of independent samples (blocks, or runs).
#pragma once

#include <algorithm>
#include <math.h>  // lgamma_r

#include <cmath>
#include <limits>
#include <span>

namespace idealgas {

// ln Gamma(x). std::lgamma also writes the global signgam, a data race when
// runs are judged side by side in threads; lgamma_r hands the sign back instead.
inline double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

struct MeanAndError {
  double mean;
  double error;  // standard error of the mean; NaN for fewer than two samples
};

// The deviations are scaled by the largest before squaring, so samples near
// the largest double (or the smallest) give a finite error. NaN for fewer than
// two samples, or where a sample is not finite.
inline MeanAndError mean_and_error(std::span<const double> samples) {
  const double n = static_cast<double>(samples.size());
  double sum = 0;
  for (double x : samples) sum += x;
  const double mean = sum / n;
  if (samples.size() < 2) return {mean, std::numeric_limits<double>::quiet_NaN()};
  double scale = 0;
  for (double x : samples) scale = std::max(scale, std::abs(x - mean));
  if (!std::isfinite(scale)) return {mean, std::numeric_limits<double>::quiet_NaN()};
  if (scale == 0) return {mean, 0};
  double squares = 0;
  for (double x : samples) squares += ((x - mean) / scale) * ((x - mean) / scale);
  return {mean, scale * std::sqrt(squares / (n - 1) / n)};
}

}  // namespace idealgas
