// The command line. No arguments runs the standard experiment from a
// clock-derived seed; every option only changes what is asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/sweep.h"
#include "app/trajectory.h"
#include "core/ideal_gaz.h"
#include "core/parameters.h"

namespace idealgas {

// Accepted ranges of the options beyond the parameter table's (core/parameters.h),
// also quoted by --help and the error messages.
inline constexpr long max_steps_per_block = static_cast<long>(parameter("steps").range.max);
inline constexpr long max_threads = 256;
inline constexpr long max_runs = 1000000;
inline constexpr long sweep_default_runs = 4;

struct Options {
  std::optional<std::uint32_t> seed;  // none: the calendar time in seconds
  GasParameters gas;
  RunParameters run;
  PairSweepOptions pair_sweep;  // how one run's pair forces are computed
  bool summary = false;
  bool quiet = false;                    // no report
  std::optional<std::string> csv_path;   // "-": standard output
  std::optional<std::string> json_path;  // "-": standard output
  std::optional<std::string> trajectory_path;
  std::optional<std::string> speeds_path;  // the speed histogram, as CSV
  std::optional<std::string> profile_path;  // the hard spheres' density profile, as CSV
  long trajectory_every = TrajectoryWriter::default_every;

  // What --threads means, resolved once by parse_command_line: for one run,
  // the pair forces' threads (pair_sweep.threads; 1 unless given); for many
  // runs, the runs side by side (every core unless given), each on one thread.
  int workers = 1;
  long runs = 1;  // runs with seeds S, S+1, ...; a sweep makes this per point
  std::optional<SweepRange> sweep;
  std::optional<int> point;  // of the sweep, 0-based: run only this point
  std::optional<std::string> plot_path;
  std::optional<std::string> jsonl_path;
  std::vector<std::string> combine_paths;  // merge these run records instead of running ("-": stdin)
  bool allow_missing_points = false;       // --combine: a sweep with points missing is combined
  bool check_only = false;                 // --check: the options are checked, nothing runs

  bool many_runs() const { return runs > 1 || sweep.has_value(); }
};

// Exit statuses of the program.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;      // the run could not complete or be written
inline constexpr int exit_usage_error = 2;  // the command line was rejected

// Either the options to run with, or the status to exit with at once: after
// --help has been written to `out`, or a one-line error to `err`.
struct CommandLine {
  Options options;
  std::optional<int> exit_status;
};

// `text` on one line for an error message: line breaks and other control
// characters escaped (\n, \x1b), and anything beyond `max_bytes` cut to "...".
std::string one_line(const std::string& text, std::size_t max_bytes = 1000);

// The refusal of a row that does nothing without another (--piston-end
// without --piston-speed above 0, --second-mass without --second-kind, ...),
// or "" if none: `given` says whether a row was given; a row `swept` sets is
// there at some point of the sweep.
std::string needless_row_refusal(const RunSetup& setup,
                                 const std::function<bool(const Parameter&)>& given,
                                 const Parameter* swept);

// The refusal of a gas whose rows do not go together (hard spheres of another
// mass, a piston without room or faster than its stroke, more particles of
// the second kind than there are, a hole that does not fit or beside the
// piston), as the command line words it, or "": `at` names a sweep's point
// ("" for a single run).
std::string gas_rows_refusal(const GasParameters& gas, const std::string& at = "");

// The pair sweep kernel `text` names, as --kernel takes it (one this CPU
// runs); std::invalid_argument with --kernel's message otherwise.
PairKernel pair_kernel_option(const std::string& text);

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err);

}  // namespace idealgas
