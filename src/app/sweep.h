// A sweep of one parameter: at each point an ensemble of runs, then a fit of
// the wall pressure against N k T / V through the origin. For point particles
// the slope is 1; with radius R it is the excluded-volume factor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ensemble.h"

namespace idealgas {

enum class SweepParameter { particles, box_x, box_y, box_z, speed, radius };

struct SweepRange {
  SweepParameter parameter;
  double from, to;
  int count;  // points, evenly spaced from `from` to `to` inclusive
};

// Parses PARAM=FROM:TO:COUNT; throws std::invalid_argument with a message.
SweepRange parse_sweep(const std::string& text);
const char* parameter_name(SweepParameter parameter);

// The value of point `point` (0-based): from + (to - from) * point / (count - 1),
// rounded for particles; sweep_values lists them all.
double sweep_value(const SweepRange& range, int point);
std::vector<double> sweep_values(const SweepRange& range);

// The seed of run `run` of point `point`: every point reuses the seeds
// S ... S + K - 1 (K runs a point).
std::uint32_t sweep_seed(std::uint32_t first_seed, int point, long run, long runs_per_point);

// The runs of point `point` (0-based) of the sweep, in the order the whole
// sweep runs them: its value set on `gas`, and the seeds the sweep gives the
// point. The whole sweep is these for points 0 to count - 1, so one point run
// alone records exactly what it records in the whole sweep.
std::vector<RunRequest> sweep_point_requests(const SweepRange& range, int point,
                                             const GasParameters& gas, const RunParameters& run,
                                             std::uint32_t first_seed, long runs_per_point);
GasParameters with_value(GasParameters gas, SweepParameter parameter, double value);
double value_of(const GasParameters& gas, SweepParameter parameter);

// One point of the sweep: the mean over its runs.
struct SweepPoint {
  double value;          // the swept parameter
  double gas_law;        // mean P2, N k T / V
  double wall;           // mean P1
  double wall_error;     // standard error of P1 at this N k T / V: s.e. of P1 / P2 x mean P2
  double expected_wall;  // mean over the runs of kinetic theory's P1
};

SweepPoint sweep_point(double value, const std::vector<RunRecord>& records);

// Weighted least squares of P1 = slope x N k T / V, weights 1 / error^2 (equal
// weights where an error is missing); the slope's error is scaled up by the
// square root of the reduced chi-square when the points scatter more than
// their errors say.
struct Fit {
  double slope, slope_error;
  double expected_slope;  // the same fit applied to kinetic theory's P1
  int points;
};

Fit fit_through_origin(const std::vector<SweepPoint>& points);

std::string sweep_csv(const std::vector<SweepPoint>& points, const std::string& parameter);
std::string fit_text(const Fit& fit);

}  // namespace idealgas
