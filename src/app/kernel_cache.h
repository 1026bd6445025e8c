// The pair sweep's kernel on this machine, kept between runs. Timing the
// candidates at every start-up would give two kernels that run alike turns
// from run to run, and with them the outputs' record of which kernel ran; so
// the first run on a CPU times them and keeps the choice, with its timings,
// in the user's cache directory ($XDG_CACHE_HOME/idealgas, or
// ~/.cache/idealgas), one file for each CPU model, set of candidates and
// program version. A file that cannot be read, or does not fit, is timed
// over and replaced; one that cannot be written leaves the run as it was.
// A run that times the kernels and keeps its choice removes the files this
// CPU's other versions kept (other CPUs' stay: a home directory may be shared
// by machines of several kinds).
#pragma once

#include <optional>
#include <string>

#include "core/pair_force.h"

namespace idealgas {

// The process's kernel, settled before any gas is made: the one asked for,
// or the one kept for this CPU, or else the candidates timed now (and kept).
const KernelChoice& settle_pair_kernel(std::optional<PairKernel> asked);

// The file that keeps this CPU's choice, or "" where there is none to keep
// (no candidates to choose between, or no cache directory).
std::string kernel_cache_path();

// That file, if it now holds the process's settled choice; "" where the choice
// is this run's own (the file could not be written: a cache directory that
// is a file, or read-only) or was asked for.
std::string kernel_choice_kept_in();

}  // namespace idealgas
