/*
 * Draws sweeps by writing a gnuplot script as text and handing it to draw_png. Each point's run
 * records are first reduced to one mean, error and expectation per check, which become the rows of
 * an inline data block. The plot commands then read that block by column: 1 the x value, 2 the
 * measured mean, 3 its error, 4 the expectation. Blocks, curves and panels are written for checks
 * that some point carries, so the tests that write a block and those that plot it have to agree.
 */
#include "app/effusion_plot.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/plot.h"
#include "core/output_helpers.h"

namespace idealgas {

namespace {

// These are the keys of the table in plot_effusion_sweep as well. A key added here alone would let
// has_effusion_checks accept a sweep for which the plot command there has no curve to draw.
bool is_exit_check(const std::string& key) {
  return key == "effusion" || key == "effusion_first_kind" || key == "effusion_second_kind";
}

// A point's runs of one check: the means of measured and expected, and the
// error of the measured mean from the runs' own errors (0 where they have
// none: a gas the rate does not describe). Absent: no such check at the point.
struct PointOfCheck {
  bool present = false;
  double measured = 0, expected = 0, error = 0;
};

// The error of a mean of n independent values is the root of their summed squared errors over n:
// two runs with errors 3 and 4 give sqrt(25) / 2 = 2.5. A run whose error is not finite adds
// nothing to the variance but still counts in n and in both means.
PointOfCheck point_of_check(const std::vector<RunRecord>& runs, const std::string& key) {
  PointOfCheck p;
  double variance = 0;
  int n = 0;
  for (const RunRecord& r : runs)
    for (const Check& c : r.physics_checks)
      if (c.key == key) {
        p.measured += c.measured, p.expected += c.expected, ++n;
        variance += std::isfinite(c.error) ? c.error * c.error : 0;
      }
  if (n == 0) return p;
  p.present = true;
  p.measured /= n, p.expected /= n;
  p.error = std::sqrt(variance) / n;
  return p;
}

// "value measured error expected" rows of one check, a point to a line.
std::string rows_of(const std::vector<std::vector<RunRecord>>& groups,
                    const std::vector<double>& xs, const std::string& key) {
  std::string rows;
  // The index ties a group to its x, so `xs` needs an entry for every group, also for those
  // skipped here because they lack the check.
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const PointOfCheck p = point_of_check(groups[i], key);
    if (!p.present) continue;
    rows += round_trip(xs[i]) + " " + round_trip(p.measured) + " " + round_trip(p.error) + " " +
            round_trip(p.expected) + "\n";
  }
  return rows;
}

bool any_check(const std::vector<std::vector<RunRecord>>& groups, const std::string& key) {
  return std::any_of(groups.begin(), groups.end(),
                     [&](const auto& group) { return point_of_check(group, key).present; });
}

}  // namespace

bool has_weight_checks(const std::vector<std::vector<RunRecord>>& groups) {
  return any_check(groups, "weight");
}

void plot_weight_sweep(const std::vector<std::vector<RunRecord>>& groups,
                       const std::vector<double>& values, const std::string& parameter,
                       const std::string& png_path, ScratchDirectory& scratch) {
  // Inside gnuplot's single quotes a doubled quote stands for one apostrophe, as in "point''s".
  // The right panel divides both the measured mean and its error by the expectation, so measured
  // 10.2 +- 0.1 against 10 is drawn at 0.02 +- 0.01.
  std::ostringstream script;
  script << "$weight << EOD\n" << rows_of(groups, values, "weight") << "EOD\n"
         << "set multiplot layout 1,2 title 'idealgas: the weight, sweeping " << parameter
         << " (mean over each point''s runs +- the runs'' own errors)'\n"
         << "set grid\nset key top left box\n"
         << "set offsets graph 0.05, graph 0.05, graph 0.1, graph 0.1\n"
         << "set xlabel '" << parameter << "  (program units)'\n"
         << "set title 'Floor pressure less ceiling pressure'\n"
         << "set ylabel 'pressure  (program units)'\n"
         << "plot $weight using 1:2:3 with yerrorbars pt 7 lc rgb '#1f77b4' title 'measured', \\\n"
         << "  $weight using 1:4 with lines lw 2 lc rgb '#d62728' title 'N m g / A "
            "(less the z momentum gained)'\n"
         << "set title 'Measured over expected, less 1'\n"
         << "set ylabel 'measured / expected - 1'\n"
         << "plot $weight using 1:($2 / $4 - 1):($3 / abs($4)) with yerrorbars pt 7 "
            "lc rgb '#1f77b4' title 'measured', \\\n"
         << "  0 lw 1 dt 2 lc rgb '#444444' title 'the weight'\n"
         << "unset multiplot\n";
  draw_png(script.str(), png_path, scratch, "1400,600");
}

bool has_effusion_checks(const std::vector<std::vector<RunRecord>>& groups) {
  for (const auto& group : groups)
    for (const RunRecord& r : group)
      for (const Check& c : r.physics_checks)
        if (is_exit_check(c.key)) return true;
  return false;
}

void plot_effusion_sweep(const std::vector<std::vector<RunRecord>>& groups,
                         const std::vector<double>& values, const std::string& parameter,
                         const std::string& png_path, ScratchDirectory& scratch) {
  // One point with the check is enough to switch on the legend's kind names or the second panel;
  // points without it just have no row.
  const bool two_kinds = any_check(groups, "effusion_first_kind");
  const bool graham = any_check(groups, "graham");
  std::ostringstream script;
  const struct {
    const char* key;
    const char* block;
    const char* title;
    const char* colour;
  } kinds[] = {{"effusion", "$one", "particles leaving", "#1f77b4"},
               {"effusion_first_kind", "$first", "first kind", "#1f77b4"},
               {"effusion_second_kind", "$second", "second kind", "#ff7f0e"}};
  // A block is defined under the same condition as its curve below, because gnuplot fails on a
  // plot of an undefined block.
  for (const auto& kind : kinds)
    if (any_check(groups, kind.key))
      script << kind.block << " << EOD\n" << rows_of(groups, values, kind.key) << "EOD\n";
  if (graham) {
    // Graham's x is the theory's own sqrt(m2 / m1), each point's expectation.
    std::vector<double> expected_ratio;
    // A point without the check still pushes its 0 here. That keeps expected_ratio aligned with
    // `groups`, and rows_of then leaves the point out, so the 0 is never drawn.
    for (const auto& group : groups)
      expected_ratio.push_back(point_of_check(group, "graham").expected);
    script << "$graham << EOD\n" << rows_of(groups, expected_ratio, "graham") << "EOD\n";
  }
  script << "set multiplot layout 1," << (graham ? 2 : 1) << " title 'idealgas: effusion, sweeping "
         << parameter << " (mean over each point''s runs +- the runs'' own errors)'\n"
         << "set grid\nset key bottom left box\n"
         << "set offsets graph 0.05, graph 0.05, graph 0.1, 0\n"
         << "set title 'Exits after the relaxation against n <v> a / 4 summed over the steps'\n"
         << "set xlabel '" << parameter << "  (program units)'\n"
         << "set ylabel 'particles leaving through the hole, per run'\n"
         << "set yrange [0:*]\nplot ";
  // Empty before the first curve, which follows "plot " directly, and a comma with a line
  // continuation after it. At least one kind must be present, or the plot command stays empty.
  std::string separator;
  for (const auto& kind : kinds) {
    if (!any_check(groups, kind.key)) continue;
    const std::string title = two_kinds ? std::string(kind.title) : "measured";
    script << separator << kind.block << " using 1:2:3 with yerrorbars pt 7 lc rgb '" << kind.colour
           << "' title '" << title << "', \\\n  " << kind.block
           << " using 1:4 with lines lw 2 dt 2 lc rgb '" << kind.colour << "' title 'n <v> a / 4"
           << (two_kinds ? std::string(" (") + kind.title + ")" : std::string()) << "'";
    separator = ", \\\n  ";
  }
  script << "\n";
  // Settings carry over from the first panel, so the axis fixed to start at 0, the key's corner
  // and the offsets are set anew. The title is in double quotes because it contains an apostrophe.
  if (graham)
    script
        << "set title \"Graham: the kinds' exit rates per particle, first over second\"\n"
        << "set xlabel 'sqrt(m2 / m1)'\nset ylabel 'measured rate ratio'\n"
        << "set key top left box\nset autoscale y\n"
        << "set offsets graph 0.05, graph 0.05, graph 0.1, graph 0.1\n"
        << "plot $graham using 1:2:3 with yerrorbars pt 7 lc rgb '#2ca02c' title 'measured', \\\n"
        << "  x lw 2 lc rgb '#d62728' title 'Graham: sqrt(m2 / m1)'\n";
  script << "unset multiplot\n";
  draw_png(script.str(), png_path, scratch, graham ? "1400,600" : "1000,600");
}

}  // namespace idealgas
