// Checks the single run's calibrated error against the scatter of many runs:
// z = (P1 / expected P1 - 1) / error over seeds FIRST ... FIRST + COUNT - 1.
//   calibrate_error COUNT FIRST [particles N] [blocks B] [steps S] [speed V]
//                   [radius R] [box X Y Z] [threads K]
// Prints the sd and mean of z, the fractions beyond 2 and 3, the verdicts, and
// the measured and predicted relative scatter. Calibrated: sd near 1, mean near 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ensemble.h"

using namespace idealgas;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: calibrate_error COUNT FIRST [name value]...\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const long first = std::atol(argv[2]);
  RunRequest base{0, {}, {}};
  int threads = 4;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (name == "particles")
      base.gas.particles = static_cast<int>(value);
    else if (name == "blocks")
      base.run.blocks = static_cast<int>(value);
    else if (name == "steps")
      base.run.steps_per_block = static_cast<int>(value);
    else if (name == "speed")
      base.gas.speed = value;
    else if (name == "radius")
      base.gas.radius = value;
    else if (name == "threads")
      threads = static_cast<int>(value);
    else if (name == "box" && i + 3 < argc) {
      base.gas.xmax = value, base.gas.ymax = std::atof(argv[i + 2]),
      base.gas.zmax = std::atof(argv[i + 3]);
      i += 2;
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  std::vector<RunRequest> requests;
  for (long s = 0; s < count; ++s) {
    RunRequest request = base;
    request.seed = static_cast<std::uint32_t>(first + s);
    requests.push_back(request);
  }
  const auto records = run_all(requests, threads);
  double sum = 0, squares = 0, deviation_squares = 0, error_squares = 0;
  int beyond2 = 0, beyond3 = 0, verdicts[3] = {0, 0, 0};
  for (const RunRecord& r : records) {
    const double difference = r.relative_difference();
    const double z = difference / r.expectation.wall_relative;
    sum += z, squares += z * z;
    deviation_squares += difference * difference;
    error_squares += r.expectation.wall_relative * r.expectation.wall_relative;
    beyond2 += std::abs(z) > 2, beyond3 += std::abs(z) > 3;
    ++verdicts[static_cast<int>(r.judgement().verdict)];
  }
  const double n = static_cast<double>(records.size());
  const double mean = sum / n;
  std::printf(
      "runs %ld  sd(z) %.3f  mean(z) %+.3f  |z|>2 %.2f%%  |z|>3 %.2f%%  "
      "rms deviation %.3g  rms error %.3g  agrees %d  disagrees %d  not applicable %d\n",
      count, std::sqrt((squares - n * mean * mean) / (n - 1)), mean, 100 * beyond2 / n,
      100 * beyond3 / n, std::sqrt(deviation_squares / n), std::sqrt(error_squares / n),
      verdicts[0], verdicts[1], verdicts[2]);
  // One run's P1 / P2 over the seeds: the spread the velocities give it.
  std::vector<double> ratios;
  for (const RunRecord& r : records) ratios.push_back(r.finals.wall / r.finals.gas_law);
  std::sort(ratios.begin(), ratios.end());
  const auto quantile = [&ratios](double q) {
    return ratios[static_cast<std::size_t>(q * static_cast<double>(ratios.size() - 1) + 0.5)];
  };
  std::printf("P1/P2: min %.5f  2.5%% %.5f  median %.5f  97.5%% %.5f  max %.5f\n", ratios.front(),
              quantile(0.025), quantile(0.5), quantile(0.975), ratios.back());
}
