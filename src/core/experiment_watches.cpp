/*
 * Decides which experiment watches a gas needs, hooks them into the run, and afterwards gathers
 * their checks and pools them over several runs. A watch left empty by prepare is skipped by the
 * later steps, so the order is prepare, add_to, the run, then report. The checks chosen by
 * recorded_checks are the kind of list that pool_check combines, one check taken from each run.
 */
#include "core/experiment_watches.h"

#include <cmath>
#include <limits>

#include "core/kinetic_theory.h"
#include "core/statistics.h"
#include "core/sweep_statistics.h"

namespace idealgas {

// Call it before the run moves anything, as the effusion watch takes its starting counts here. The
// test for a hole also guards that watch's constructor, which reads the physics directly.
void ExperimentWatches::prepare(const IdealGaz& gas, const RunParameters& run) {
  if (gas.has_physics() && gas.physics->piston) piston.emplace(gas);
  if (!gas.masses.empty()) kinds.emplace(gas, run);
  if (gas.has_physics() && gas.physics->hole) effusion.emplace(gas, run);
}

// The observers keep references into these optionals, so preparing again afterwards would destroy
// watches still in use.
void ExperimentWatches::add_to(ObserverList& observers) {
  if (piston) observers.add(*piston);
  if (kinds) observers.add(*kinds);
  if (effusion) observers.add(*effusion);
}

void ExperimentWatches::report(const IdealGaz& gas, long steps, PhysicsReport& physics,
                               const HardSphereResults* spheres) const {
  if (piston) report_piston(gas, *piston, physics);
  if (kinds) report_species(gas, *kinds, steps, physics);
  if (kinds && spheres) report_hard_sphere_mixture(gas, *kinds, *spheres, physics);
  if (effusion) report_effusion(gas, *effusion, physics);
}

// The order of report.checks carries meaning: position alone decides which of the two rules
// applies to a check.
std::vector<Check> recorded_checks(const PhysicsReport& report, std::size_t experiment_from) {
  std::vector<Check> checks;
  for (std::size_t i = 0; i < report.checks.size(); ++i) {
    const Check& c = report.checks[i];
    const bool keep = i < experiment_from
                          ? std::isfinite(c.standard_errors_apart())
                          : std::isfinite(c.measured) && std::isfinite(c.expected);
    if (keep) checks.push_back(c);
  }
  return checks;
}

PooledCheck pool_check(const std::vector<Check>& runs) {
  PooledCheck pooled;
  pooled.runs = static_cast<int>(runs.size());
  std::vector<double> differences;
  double variance = 0, z_sum = 0;
  bool errors = true;  // every run has a relative difference with its error
  for (const Check& c : runs) {
    if (c.judgement.verdict == Verdict::not_applicable) {
      // Only the first reason is kept, though every such run is counted.
      if (pooled.not_judged++ == 0) pooled.reason = c.judgement.reason;
      continue;
    }
    const double z = c.standard_errors_apart();
    z_sum += z, pooled.chi_square += z * z;
    const double relative_error = c.error / std::abs(c.expected);
    errors = errors && c.expected != 0 && relative_error > 0 && std::isfinite(relative_error);
    differences.push_back(c.measured / c.expected - 1);
    variance += relative_error * relative_error;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One run that was not judged voids the whole pool, so the figures become NaN instead of
  // describing only some of the runs.
  if (pooled.not_judged > 0 || runs.empty()) {
    pooled.difference = pooled.error = pooled.scatter_error = pooled.z = pooled.chi_square =
        pooled.p_value = nan;
    pooled.judgement = {Verdict::not_applicable, pooled.reason};
    return pooled;
  }
  const double n = static_cast<double>(runs.size());
  // There are as many degrees of freedom as runs, because the deviates are taken from the expected
  // value and not from a mean fitted to them.
  pooled.p_value = chi_square_p_value(pooled.chi_square, pooled.runs);
  if (errors) {
    const MeanAndError mean = mean_and_error(differences);
    pooled.difference = mean.mean;
    // Independent errors add in squares: four runs with a relative error of 0.02 each give
    // sqrt(0.0016) / 4 = 0.01.
    pooled.error = std::sqrt(variance) / n;
    pooled.scatter_error = runs.size() > 1 ? mean.error : nan;
    pooled.z = pooled.difference / pooled.error;
  } else {
    pooled.difference = pooled.error = pooled.scatter_error = nan;
    // A sum of n independent unit deviates has a spread of sqrt(n): deviates of 1, 2, 1 and 0 pool
    // to 4 / 2 = 2.
    pooled.z = z_sum / std::sqrt(n);
  }
  // The verdict rests on the pooled z alone; the chi-square and the scatter error are reported
  // beside it and do not change it.
  pooled.judgement = {std::abs(pooled.z) <= agreement_sigmas ? Verdict::agrees : Verdict::disagrees,
                      ""};
  return pooled;
}

}  // namespace idealgas
