// A sweep of runs with the piston: at each point its runs' z energies when
// the piston stops against the free adiabat, paired run by run with each
// run's calibrated error, and the chi-square over the points.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "app/atomic_file.h"
#include "app/cli.h"
#include "app/ensemble.h"

namespace idealgas {

// One run's piston check: measured K_z at the end, its expectation and error.
struct PistonOutcome {
  double measured, expected, error;
  bool judged;  // the free adiabat applies (one way, slow, stopped in the run)
};
PistonOutcome run_piston_quietly(const RunRequest& request);

// Whether a sweep's runs have a moving piston at every point.
bool is_piston_sweep(const Options& options);

// The sweep: "# at U: K_z measured/expected - 1 = ... +- ..." per point and the
// chi-square line on the report's stream; with --csv a row per point; with
// --plot measured/expected - 1 against the parameter with its errors.
int run_piston_sweep(const Options& options, std::uint32_t first_seed, std::ostream& out,
                     std::ostream& err, ScratchDirectory* scratch);

}  // namespace idealgas
