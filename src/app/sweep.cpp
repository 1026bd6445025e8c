/*
 * Turns the text of a sweep into points, the points into run requests, and the finished records
 * into statistics, report text and CSV. parse_sweep checks only the form of the text, so
 * check_sweep_points has to pass before sweep_point_requests is worth calling. Records come back
 * by one of two paths: sweep_points cuts a whole run's list by position, while sweep_of_records
 * takes groups already merged and may have to find the swept parameter itself. Both build their
 * points with sweep_point. The report functions take points and groups as parallel lists, so index
 * i must mean the same point in both.
 */
#include "app/sweep.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/csv_output.h"
#include "app/ensemble.h"
#include "app/hard_sphere_outputs.h"
#include "app/piston_sweep.h"
#include "core/format_g.h"
#include "core/hard_sphere_theory.h"
#include "core/output_helpers.h"
#include "core/summary.h"

namespace idealgas {

namespace {

// from_chars ignores the locale and skips no leading blanks, and the end check refuses trailing
// text, so "10x" fails although 10 was read. The isfinite test is needed because from_chars also
// accepts "inf" and "nan".
double parse_bound(const std::string& text, const std::string& whole) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    throw std::invalid_argument("--sweep: '" + whole + "': '" + text + "' is not a number");
  return value;
}

}  // namespace

SweepRange parse_sweep(const std::string& text) {
  std::string names;
  // The list of names comes from the parameter table, so the message follows the table when a row
  // becomes sweepable.
  for (const Parameter& p : parameters)
    if (p.sweepable) names += (names.empty() ? "" : ", ") + std::string(p.name);
  const std::string usage =
      "--sweep: '" + text + "' is not PARAM=FROM:TO:COUNT with PARAM one of " + names;
  const auto equals = text.find('=');
  // Without an equals sign this search starts at npos and finds nothing. In "speed=1:10:20" the
  // three positions are 5, 7 and 10, which cut out "1", "10" and "20".
  const auto first_colon = text.find(':', equals);
  // A missing first colon is passed on as npos, because npos + 1 would wrap to 0 and search from
  // the start. The test below therefore needs to look only at the second colon.
  const auto second_colon =
      first_colon == std::string::npos ? first_colon : text.find(':', first_colon + 1);
  if (equals == std::string::npos || second_colon == std::string::npos)
    throw std::invalid_argument(usage);
  const Parameter* swept = find_parameter(text.substr(0, equals));
  if (swept == nullptr || !swept->sweepable) throw std::invalid_argument(usage);

  SweepRange range{swept, 0, 0, 0};
  range.from = parse_bound(text.substr(equals + 1, first_colon - equals - 1), text);
  range.to = parse_bound(text.substr(first_colon + 1, second_colon - first_colon - 1), text);
  // This takes the whole rest of the text, so in "1:10:20:5" the count is "20:5" and fails the end
  // check.
  const std::string count = text.substr(second_colon + 1);
  // Reading straight into an int refuses "2.5", where parsing stops at the point, and reports a
  // number too large for int as an error rather than wrapping it.
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), range.count);
  if (error != std::errc{} || end != count.data() + count.size() || range.count < 1 ||
      range.count > max_sweep_points)
    throw std::invalid_argument("--sweep: '" + text + "': COUNT must be a whole number from 1 to " +
                                std::to_string(max_sweep_points));
  return range;
}

double sweep_value(const SweepRange& range, int point) {
  return sweep_value(range.from, range.to, range.count, range.parameter->whole(), point);
}

std::vector<double> sweep_values(const SweepRange& range) {
  return sweep_values(range.from, range.to, range.count, range.parameter->whole());
}

// The parameter table reads and writes a RunSetup, so the gas is wrapped in a default one for the
// call. Only the gas part is returned: a parameter stored elsewhere in RunSetup would leave no
// trace here.
GasParameters with_value(GasParameters gas, const Parameter& parameter, double value) {
  RunSetup setup;
  setup.gas = gas;
  parameter.field.set(setup, value);
  return setup.gas;
}

// The reading counterpart of with_value; the parameter must likewise live in the gas, or the
// default setup's value comes back.
double value_of(const GasParameters& gas, const Parameter& parameter) {
  RunSetup setup;
  setup.gas = gas;
  return parameter.field.get(setup);
}

void check_sweep_points(const SweepRange& range, const std::string& text, const RunSetup& base) {
  const Parameter& swept = *range.parameter;
  // A sweep with the piston at some point is judged by the adiabat at every
  // point: a point where the piston stands still has none to judge.
  const auto values = sweep_values(range);
  // Decided over the whole sweep before any point is judged. A piston speed swept over 0, 1, 2
  // counts as a piston sweep and is refused at 0, whereas a piston at rest at each point passes.
  const bool with_piston = std::any_of(values.begin(), values.end(), [&](double value) {
    return with_value(base.gas, swept, value).piston_speed > 0;
  });
  for (double value : values) {
    // A fresh copy of the base for each point, so that nothing set for one point carries over to
    // the next.
    RunSetup point = base;
    swept.field.set(point, value);
    // The point as it will run, to the last digit: a six-digit text of it
    // could round back into the range.
    const std::string shown = round_trip(value);
    const std::string label = "--sweep: '" + text + "' at " + std::string(swept.name) + "=" + shown;
    // The parameter's own range is tested first; the checks after it concern the gas as a whole,
    // where the swept value may clash with the other parameters.
    if (!swept.range.contains(value)) throw std::invalid_argument(rejection(swept, shown, label));
    if (!leaves_room(point.gas))
      throw std::invalid_argument(no_room_message(point.gas, label, round_trip(point.gas.radius)));
    if (!pair_force_in_reach(point.gas))
      throw std::invalid_argument(too_many_charged_message(point.gas, label));
    if (!gravity_in_reach(point.gas))
      throw std::invalid_argument(too_strong_gravity_message(point.gas, label));
    if (const std::string too_fast = too_fast_for_the_walls_message(point.gas); !too_fast.empty())
      throw std::invalid_argument(label + ": " + too_fast);
    if (with_piston && !(point.gas.piston_speed > 0))
      throw std::invalid_argument(label +
                                  ": a sweep with the piston judges the adiabat at every point, "
                                  "and needs the piston moving at each (a speed above 0)");
  }
}

// Built from the arguments alone, with no state kept between points, so points can be requested in
// any order or on different machines.
std::vector<RunRequest> sweep_point_requests(const SweepRange& range, int point,
                                             const GasParameters& gas, const RunParameters& run,
                                             std::uint32_t first_seed, long runs_per_point) {
  return point_requests(with_value(gas, *range.parameter, sweep_value(range, point)), run,
                        first_seed, point, runs_per_point);
}

// Cuts by position only: 6 records at 2 a point become records 0-1, 2-3 and 4-5. The number of
// records must be a multiple of runs_per_point, which must be above 0, or the iterator never lands
// on the end.
std::vector<std::vector<RunRecord>> point_groups(const std::vector<RunRecord>& records,
                                                 long runs_per_point) {
  std::vector<std::vector<RunRecord>> groups;
  for (auto first = records.begin(); first != records.end(); first += runs_per_point)
    groups.emplace_back(first, first + runs_per_point);
  return groups;
}

// Values and groups are matched by index, so the records must cover each of the range's points.
std::vector<SweepPoint> sweep_points(const SweepRange& range, const std::vector<RunRecord>& records,
                                     long runs_per_point) {
  const std::vector<double> values = sweep_values(range);
  const auto groups = point_groups(records, runs_per_point);
  std::vector<SweepPoint> points;
  for (std::size_t p = 0; p < values.size(); ++p)
    points.push_back(sweep_point(values[p], groups[p]));
  return points;
}

namespace {

// The one sweepable parameter in which groups of records differ, if there is
// exactly one.
const Parameter* varying_parameter(const std::vector<std::vector<RunRecord>>& groups) {
  // Each group is represented by its first record, so there must be at least one group and none
  // may be empty.
  const Parameter* found = nullptr;
  const GasParameters& first = groups.front().front().request.gas;
  for (const Parameter& p : parameters) {
    // A difference in a parameter that cannot be swept is passed over and does not affect the
    // answer.
    if (!p.sweepable) continue;
    for (const auto& group : groups) {
      if (value_of(group.front().request.gas, p) == value_of(first, p)) continue;
      // Meeting the same parameter again in a later group is fine; a second, different one ends
      // the search. Groups at speeds 1, 2 and 3, otherwise alike, give speed.
      if (found != nullptr && found != &p) return nullptr;
      found = &p;
    }
  }
  return found;
}

}  // namespace

RecordedSweep sweep_of_records(const std::vector<std::vector<RunRecord>>& groups,
                               const Parameter* swept) {
  // Only the first record of each group is compared, so the runs inside a group must already agree
  // in blocks and steps.
  const RunParameters& first = groups.front().front().request.run;
  for (const auto& group : groups)
    if (group.front().request.run.blocks != first.blocks ||
        group.front().request.run.steps_per_block != first.steps_per_block)
      throw std::invalid_argument("the records were run with different --blocks or --steps");
  const Parameter* parameter = swept ? swept : varying_parameter(groups);
  std::vector<std::pair<SweepPoint, const std::vector<RunRecord>*>> sorted;
  for (const auto& group : groups) {
    // With no single parameter, the size so far serves as the value and numbers the groups 0, 1, 2
    // and so on.
    const double value = parameter ? value_of(group.front().request.gas, *parameter)
                                   : static_cast<double>(sorted.size());
    // The pointer spares copying the records during the sort; it refers into `groups`, which
    // outlives this list.
    sorted.push_back({sweep_point(value, group), &group});
  }
  // A given sweep may run downwards, say from 10 to 1, so its order must not be touched. Otherwise
  // the sort is stable, and groups of equal value keep the order they came in.
  if (!swept)
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first.value < b.first.value; });
  RecordedSweep sweep{parameter, {}, {}};
  // Point and group are split only after sorting, which keeps the two lists of the result in step.
  for (const auto& [point, group] : sorted) {
    sweep.points.push_back(point);
    sweep.groups.push_back(*group);
  }
  return sweep;
}

// Takes the records through runs_statistics, so a sweep run whole and one merged from files get
// their numbers the same way.
SweepPoint sweep_point(double value, const std::vector<RunRecord>& records) {
  return sweep_point(value, runs_statistics(outcomes_of(records)));
}

// Prints the deviation from 1, not the ratio: a measured/expected of 1.02 appears as about 0.02,
// with the paired error unchanged.
std::string law_text(const std::vector<SweepPoint>& points, const LawTest& test) {
  const auto e = [](double value) { return three_digits_or_undefined(value); };
  std::string text;
  for (const SweepPoint& p : points)
    text += "# at " + format_g(p.value, 2) +
            ": measured/expected P1 - 1 = " + e(p.measured_over_expected - 1) + " +- " +
            e(p.paired_error) + "\n";
  return text + "# " + law_line(test) + "\n";
}

std::string sweep_csv(const std::vector<SweepPoint>& points, const std::string& parameter,
                      bool judged) {
  std::string csv = parameter +
                    ",gas_law_pressure,wall_pressure,wall_pressure_error,"
                    "expected_wall_pressure,measured_over_expected,measured_over_expected_error\n";
  // An unjudged value becomes an empty string but its comma is still written, so a row keeps its
  // seven columns and ends in ",,,".
  const auto kinetic = [judged](double value) { return judged ? round_trip(value) : ""; };
  for (const SweepPoint& p : points)
    csv += round_trip(p.value) + "," + round_trip(p.gas_law) + "," + round_trip(p.wall) + "," +
           round_trip(p.wall_error) + "," + kinetic(p.expected_wall) + "," +
           kinetic(p.measured_over_expected) + "," + kinetic(p.paired_error) + "\n";
  return csv;
}

// The deviation is divided by difference_error, not slope_error: a difference of 0.01 with a
// difference_error of 0.005 is 2 standard errors, whatever the slope's own error.
std::string fit_text(const Fit& fit) {
  const auto g = [](double value) { return format_g(value, 2); };
  const auto e = [](double value) { return three_digits_or_undefined(value); };
  return "# fit of P1 against NkT/V through the origin over " + std::to_string(fit.points) +
         " points: slope " + g(fit.slope) + " +- " + e(fit.slope_error) + ", reduced chi-square " +
         e(fit.reduced_chi_square) + "\n" + "# kinetic theory expects " + g(fit.expected_slope) +
         " (free width L - 2R per axis, less the first step's 1/T); point particles over a long "
         "run give 1; measured - expected = " +
         e(fit.slope - fit.expected_slope) + " +- " + e(fit.difference_error) + ", " +
         e((fit.slope - fit.expected_slope) / fit.difference_error) +
         " standard errors (paired: each run's P1 against its own expectation)\n";
}

// The first run answers for the sweep, so groups that differ in whether the theory applies are not
// told apart here.
std::string sweep_not_kinetic(const std::vector<std::vector<RunRecord>>& groups) {
  return groups.empty() ? "" : kinetic_theory_reason(groups.front().front().request.gas);
}

// Searches group by group and stops at the first run whose verdict is not_applicable; one such run
// is enough to withhold the law's test and the fit.
std::string sweep_unjudged_run(const std::vector<std::vector<RunRecord>>& groups) {
  for (const std::vector<RunRecord>& group : groups)
    for (const RunRecord& r : group)
      if (const Judgement j = r.judgement(); j.verdict == Verdict::not_applicable)
        return "in the run of seed " + std::to_string(r.request.seed) + ", " + j.reason;
  return "";
}

// The reason that holds for the gas itself is asked for before the runs' own judgements, so it is
// the one reported when both apply. The physics checks are appended in each of the three cases.
std::string free_particle_sweep_text(const std::vector<SweepPoint>& points,
                                     const std::optional<Fit>& fit,
                                     const std::vector<std::vector<RunRecord>>& groups,
                                     const Parameter* parameter) {
  std::string text;
  if (const std::string not_kinetic = sweep_not_kinetic(groups); !not_kinetic.empty()) {
    text = "# kinetic theory of the closed specular box does not judge these points: " +
           not_kinetic + "\n";
  } else if (const std::string unjudged = sweep_unjudged_run(groups); !unjudged.empty()) {
    text = "# kinetic theory does not judge these points (nor fit them), as their ensembles: " +
           unjudged + "\n";
  } else {
    text = law_text(points, test_law(points));
    if (fit) text += fit_text(*fit);
  }
  return text + physics_sweep_text(groups, parameter);
}

// Replaces the error in place and leaves the other fields alone; `groups` needs at least as many
// entries as `points`.
void take_runs_scatter(std::vector<SweepPoint>& points,
                       const std::vector<std::vector<RunRecord>>& groups) {
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i].paired_error = ensemble_stats(groups[i]).measured_over_expected.error;
}

// The order of the cases matters: the piston is asked about before collisions, and two kinds
// before the hard-sphere report. `points` is taken by value because the last case overwrites
// errors, which must not reach the caller's list.
std::string sweep_report_text(std::vector<SweepPoint> points, const std::optional<Fit>& fit,
                              const std::vector<std::vector<RunRecord>>& groups,
                              const Parameter* parameter) {
  if (has_piston_runs(groups)) {
    std::vector<double> values;
    for (const SweepPoint& p : points) values.push_back(p.value);
    return piston_sweep_text(groups, values);
  }
  // Empty groups count as no collisions, which keeps front() from being called on an empty list.
  const bool collisions = !groups.empty() && groups.front().front().request.gas.collisions;
  if (!collisions) return free_particle_sweep_text(points, fit, groups, parameter);
  // One point with a second kind is enough, so a sweep of second_kind over 0, 10, 20 is reported
  // as two kinds throughout.
  const bool two_kinds = std::any_of(groups.begin(), groups.end(), [](const auto& group) {
    return group.front().request.gas.second_kind > 0;
  });
  // The equation of state and the speeds of one mass stand aside for the
  // kinds' checks, point by point.
  if (two_kinds)
    return "# hard spheres of two kinds: the equation of state and the speed distribution of "
           "one kind do not judge these points; the kinds' checks do\n" +
           physics_sweep_text(groups, parameter);
  // Must come before z_points, which is handed the changed points.
  take_runs_scatter(points, groups);
  return hard_sphere_sweep_text(z_points(points, groups)) +
         physics_sweep_text(groups, parameter) +
         "# the CSV's expected wall pressure is the hard spheres': " + equation_of_state_name +
         " at each run's bulk density measured in the middle of its box, walls' edges by "
         "scaled-particle theory (an estimate, not judged); its error the runs' scatter\n";
}

}  // namespace idealgas
