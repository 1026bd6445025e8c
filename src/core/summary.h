// Is the difference between the two pressures physics or noise? The block
// means as independent samples, against kinetic theory's expectation.
#pragma once

#include <string>

#include "core/ideal_gaz.h"

namespace idealgas {

struct RunSummary {
  int blocks;
  double wall;                   // measured P1, mean of the block means
  double wall_error;             // its standard error (NaN with one block)
  double ratio;                  // mean over blocks of P1 / P2
  double ratio_error;            // its standard error
  double expected_ratio;         // kinetic theory, with the excluded volume
  double expected_wall;          // expected_ratio x P2
  double relative_difference;    // measured P1 / expected P1 - 1
  double standard_errors_apart;  // (measured - expected) P1 / wall_error
};

RunSummary summarise(const RunResult& result, double expected_ratio);

// The labelled block written after the report, ending with one sentence.
std::string summary_text(const RunSummary& summary, double radius);

}  // namespace idealgas
