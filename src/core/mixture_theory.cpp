#include "core/mixture_theory.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "core/statistics.h"

namespace idealgas {

EquipartitionMeasurement equipartition_ratio(std::span<const double> kind1,
                                             std::span<const double> kind2) {
  std::vector<double> ratios;
  for (std::size_t b = 0; b < kind1.size() && b < kind2.size(); ++b)
    ratios.push_back(kind1[b] / kind2[b]);
  const MeanAndError m = mean_and_error(ratios);
  return {m.mean, m.error, static_cast<int>(ratios.size())};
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

}  // namespace idealgas
