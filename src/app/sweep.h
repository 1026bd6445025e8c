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

// The runs of point `point` (0-based) of the sweep, in the order the whole
// sweep runs them: its value set on `gas`, and the seeds the sweep gives the
// point. The whole sweep is these for points 0 to count - 1, so one point run
// alone records exactly what it records in the whole sweep.
std::vector<RunRequest> sweep_point_requests(const SweepRange& range, int point,
                                             const GasParameters& gas, const RunParameters& run,
                                             std::uint32_t first_seed, long runs_per_point);
GasParameters with_value(GasParameters gas, SweepParameter parameter, double value);
double value_of(const GasParameters& gas, SweepParameter parameter);

// The seed of run `run` at point `point` of a sweep with `runs_per_point`
// runs a point, counting from `first_seed`: first + point x K + run (modulo
// 2^32), so no two runs of a sweep share a seed and the points are independent.
// Every way of running a sweep, whole or a point at a time, takes its seeds here.
std::uint32_t sweep_seed(std::uint32_t first_seed, long point, long runs_per_point, long run);

// Whether the fit of P1 against N k T / V tests anything: the radius moves
// P1 / P2 but not N k T / V, so a radius sweep's points share one abscissa.
bool changes_gas_law(SweepParameter parameter);

// One point of the sweep: the mean over its runs.
struct SweepPoint {
  double value;                   // the swept parameter
  double gas_law;                 // mean P2, N k T / V
  double wall;                    // mean P1
  double wall_error;              // standard error of P1 at this N k T / V: s.e. of P1 / P2 x
                                  // mean P2 (includes the runs' spread in the velocity split)
  double expected_wall;           // mean over the runs of kinetic theory's P1
  double measured_over_expected;  // mean over the runs of P1 / expected P1 (paired)
  double paired_error;            // its standard error: the runs' scatter (or, for one run,
                                  // the run's calibrated error); the velocity spread cancels
};

SweepPoint sweep_point(double value, const std::vector<RunRecord>& records);

// The law tested point by point: chi-square of measured/expected = 1 over the
// points with their paired errors, and its p-value (the chance of a chi-square
// at least this large if kinetic theory holds).
struct LawTest {
  double chi_square;
  int points;
  double p_value;  // NaN where some point has no finite, positive error
};

LawTest test_law(const std::vector<SweepPoint>& points);
std::string law_text(const std::vector<SweepPoint>& points, const LawTest& test);

// Weighted least squares of P1 = slope x N k T / V, weights 1 / error^2 (equal
// weights where an error is missing); the slope's error is scaled up by the
// square root of the reduced chi-square when the points scatter more than
// their errors say.
struct Fit {
  double slope, slope_error;
  double expected_slope;  // the same fit applied to kinetic theory's P1
  int points;
  double reduced_chi_square;  // of the points about the fitted line (NaN for one point)
};

Fit fit_through_origin(const std::vector<SweepPoint>& points);

std::string sweep_csv(const std::vector<SweepPoint>& points, const std::string& parameter);
std::string fit_text(const Fit& fit);

}  // namespace idealgas
