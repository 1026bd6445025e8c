// Means and standard errors of independent samples (blocks, or runs).
#pragma once

#include <cmath>
#include <limits>
#include <span>

namespace idealgas {

struct MeanAndError {
  double mean;
  double error;  // standard error of the mean; NaN for fewer than two samples
};

inline MeanAndError mean_and_error(std::span<const double> samples) {
  const double n = static_cast<double>(samples.size());
  double sum = 0;
  for (double x : samples) sum += x;
  const double mean = sum / n;
  if (samples.size() < 2) return {mean, std::numeric_limits<double>::quiet_NaN()};
  double squares = 0;
  for (double x : samples) squares += (x - mean) * (x - mean);
  return {mean, std::sqrt(squares / (n - 1) / n)};
}

}  // namespace idealgas
