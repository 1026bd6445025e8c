// One experiment as the command line asks for it: the run, its report and
// whatever extra outputs were requested.
#pragma once

#include <iosfwd>

#include "app/cli.h"

namespace idealgas {

// Returns the exit status. Errors (an output that cannot be written, a run
// that cannot complete) are one line on `err`.
int run_experiment(const Options& options, std::ostream& out, std::ostream& err);

// The seed of a run without --seed: the calendar time in whole seconds.
std::uint32_t seed_from_clock();

}  // namespace idealgas
