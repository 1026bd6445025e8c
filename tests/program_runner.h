// Runs the idealgas executable as a user would, capturing what it writes.
#pragma once

#include <string>
#include <vector>

namespace idealgas::testing_support {

struct Outcome {
  int exit_status = -1;  // 128 + signal number if it died by a signal
  std::string out, err;
};

std::string slurp(const std::string& path);

// Runs idealgas with `args` and standard input from /dev/null; standard output
// goes to `stdout_path` (captured in a fresh file by default), standard error
// is captured.
Outcome run_idealgas(const std::vector<std::string>& args, std::string stdout_path = "");

// The golden report for --seed 1, without its comment lines.
std::string golden_report();

int count_lines(const std::string& text);

}  // namespace idealgas::testing_support
