// Files the tests read: any file whole, and the golden report.
#pragma once

#include <string>

namespace idealgas::testing_support {

// The whole file, or "" if it cannot be read.
std::string slurp(const std::string& path);

// tests/data/report_seed_1.txt: the report of idealgas --seed 1.
std::string golden_report_path();

// The golden report without its comment lines (those starting with #).
std::string golden_report();

// A CSV output without its first line, the comment that says what made it
// ("# idealgas <version>, kernel <kernel>, ... parameters {...}"); the text as
// it is if it does not start with one.
std::string without_provenance(const std::string& csv);

}  // namespace idealgas::testing_support
