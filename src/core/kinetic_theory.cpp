#include "core/kinetic_theory.h"

#include "core/hard_sphere_theory.h"

namespace idealgas {

namespace {

double sum_of_squares(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value * value;
  return sum;
}

}  // namespace

// With walls as events within each step, a run of T steps measures T time
// units of motion: no 1 - 1/T.
double expected_hard_sphere_ratio(const IdealGaz& gas) {
  const double kT_over_m =
      (sum_of_squares(gas.v.x) + sum_of_squares(gas.v.y) + sum_of_squares(gas.v.z)) /
      (3 * gas.particle_count());
  return hard_sphere_expectation(gas.particle_count(), {gas.xmax, gas.ymax, gas.zmax}, gas.R,
                                 kT_over_m)
      .pressure_ratio;
}

double expected_pressure_ratio(const IdealGaz& gas, long steps) {
  if (gas.has_collisions()) return expected_hard_sphere_ratio(gas);
  const double S[3] = {sum_of_squares(gas.v.x), sum_of_squares(gas.v.y), sum_of_squares(gas.v.z)};
  const double L[3] = {gas.xmax, gas.ymax, gas.zmax};
  double weighted = 0;
  for (int a = 0; a < 3; ++a) weighted += S[a] * L[a] / (L[a] - 2 * gas.R);
  return weighted / (S[0] + S[1] + S[2]) * (1 - 1.0 / static_cast<double>(steps));
}

}  // namespace idealgas
