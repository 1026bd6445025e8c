/*
 * Condenses each sweep point's runs into one ratio of measured to expected K_z, tests those ratios
 * against 1 over the points, and gives the result as text, CSV and picture. Both public routes
 * build their points and text through the same two helpers, so equal records and values give equal
 * lines. The groups and the values are matched by index, so there must be a value for each group.
 * NaN carries "not judged" along: one run to which the adiabat does not apply leaves its point
 * without an error.
 */
#include "app/piston_sweep.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/json_output.h"
#include "app/outputs.h"
#include "app/provenance.h"
#include "app/plot.h"
#include "app/sweep.h"
#include "core/format_g.h"
#include "core/output_helpers.h"
#include "core/piston_watch.h"
#include "core/report.h"
#include "core/summary.h"
#include "core/sweep_statistics.h"

namespace idealgas {

namespace {

// One run's piston check: measured K_z at the end, its expectation and error.
struct PistonOutcome {
  double measured, expected, error;
  bool judged;  // the free adiabat applies (one way, slow, stopped in the run)
};

// A check marked not applicable keeps its numbers and only loses `judged`, so its ratio can still
// be shown. A run with neither key adds nothing, which makes the result shorter than `runs`;
// piston_points relies on that difference in length.
std::vector<PistonOutcome> piston_outcomes(const std::vector<RunRecord>& runs) {
  std::vector<PistonOutcome> outcomes;
  for (const RunRecord& r : runs)
    for (const Check& c : r.physics_checks)
      if (c.key == "free_adiabat" || c.key == "piston_cycle")
        outcomes.push_back({c.measured, c.expected, c.error,
                            c.judgement.verdict != Verdict::not_applicable});
  return outcomes;
}

// A point's runs, paired: the mean of measured / expected, its error from
// the runs' own calibrated errors (the velocities' spread cancels run by run).
SweepPoint piston_point(double value, const std::vector<PistonOutcome>& runs) {
  double ratio = 0, variance = 0, measured = 0, expected = 0;
  bool judged = true;
  for (const PistonOutcome& r : runs) {
    ratio += r.measured / r.expected;
    // Relative errors add as squares, and the root is divided by n for the mean. Two runs with
    // ratios 1.02 and 0.98 and relative errors 0.03 and 0.04 give a mean of 1.00 and an error of
    // sqrt(0.0009 + 0.0016) / 2 = 0.025.
    variance += (r.error / r.expected) * (r.error / r.expected);
    measured += r.measured, expected += r.expected;
    // One unjudged run is enough to take the error from the whole point, since its ratio is
    // already mixed into the mean.
    judged = judged && r.judged;
  }
  const double n = static_cast<double>(runs.size());
  const double nan = std::nan("");
  // The pressure sweeps' point type is reused: the two wall fields hold mean K_z here, and the
  // fields without a meaning for the piston are NaN.
  return {.value = value,
          .gas_law = nan,
          .wall = measured / n,
          .wall_error = nan,
          .expected_wall = expected / n,
          .measured_over_expected = ratio / n,
          .paired_error = judged ? std::sqrt(variance) / n : nan};
}

std::string points_csv(const std::vector<SweepPoint>& points, std::string_view parameter) {
  std::string csv = std::string(parameter) +
                    ",kinetic_z_end,expected_kinetic_z_end,measured_over_expected,"
                    "measured_over_expected_error\n";
  // The columns are read back from the reused fields, so their order must follow the header above.
  for (const SweepPoint& p : points)
    csv += round_trip(p.value) + "," + round_trip(p.wall) + "," + round_trip(p.expected_wall) +
           "," + round_trip(p.measured_over_expected) + "," + round_trip(p.paired_error) + "\n";
  return csv;
}

void plot_points(const std::vector<SweepPoint>& points, std::string_view parameter,
                 const LawTest& test, const std::string& png_path, ScratchDirectory& scratch) {
  std::ostringstream script;
  script << "$points << EOD\n";
  // The ratio is plotted less 1, so the adiabat is the horizontal line at 0.
  for (const SweepPoint& p : points)
    script << round_trip(p.value) << ' ' << round_trip(p.measured_over_expected - 1) << ' '
           << round_trip(p.paired_error) << '\n';
  script << "EOD\n"
         << "set title 'The piston: z energy when it stops against the free adiabat (chi-square "
         << three_digits_or_undefined(test.chi_square) << " over " << test.points
         << " points, p-value " << three_digits_or_undefined(test.p_value) << ")'\n"
         << "set xlabel '" << parameter << "'\n"
         << "set ylabel 'K_z measured / expected - 1'\nset grid\nset key top left box\n"
         << "set offsets graph 0.05, graph 0.05, graph 0.1, graph 0.1\n"
         << "plot $points using 1:2:3 with yerrorbars pt 7 lc rgb '#1f77b4' title 'mean over "
            "the runs, paired error', \\\n"
         << "  0 lw 2 lc rgb '#d62728' title 'free adiabat (each particle''s v_z W)'\n";
  draw_png(script.str(), png_path, scratch, "1000,600");
}

}  // namespace

bool has_piston_runs(const std::vector<std::vector<RunRecord>>& groups) {
  // One moving piston is enough, as a sweep may also hold points at speed 0.
  for (const auto& group : groups)
    for (const RunRecord& r : group)
      if (r.request.gas.piston_speed > 0) return true;
  return false;
}

namespace {

std::vector<SweepPoint> piston_points(const std::vector<std::vector<RunRecord>>& groups,
                                      const std::vector<double>& values) {
  std::vector<SweepPoint> points;
  for (std::size_t p = 0; p < groups.size(); ++p) {
    std::vector<PistonOutcome> runs = piston_outcomes(groups[p]);
    // A point without the piston (speed 0) has no adiabat to judge.
    if (runs.size() != groups[p].size()) runs.push_back({NAN, NAN, NAN, false});
    // A NaN outcome added for missing checks spreads through the sums, so such a point has neither
    // ratio nor error, but still keeps its place in the table.
    points.push_back(piston_point(values[p], runs));
  }
  return points;
}

std::string piston_points_text(const std::vector<SweepPoint>& points, const LawTest& test) {
  std::string text;
  for (const SweepPoint& p : points)
    text += "# at " + format_g(p.value, 2) + ": K_z measured/expected - 1 = " +
            three_digits_or_undefined(p.measured_over_expected - 1) + " +- " +
            three_digits_or_undefined(p.paired_error) + "\n";
  // The verdict splits at 0.01: a p-value of 0.005 speaks against the adiabat, while exactly 0.01
  // still counts as consistent.
  if (std::isfinite(test.p_value))
    text += "# chi-square of K_z measured/expected = 1 over " + std::to_string(test.points) +
            " points: " + three_digits_or_undefined(test.chi_square) + ", p-value " +
            three_digits_or_undefined(test.p_value) +
            (test.p_value < 0.01 ? ": the free adiabat does not describe these points\n"
                                 : ": consistent with the free adiabat\n");
  else
    text += "# chi-square: not judged (at some point the free adiabat does not apply: a return "
            "stroke, a piston too fast for the gas, or a run that ends before it stops)\n";
  return text;
}

}  // namespace

std::string piston_sweep_text(const std::vector<std::vector<RunRecord>>& groups,
                              const std::vector<double>& values) {
  const std::vector<SweepPoint> points = piston_points(groups, values);
  return piston_points_text(points, test_law(points));
}

void report_piston_sweep(const std::vector<std::vector<RunRecord>>& groups,
                         const std::vector<double>& values, const std::string& parameter,
                         const std::string& csv_comment, Output& csv, std::ostream& report,
                         const std::optional<std::string>& plot_path, ScratchDirectory* scratch) {
  const std::vector<SweepPoint> points = piston_points(groups, values);
  const LawTest test = test_law(points);
  const std::string text = piston_points_text(points, test);
  // The table is written first but committed only after the report text, so an exception in
  // between leaves it uncommitted.
  csv.stream() << csv_comment << points_csv(points, parameter);
  write_report_text(report, text);
  csv.commit();
  // Drawing comes last, so a PlotError from gnuplot cannot hold back the report or the table.
  if (plot_path && scratch) plot_points(points, parameter, test, *plot_path, *scratch);
}

}  // namespace idealgas
