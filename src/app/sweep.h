// A sweep of one parameter: at each point an ensemble of runs, each run's P1
// compared with kinetic theory's expectation for its own velocities, a
// chi-square over the points, and (where the parameter moves N k T / V) a fit
// of the wall pressure against N k T / V through the origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ensemble.h"
#include "core/parameters.h"
#include "core/sweep_statistics.h"

namespace idealgas {

// The most points a sweep may have (COUNT).
inline constexpr int max_sweep_points = 10000;

struct SweepRange {
  const Parameter* parameter;  // a sweepable row of the parameter table
  double from, to;
  int count;  // points, evenly spaced from `from` to `to` inclusive
};

// Parses PARAM=FROM:TO:COUNT, PARAM the name of a sweepable parameter; throws
// std::invalid_argument with a message. The points are not checked here.
SweepRange parse_sweep(const std::string& text);

// Every point of the range, each a valid experiment with the other parameters
// of `base`: within its parameter's range (by value, not by its text), with
// room between the walls. Throws std::invalid_argument naming the first point
// that is not; `text` is the range as typed and quoted (for the message).
void check_sweep_points(const SweepRange& range, const std::string& text, const RunSetup& base);

// The value of point `point` (0-based): from + (to - from) * point / (count - 1),
// rounded for a count; sweep_values lists them all.
double sweep_value(const SweepRange& range, int point);

std::vector<double> sweep_values(const SweepRange& range);  // whole numbers for a count
GasParameters with_value(GasParameters gas, const Parameter& parameter, double value);
double value_of(const GasParameters& gas, const Parameter& parameter);

// The runs of point `point` (point_requests at the point's value): the same
// whether the sweep runs whole or a point at a time.
std::vector<RunRequest> sweep_point_requests(const SweepRange& range, int point,
                                             const GasParameters& gas, const RunParameters& run,
                                             std::uint32_t first_seed, long runs_per_point);

// The point's statistics from its runs' records (core/sweep_statistics.h).
SweepPoint sweep_point(double value, const std::vector<RunRecord>& records);

// The records of a sweep run whole, in request order, as the groups of its
// points: `runs_per_point` each, point after point.
std::vector<std::vector<RunRecord>> point_groups(const std::vector<RunRecord>& records,
                                                 long runs_per_point);

// The points of a sweep run whole, from its records in request order.
std::vector<SweepPoint> sweep_points(const SweepRange& range, const std::vector<RunRecord>& records,
                                     long runs_per_point);

// A sweep put together from records (--combine): groups of runs that share
// their parameters (group_by_parameters), as points of the one sweepable
// parameter they differ in, in its order. Where they differ in none or in
// several, `parameter` is null and the points are numbered in the groups'
// order. Throws std::invalid_argument if the groups differ in blocks or steps.
// Groups of a sweep's records (`swept` given) are its points in the sweep's
// order, which the points keep.
struct RecordedSweep {
  const Parameter* parameter;
  std::vector<SweepPoint> points;
  std::vector<std::vector<RunRecord>> groups;  // the points' records, in the points' order
};
RecordedSweep sweep_of_records(const std::vector<std::vector<RunRecord>>& groups,
                               const Parameter* swept = nullptr);

std::string law_text(const std::vector<SweepPoint>& points, const LawTest& test);

// Where kinetic theory does not judge the points (`judged` false: heat
// baths, gravity, a hole), its columns are left empty.
std::string sweep_csv(const std::vector<SweepPoint>& points, const std::string& parameter,
                      bool judged = true);
std::string fit_text(const Fit& fit);

// Why kinetic theory does not judge a sweep's points ("" where it does): the
// first run's kinetic_theory_reason (heat baths, gravity, the piston, two
// kinds, a hole).
std::string sweep_not_kinetic(const std::vector<std::vector<RunRecord>>& groups);

// A run that kinetic theory does not judge though it describes it (components
// that cross their free width less than once, kicks that changed the speeds):
// its ensemble stands aside, and so do the sweep's test of the law and its
// fit. The first such run's reason, or "".
std::string sweep_unjudged_run(const std::vector<std::vector<RunRecord>>& groups);

// The report text of a sweep of particles without collisions or the piston:
// the law's test and the fit (where the parameter moves N k T / V) where
// kinetic theory judges the points, else why it does not; then the physics
// rows' checks point by point.
std::string free_particle_sweep_text(const std::vector<SweepPoint>& points,
                                     const std::optional<Fit>& fit,
                                     const std::vector<std::vector<RunRecord>>& groups,
                                     const Parameter* parameter);

}  // namespace idealgas
