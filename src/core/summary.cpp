#include "core/summary.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/format_g.h"
#include "core/output_helpers.h"
#include "core/statistics.h"

namespace idealgas {

namespace {

// Standard errors within which a measurement counts as agreeing.
constexpr double agreement_sigmas = 3;

std::string percent(double fraction) { return three_digits(100 * std::abs(fraction)) + "%"; }

}  // namespace

RunSummary summarise(const RunResult& result, double expected_ratio) {
  std::vector<double> walls, ratios;
  for (const PressurePair& block : result.blocks) {
    walls.push_back(block.wall);
    ratios.push_back(block.wall / block.gas_law);
  }
  const MeanAndError wall = mean_and_error(walls);
  const MeanAndError ratio = mean_and_error(ratios);
  const double expected_wall = expected_ratio * result.run.gas_law;
  return {.blocks = static_cast<int>(result.blocks.size()),
          .wall = result.run.wall,
          .wall_error = wall.error,
          .ratio = ratio.mean,
          .ratio_error = ratio.error,
          .expected_ratio = expected_ratio,
          .expected_wall = expected_wall,
          .relative_difference = result.run.wall / expected_wall - 1,
          .standard_errors_apart = (result.run.wall - expected_wall) / wall.error};
}

std::string summary_text(const RunSummary& s, double radius) {
  const auto g = [](double value) { return format_g(value, 2); };
  const auto brief = [](double value) { return three_digits(value); };
  std::string text;
  text += "summary over " + std::to_string(s.blocks) + (s.blocks == 1 ? " block" : " blocks") +
          " (standard errors of the block means)\n";
  text += "  P1 (experiment)     " + g(s.wall) + " +- " + brief(s.wall_error) + "\n";
  text += "  P1/P2               " + g(s.ratio) + " +- " + brief(s.ratio_error) + "\n";
  text += "  expected P1/P2      " + g(s.expected_ratio) +
          "  (kinetic theory: free width L - 2R per axis, times 1 - 1/T)\n";
  text += "  expected P1         " + g(s.expected_wall) + "\n";
  text += "  P1 - expected P1    " + brief(s.relative_difference) + " relative, " +
          brief(s.standard_errors_apart) + " standard errors\n";

  const std::string naive =
      radius > 0 ? "the measured pressure is " + percent(s.ratio - 1) +
                       (s.ratio >= 1 ? " above" : " below") +
                       " the naive law P = NkT/V, which is blind to the radius"
                 : "P = NkT/V and the measured pressure differ by " + percent(s.ratio - 1);
  if (!std::isfinite(s.standard_errors_apart))
    return text + "  With a single block there is no standard error to judge by; " + naive + ".\n";
  const bool agrees = std::abs(s.standard_errors_apart) <= agreement_sigmas;
  const std::string verdict =
      radius > 0
          ? std::string(agrees ? "agrees with the ideal-gas law once"
                               : "does not agree with the ideal-gas law even when") +
                " the excluded volume of the particles' radius " + g(radius) + " is allowed for"
          : std::string(agrees ? "agrees" : "does not agree") +
                " with the ideal-gas law for point particles";
  return text + "  The run " + verdict + ": P1 is " + brief(std::abs(s.standard_errors_apart)) +
         " standard errors from kinetic theory; " + naive + ".\n";
}

}  // namespace idealgas
