// The command line. No arguments runs the standard experiment from a
// clock-derived seed; every option only changes what is asked for.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>

namespace idealgas {

struct Options {
  std::optional<std::uint32_t> seed;  // none: the calendar time in seconds
};

// Exit statuses of the program.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;     // the run could not complete or be written
inline constexpr int exit_usage_error = 2; // the command line was rejected

// Either the options to run with, or the status to exit with at once: after
// --help has been written to `out`, or a one-line error to `err`.
struct CommandLine {
  Options options;
  std::optional<int> exit_status;
};

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err);

}  // namespace idealgas
