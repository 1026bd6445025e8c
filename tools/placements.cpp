// The run's error at fixed velocities: seed FIRST's velocities kept, the
// positions drawn afresh COUNT times (uniform over the whole box, as the gas
// draws them). Prints the measured relative scatter of P1 against the
// calibrated error, with and without the contact zones (rho = 0: f (1 - f)).
//   placements COUNT SEED
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"

using namespace idealgas;

int main(int argc, char** argv) {
  if (argc < 3) return std::fprintf(stderr, "usage: placements COUNT SEED\n"), 2;
  const int count = std::atoi(argv[1]);
  const auto seed = static_cast<std::uint32_t>(std::atol(argv[2]));
  const RunParameters run;
  const long steps = static_cast<long>(run.blocks) * run.steps_per_block;
  std::mt19937_64 gen(12345);
  double sum = 0, squares = 0, error = 0, phases_only = 0;
  for (int k = 0; k < count; ++k) {
    IdealGaz gas(seed);
    std::uniform_real_distribution<double> x(0, gas.xmax), y(0, gas.ymax), z(0, gas.zmax);
    for (int i = 0; i < gas.particle_count(); ++i)
      gas.r.x[i] = x(gen), gas.r.y[i] = y(gen), gas.r.z[i] = z(gen);
    const KineticExpectation e = kinetic_expectation(gas, steps);
    if (k == 0) {
      error = e.wall_relative;
      // The same sum with rho = 0: the bounce phases alone.
      double expected = 0, variance = 0;
      const double L[3] = {gas.xmax, gas.ymax, gas.zmax};
      const double A[3] = {gas.ymax * gas.zmax, gas.xmax * gas.zmax, gas.xmax * gas.ymax};
      const std::vector<double>* v[3] = {&gas.v.x, &gas.v.y, &gas.v.z};
      for (int a = 0; a < 3; ++a)
        for (double vi : *v[a]) {
          const double c = (steps - 1) * std::abs(vi) / (L[a] - 2 * gas.R);
          expected += std::abs(vi) / A[a] * c;
          variance += vi * vi / (A[a] * A[a]) * mean_square_count_deviation(c, 0);
        }
      phases_only = std::sqrt(variance) / expected;
    }
    std::ostringstream discard;
    const RunResult result = gas.cycle(discard, run);
    const double d = e.relative_difference(result.run.wall);
    sum += d, squares += d * d;
  }
  const double mean = sum / count;
  std::printf(
      "seed %u, %d placements: measured %.3g (mean %+.2g), calibrated %.3g, f(1-f) alone %.3g\n",
      seed, count, std::sqrt((squares - count * mean * mean) / (count - 1)), mean, error,
      phases_only);
}
