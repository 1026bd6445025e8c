/*
 * Condenses a run and its kinetic-theory expectation into one RunSummary, then words it as text.
 * The pressure comes from the whole run and its error bar from the expectation; the blocks supply
 * the mean P1/P2 and a scatter that is printed but plays no part in the verdict. Figures that
 * cannot be computed are held as NaN and turn into the word "undefined" when printed. The verdict
 * is settled before the text is built, so an expectation has to be set aside before summary_text
 * is called.
 */
#include "core/summary.h"

#include <cmath>
#include <limits>
#include <cstdio>
#include <vector>

#include "core/format_g.h"
#include "core/output_helpers.h"
#include "core/statistics.h"

namespace idealgas {

namespace {

// Drops the sign, so the caller must say which way the difference goes: a ratio of 0.75 arrives as
// -0.25 and reads as 25 percent.
std::string percent(double fraction) { return three_digits(100 * std::abs(fraction)) + "%"; }

double finite_or_nan(double value) {
  return std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// The finite test comes first because a NaN ratio would fail the >= 1 comparison and be worded as
// "below".
std::string naive_law_clause(const RunSummary& s, double radius) {
  if (!std::isfinite(s.ratio)) return "P1/P2 is undefined: N k T / V is 0 in double precision";
  if (radius > 0)
    return "the measured pressure is " + percent(s.ratio - 1) +
           (s.ratio >= 1 ? " above" : " below") +
           " the naive law P = NkT/V, which ignores the wall contact distance";
  return "P = NkT/V and the measured pressure differ by " + percent(s.ratio - 1);
}

std::string verdict_sentence(const RunSummary& s, double radius) {
  const std::string model =
      radius > 0 ? "kinetic theory with the wall contact distance R = " + format_g(radius, 2) +
                       " (free width L - 2R per axis)"
                 : "kinetic theory for point particles";
  switch (s.judgement.verdict) {
    case Verdict::not_applicable:
      return "Kinetic theory's expectation does not apply to this run: " + s.judgement.reason;
    case Verdict::agrees:
      return "The run agrees with " + model + ": P1 is " +
             three_digits(std::abs(s.standard_errors_apart)) + " standard errors from it";
    case Verdict::disagrees:
      break;
  }
  return "The run does not agree with " + model + ": P1 is " +
         three_digits(std::abs(s.standard_errors_apart)) + " standard errors from it";
}

}  // namespace

// Infinity is caught as well as NaN, which matters for P1: summarise stores it unfiltered.
std::string g_or_undefined(double value) {
  return std::isfinite(value) ? format_g(value, 2) : "undefined";
}

std::string three_digits_or_undefined(double value) {
  return std::isfinite(value) ? three_digits(value) : "undefined";
}

RunSummary summarise(const RunResult& result, const KineticExpectation& expectation,
                     double speed_change) {
  // P1/P2 is averaged block by block, not taken from the totals: blocks with P1, P2 of 2, 1 and 4,
  // 4 give (2 + 1) / 2 = 1.5, where the totals would give 6 / 5 = 1.2.
  std::vector<double> walls, ratios;
  for (const PressurePair& block : result.blocks) {
    walls.push_back(block.wall);
    ratios.push_back(block.wall / block.gas_law);
  }
  // A single block still yields a mean, but its error is NaN, so the scatter is then undefined
  // while the ratio is not.
  const MeanAndError block_walls = mean_and_error(walls);
  const MeanAndError ratio = mean_and_error(ratios);
  const double expected_wall = expectation.expected_wall();
  const double relative_difference = expectation.relative_difference(result.run.wall);
  const double relative_error = expectation.wall_relative;
  // Scaled by the expected pressure, not the measured one: a relative error of 0.002 on an
  // expected 50 is 0.1. An expectation that is zero, negative or NaN fails the comparison and
  // leaves no error bar.
  const double wall_error = expected_wall > 0 ? finite_or_nan(relative_error * expected_wall)
                                              : std::numeric_limits<double>::quiet_NaN();
  // The initializers must stay in the order RunSummary declares its fields. A relative difference
  // of 0.006 with an error of 0.002 is stored as 3 standard errors; a zero error leaves NaN. The
  // judgement gets the unfiltered values.
  RunSummary summary{.blocks = static_cast<int>(result.blocks.size()),
          .wall = result.run.wall,
          .wall_error = wall_error,
          .block_wall_error = finite_or_nan(block_walls.error),
          .ratio = finite_or_nan(ratio.mean),
          // P2 hardly moves while the theory holds, so P1/P2 strays by P1's error
          // over P2, whatever P1 measured: an error scaled by the measured ratio
          // would grow with the very difference it is there to judge.
          .ratio_error = finite_or_nan(wall_error / result.run.gas_law),
          .expected_ratio = finite_or_nan(expectation.ratio),
          .expected_wall = finite_or_nan(expected_wall),
          .relative_difference = finite_or_nan(relative_difference),
          .relative_error = finite_or_nan(relative_error),
          .standard_errors_apart = finite_or_nan(relative_difference / relative_error),
          .judgement = judge(expectation, speed_change, relative_difference, relative_error)};
  // Where the kicks swamp the free-flight theory, its expectation and the error
  // bars built on it describe another gas: they are undefined, not figures.
  if (summary.judgement.verdict == Verdict::not_applicable && !expectation.hard_spheres &&
      kicks_swamp_the_theory(speed_change, relative_error))
    set_expectation_aside(summary, summary.judgement.reason);
  return summary;
}

// What was measured stays: P1, P1/P2, the block count and the block scatter.
void set_expectation_aside(RunSummary& s, const std::string& reason) {
  constexpr double undefined = std::numeric_limits<double>::quiet_NaN();
  s.wall_error = s.ratio_error = undefined;
  s.expected_ratio = s.expected_wall = undefined;
  s.relative_difference = s.relative_error = s.standard_errors_apart = undefined;
  // The reason may be a reference to this very judgement's text, as in summarise; the braces copy
  // it into a new judgement before the old one is overwritten.
  s.judgement = {Verdict::not_applicable, reason};
}

std::string summary_text(const RunSummary& s, double radius) {
  const auto g = g_or_undefined;
  const auto brief = three_digits_or_undefined;
  std::string text;
  text +=
      "summary of the run (standard error from the particles' bounce phases at its start "
      "and end)\n";
  text += "  P1 (experiment)     " + g(s.wall) + " +- " + brief(s.wall_error) + "\n";
  text += "  P1/P2               " + g(s.ratio) + " +- " + brief(s.ratio_error) + "\n";
  text += "  expected P1/P2      " + g(s.expected_ratio) +
          "  (kinetic theory: free width L - 2R per axis, times 1 - 1/T)\n";
  text += "  expected P1         " + g(s.expected_wall) + "\n";
  text += "  P1 - expected P1    " + brief(s.relative_difference) + " relative, " +
          brief(s.standard_errors_apart) + " standard errors\n";
  text += "  block means of P1   " + std::to_string(s.blocks) +
          (s.blocks == 1 ? " block" : " blocks") +
          (std::isfinite(s.block_wall_error)
               ? ", scatter +- " + brief(s.block_wall_error) +
                     " (not the run's error: a hit one block misses, the next one makes)"
               : ", no scatter to show") +
          "\n";
  // Neither clause ends in a full stop, since the punctuation is added here. The naive-law clause
  // needs only the measured ratio, so it is printed even where the theory does not apply.
  return text + "  " + verdict_sentence(s, radius) + "; " + naive_law_clause(s, radius) + ".\n";
}

}  // namespace idealgas
