// Runs the idealgas executable as a user would, capturing what it writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "test_files.h"

namespace idealgas::testing_support {

struct Outcome {
  int exit_status = -1;  // 128 + signal number if it died by a signal
  bool timed_out = false;
  std::string out, err;
};

enum class Stdout {
  capture,      // into a fresh file, returned as Outcome::out
  file,         // into RunSettings::stdout_path
  closed,       // file descriptor 1 closed
  broken_pipe,  // a pipe whose reader has already gone
};

struct RunSettings {
  Stdout stdout_mode = Stdout::capture;
  std::string stdout_path;
  double timeout_seconds = 300;             // catches a hang; not a performance bound
  std::optional<long> address_space_bytes;  // RLIMIT_AS of the child
};

// Runs idealgas with `args`, standard input from /dev/null and standard error
// captured. A run past its timeout is killed and reported as timed out.
Outcome run_idealgas(const std::vector<std::string>& args, const RunSettings& settings = {});

// Standard output into `stdout_path` (e.g. /dev/full).
Outcome run_idealgas(const std::vector<std::string>& args, const std::string& stdout_path);

// Runs `script` with bash in `directory`, the program's path in $IDEALGAS,
// standard input from /dev/null and both outputs captured: for what only a
// shell sets up (process substitution, pipes, ulimit, background jobs).
Outcome run_shell(const std::string& script, const std::string& directory,
                  double timeout_seconds = 120);

int count_lines(const std::string& text);

// `args` followed by `more`: a base command line and one case's options.
inline std::vector<std::string> with(std::vector<std::string> args,
                                     const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace idealgas::testing_support
