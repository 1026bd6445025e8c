// The watches of work and mixtures (the piston, two kinds, a hole) as one:
// what a run attaches for them and the checks they add to its physics report.
// A single run and each run of an ensemble or a sweep attach the same, so
// that a run's records carry the same checks as its summary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/effusion.h"
#include "core/ideal_gaz.h"
#include "core/observers.h"
#include "core/physics_theory.h"
#include "core/piston_watch.h"
#include "core/species.h"

namespace idealgas {

struct ExperimentWatches {
  std::optional<PistonWatch> piston;
  std::optional<SpeciesWatch> kinds;
  std::optional<EffusionWatch> effusion;

  // Each watch the gas needs, added to `observers` (which keeps references:
  // this object must outlive the run).
  void attach(const IdealGaz& gas, const RunParameters& run, ObserverList& observers) {
    prepare(gas, run);
    add_to(observers);
  }
  // The same in two steps, for an owner that makes its watches before it has
  // the run's observers.
  void prepare(const IdealGaz& gas, const RunParameters& run);
  void add_to(ObserverList& observers);
  bool any() const { return piston || kinds || effusion; }
  // Their lines and checks, after the physics report's own (appended); with
  // collisions `spheres`, the run's hard-sphere results.
  void report(const IdealGaz& gas, long steps, PhysicsReport& physics,
              const HardSphereResults* spheres = nullptr) const;
};

// The checks a run records for ensembles and sweeps. The walls', baths' and
// field's (the report's checks before `experiment_from`): those with a finite
// normal deviate. The piston's, the kinds' and the hole's (from
// `experiment_from` on): every one with a measured and an expected value,
// judged or not, so that a sweep's table shows each point's figures; ensembles
// pool only the judged ones.
std::vector<Check> recorded_checks(const PhysicsReport& report, std::size_t experiment_from);

// One check over runs (an ensemble, or a point of a sweep), as the plain gas's
// ensemble is judged: the mean over the runs of measured / expected - 1,
// judged on its error from the runs' own calibrated errors, with the error
// from their scatter beside it as a test of those; and the chi-square of the
// runs' deviates. A check given as a normal deviate alone (no error) pools
// the deviates: their sum over the square root of their number. Not judged
// if any run's check was not.
struct PooledCheck {
  int runs = 0;
  int not_judged = 0;       // runs whose check did not apply
  std::string reason;       // the first such run's
  double difference = 0;    // mean of measured / expected - 1 (NaN for deviates alone)
  double error = 0;         // of that mean, from the runs' own errors
  double scatter_error = 0; // of that mean, from the runs' scatter (NaN for one run)
  double z = 0;             // pooled normal deviate
  double chi_square = 0;    // of the runs' deviates
  double p_value = 0;
  Judgement judgement{Verdict::not_applicable, ""};
};
PooledCheck pool_check(const std::vector<Check>& runs);

}  // namespace idealgas
