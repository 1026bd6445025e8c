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
#include "core/sweep_statistics.h"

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

// The seed of run `run` at point `point` of a sweep with `runs_per_point` runs
// a point: the core's one seed rule (run_seed).
std::uint32_t sweep_seed(std::uint32_t first_seed, long point, long runs_per_point, long run);

bool changes_gas_law(SweepParameter parameter);  // by the parameter's name (core)

// The point's statistics from its runs' records (core/sweep_statistics.h).
SweepPoint sweep_point(double value, const std::vector<RunRecord>& records);

std::string law_text(const std::vector<SweepPoint>& points, const LawTest& test);

std::string sweep_csv(const std::vector<SweepPoint>& points, const std::string& parameter);
std::string fit_text(const Fit& fit);

}  // namespace idealgas
