// Is the difference between the measured wall pressure and kinetic theory's
// expectation physics or noise? The run's calibrated error decides, where the
// theory applies at all.
#pragma once

#include <string>

#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"

namespace idealgas {

struct RunSummary {
  int blocks;
  double wall;                   // measured P1, mean of the block means
  double wall_error;             // its calibrated standard error (kinetic_expectation)
  double block_wall_error;       // standard error of the block means, as if they were
                                 // independent (they are not); NaN with one block
  double ratio;                  // mean over blocks of P1 / P2; NaN where P2 is 0
  double ratio_error;            // its calibrated standard error
  double expected_ratio;         // kinetic theory, free width L - 2R per axis
  double expected_wall;          // expected_ratio x P2
  double relative_difference;    // measured P1 / expected P1 - 1
  double relative_error;         // wall_error / expected P1
  double standard_errors_apart;  // relative_difference / relative_error
  Judgement judgement;
};

// `speed_change` is relative_speed_change over the run.
RunSummary summarise(const RunResult& result, const KineticExpectation& expectation,
                     double speed_change);

// For a run whose physics (heat-bath walls, a field, a moving wall, a hole)
// kinetic theory of a closed box with specular walls does not describe: the
// verdict is not applicable for `reason`, and the expectation and every figure
// measured against it are undefined, so that no number of a theory that does
// not apply is shown as if it judged the run.
void set_expectation_aside(RunSummary& summary, const std::string& reason);

// The labelled block written after the report, ending with one sentence.
std::string summary_text(const RunSummary& summary, double radius);

// A number, or "undefined" where it is not finite (three significant digits).
std::string three_digits_or_undefined(double value);
// The same with the report's number format (format_g with exponent width 2).
std::string g_or_undefined(double value);

}  // namespace idealgas
