// Many independent runs, spread over worker threads, and what they say together.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/provenance.h"
#include "core/hard_sphere_verdict.h"
#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/parameters.h"
#include "core/physics_theory.h"
#include "core/statistics.h"
#include "core/sweep_statistics.h"

namespace idealgas {

// One run asked for: its seed, gas and length.
using RunRequest = RunSetup;

// What one run leaves for the ensemble: enough to rebuild its final line,
// and kinetic theory's expectation for its own velocities.
// With collisions, the bulk as the run measured it in the middle of the box
// (hard_sphere_watch.h); NaN where the box has no middle.
struct BulkFigures {
  double density;  // centres per unit volume in the middle
  double z;        // P / (n k T) on the walls' central patches
  // Z - EOS block by block (hard_sphere_verdict.h), its block error and the
  // number of blocks; NaN and 0 where the run was not judged (too short, or no
  // middle) or the record predates them.
  double z_minus_eos = std::numeric_limits<double>::quiet_NaN();
  double z_minus_eos_error = std::numeric_limits<double>::quiet_NaN();
  int blocks = 0;
  // The bulk's Z from the collisions' virial in the same window, its Z - EOS
  // (error, blocks), and the walls' pressure less the bulk's over n k T over
  // the walls' blocks; NaN and 0 where not judged or the record predates them.
  double virial_z = std::numeric_limits<double>::quiet_NaN();
  double virial_minus_eos = std::numeric_limits<double>::quiet_NaN();
  double virial_minus_eos_error = std::numeric_limits<double>::quiet_NaN();
  int virial_blocks = 0;
  double walls_minus_virial = std::numeric_limits<double>::quiet_NaN();
  double walls_minus_virial_error = std::numeric_limits<double>::quiet_NaN();
};

struct RunRecord {
  RunRequest request;
  PressurePair finals;                   // the run's means of P1 and P2
  double expected_ratio;                 // expected P1 / P2
  KineticExpectation expectation;        // from the initial state, with the run's calibrated error
  double speed_change = 0;               // relative_speed_change over the run (0 if not known)
  std::optional<BulkFigures> bulk = {};  // with collisions only
  // The program and pair kernel that ran it; empty for a run of this program's,
  // whose records say this_program().
  Provenance made_by = {};

  Provenance provenance() const {
    return made_by.version.empty() ? this_program(request.gas) : made_by;
  }
  // The theories' checks of a run with physics (heat baths, gravity), each
  // with its error or its normal deviate; none for the plain gas.
  std::vector<Check> physics_checks = {};

  double relative_difference() const { return expectation.relative_difference(finals.wall); }
  Judgement judgement() const {
    if (const std::string why = kinetic_theory_reason(request.gas); !why.empty())
      return {Verdict::not_applicable, why};
    return judge(expectation, speed_change, relative_difference(), expectation.wall_relative);
  }
};

// The physics checks over runs, one line each ("" if the runs have none):
// every key's mean measured and expected values, and the chi-square of the
// runs' deviates with its p-value.
std::string physics_checks_text(const std::vector<RunRecord>& records);

// A sweep's physics checks against theory, point by point ("" without any):
// for each key and point the mean measured and expected values and the
// point's deviate (the runs' summed over the square root of their number),
// then the chi-square of the points' deviates with its p-value.
std::string physics_sweep_text(const std::vector<std::vector<RunRecord>>& groups,
                               const Parameter* parameter);

RunRecord run_quietly(const RunRequest& request);

// What a run with collisions records of its bulk (NaN where the box has no middle).
struct HardSphereResults;
BulkFigures bulk_figures(const HardSphereResults& hs);

// The runs of one point (an ensemble: point 0), each with `gas` and `run`,
// their seeds from sweep_seed (core/parameters.h).
std::vector<RunRequest> point_requests(const GasParameters& gas, const RunParameters& run,
                                       std::uint32_t first_seed, long point, long runs_per_point);

// Kinetic theory's expectation for a request's initial state, rebuilt from its
// seed (for records read back, which carry no velocities).
KineticExpectation expectation_for(const RunRequest& request);

// Runs every request on `threads` workers and returns the records in request
// order, so the output does not depend on the thread count. `progress` is
// called (serially) with the number of runs finished after each one.
std::vector<RunRecord> run_all(const std::vector<RunRequest>& requests, int threads,
                               const std::function<void(std::size_t)>& progress = {});

struct EnsembleStats {
  int runs;
  MeanAndError wall, gas_law, ratio;
  double expected_ratio;                // mean over the runs
  MeanAndError measured_over_expected;  // P1 / expected P1 over the runs, scatter error
  double predicted_error;  // of the mean of P1 / expected P1 - 1, from each run's own error
  Judgement judgement;     // of the paired comparison
};

EnsembleStats ensemble_stats(const std::vector<RunRecord>& records);

// Runs with collisions together: Z on the walls' central patches and its
// difference from the equation of state, each run's blocks against the EOS at
// the block's own bulk density, pooled over the runs (pool_runs: the runs'
// scatter and their own blocks); the same for the bulk's Z (the collisions'
// virial) and for the walls' pressure against the bulk's. As each run is
// judged: the bulk's Z - EOS judges, with the other two each within
// agreement_sigmas too (the walls' line alone for records that predate the
// bulk's). Not applicable where a run has no judged difference or the runs'
// bulk lies beyond the packing limit.
struct HardSphereEnsemble {
  int runs;
  MeanAndError z, density;  // over the runs, scatter errors
  double packing;           // at the mean bulk density
  double eos_z;             // mean over the runs of hard_sphere_z at each run's bulk density
  double carnahan_starling_z;
  PooledZ pooled;  // the walls' Z - EOS
  Judgement judgement;
  double apart;  // the judging difference over its error (NaN if not applicable)
  MeanAndError virial_z;        // the bulk's Z over the runs (NaN without it)
  PooledZ virial_pooled;        // the bulk's Z - EOS (runs 0 without it)
  PooledZ mechanical_pooled;    // the walls' pressure - the bulk's, over n k T
  double walls_apart = std::numeric_limits<double>::quiet_NaN();
  double mechanical_apart = std::numeric_limits<double>::quiet_NaN();
  // As eos_z, of hard_sphere_z_closed: what the runs' Z - EOS are judged against.
  double closed_box_z = std::numeric_limits<double>::quiet_NaN();
};
HardSphereEnsemble hard_sphere_ensemble(const std::vector<RunRecord>& records);
// The ensemble block's lines for runs with collisions, from "expected P1/P2" on.
std::string hard_sphere_ensemble_text(const std::vector<RunRecord>& records, double expected_ratio);

// What each record contributes to the statistics of runs (core/sweep_statistics.h).
std::vector<RunOutcome> outcomes_of(const std::vector<RunRecord>& records);

// One final line per run in the report's format, then the ensemble block.
std::string ensemble_text(const std::vector<RunRecord>& records);

}  // namespace idealgas
