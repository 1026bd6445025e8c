#include "core/kinetic_theory.h"

namespace idealgas {

namespace {

double sum_of_squares(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value * value;
  return sum;
}

}  // namespace

double expected_pressure_ratio(const IdealGaz& gas, long steps) {
  const double S[3] = {sum_of_squares(gas.v.x), sum_of_squares(gas.v.y), sum_of_squares(gas.v.z)};
  const double L[3] = {gas.xmax, gas.ymax, gas.zmax};
  double weighted = 0;
  for (int a = 0; a < 3; ++a) weighted += S[a] * L[a] / (L[a] - 2 * gas.R);
  return weighted / (S[0] + S[1] + S[2]) * (1 - 1.0 / static_cast<double>(steps));
}

}  // namespace idealgas
