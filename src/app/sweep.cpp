#include "app/sweep.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/csv_output.h"
#include "core/format_g.h"
#include "core/output_helpers.h"
#include "core/summary.h"

namespace idealgas {

namespace {

struct NamedParameter {
  const char* name;
  SweepParameter parameter;
};

constexpr std::array<NamedParameter, 6> sweep_parameters{{
    {"particles", SweepParameter::particles},
    {"box-x", SweepParameter::box_x},
    {"box-y", SweepParameter::box_y},
    {"box-z", SweepParameter::box_z},
    {"speed", SweepParameter::speed},
    {"radius", SweepParameter::radius},
}};

constexpr int max_sweep_points = 10000;

double parse_bound(const std::string& text, const std::string& whole) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    throw std::invalid_argument("--sweep: '" + whole + "': '" + text + "' is not a number");
  return value;
}

}  // namespace

const char* parameter_name(SweepParameter parameter) {
  for (const auto& named : sweep_parameters)
    if (named.parameter == parameter) return named.name;
  return "?";
}

SweepRange parse_sweep(const std::string& text) {
  const std::string usage =
      "--sweep: '" + text +
      "' is not PARAM=FROM:TO:COUNT with PARAM one of particles, box-x, box-y, box-z, speed, "
      "radius";
  const auto equals = text.find('=');
  const auto first_colon = text.find(':', equals);
  const auto second_colon =
      first_colon == std::string::npos ? first_colon : text.find(':', first_colon + 1);
  if (equals == std::string::npos || second_colon == std::string::npos)
    throw std::invalid_argument(usage);
  const std::string name = text.substr(0, equals);
  const NamedParameter* named = nullptr;
  for (const auto& candidate : sweep_parameters)
    if (name == candidate.name) named = &candidate;
  if (named == nullptr) throw std::invalid_argument(usage);

  SweepRange range{named->parameter, 0, 0, 0};
  range.from = parse_bound(text.substr(equals + 1, first_colon - equals - 1), text);
  range.to = parse_bound(text.substr(first_colon + 1, second_colon - first_colon - 1), text);
  const std::string count = text.substr(second_colon + 1);
  const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), range.count);
  if (error != std::errc{} || end != count.data() + count.size() || range.count < 1 ||
      range.count > max_sweep_points)
    throw std::invalid_argument("--sweep: '" + text + "': COUNT must be a whole number from 1 to " +
                                std::to_string(max_sweep_points));
  return range;
}

double sweep_value(const SweepRange& range, int point) {
  return sweep_value(range.from, range.to, range.count,
                     range.parameter == SweepParameter::particles, point);
}

std::vector<double> sweep_values(const SweepRange& range) {
  return sweep_values(range.from, range.to, range.count,
                      range.parameter == SweepParameter::particles);
}

std::vector<RunRequest> sweep_point_requests(const SweepRange& range, int point,
                                             const GasParameters& gas, const RunParameters& run,
                                             std::uint32_t first_seed, long runs_per_point) {
  const GasParameters point_gas = with_value(gas, range.parameter, sweep_value(range, point));
  std::vector<RunRequest> requests;
  for (long r = 0; r < runs_per_point; ++r)
    requests.push_back({sweep_seed(first_seed, point, runs_per_point, r), point_gas, run});
  return requests;
}

GasParameters with_value(GasParameters gas, SweepParameter parameter, double value) {
  switch (parameter) {
    case SweepParameter::particles:
      gas.particles = static_cast<int>(value);
      break;
    case SweepParameter::box_x:
      gas.xmax = value;
      break;
    case SweepParameter::box_y:
      gas.ymax = value;
      break;
    case SweepParameter::box_z:
      gas.zmax = value;
      break;
    case SweepParameter::speed:
      gas.speed = value;
      break;
    case SweepParameter::radius:
      gas.radius = value;
      break;
  }
  return gas;
}

double value_of(const GasParameters& gas, SweepParameter parameter) {
  switch (parameter) {
    case SweepParameter::particles:
      return gas.particles;
    case SweepParameter::box_x:
      return gas.xmax;
    case SweepParameter::box_y:
      return gas.ymax;
    case SweepParameter::box_z:
      return gas.zmax;
    case SweepParameter::speed:
      return gas.speed;
    case SweepParameter::radius:
      return gas.radius;
  }
  return 0;
}

std::uint32_t sweep_seed(std::uint32_t first_seed, long point, long runs_per_point, long run) {
  return run_seed(first_seed, point, runs_per_point, run);
}

bool changes_gas_law(SweepParameter parameter) {
  return changes_gas_law(std::string_view(parameter_name(parameter)));
}

SweepPoint sweep_point(double value, const std::vector<RunRecord>& records) {
  return sweep_point(value, runs_statistics(outcomes_of(records)));
}

std::string law_text(const std::vector<SweepPoint>& points, const LawTest& test) {
  const auto e = [](double value) { return three_digits_or_undefined(value); };
  std::string text;
  for (const SweepPoint& p : points)
    text += "# at " + format_g(p.value, 2) +
            ": measured/expected P1 - 1 = " + e(p.measured_over_expected - 1) + " +- " +
            e(p.paired_error) + "\n";
  return text + "# " + law_line(test) + "\n";
}

std::string sweep_csv(const std::vector<SweepPoint>& points, const std::string& parameter) {
  std::string csv = parameter +
                    ",gas_law_pressure,wall_pressure,wall_pressure_error,"
                    "expected_wall_pressure,measured_over_expected,measured_over_expected_error\n";
  for (const SweepPoint& p : points)
    csv += round_trip(p.value) + "," + round_trip(p.gas_law) + "," + round_trip(p.wall) + "," +
           round_trip(p.wall_error) + "," + round_trip(p.expected_wall) + "," +
           round_trip(p.measured_over_expected) + "," + round_trip(p.paired_error) + "\n";
  return csv;
}

std::string fit_text(const Fit& fit) {
  const auto g = [](double value) { return format_g(value, 2); };
  const auto e = [](double value) { return three_digits_or_undefined(value); };
  return "# fit of P1 against NkT/V through the origin over " + std::to_string(fit.points) +
         " points: slope " + g(fit.slope) + " +- " + e(fit.slope_error) + ", reduced chi-square " +
         e(fit.reduced_chi_square) + "\n" + "# kinetic theory expects " + g(fit.expected_slope) +
         " (free width L - 2R per axis, less the first step's 1/T); point particles over a long "
         "run give 1; measured - expected = " +
         e((fit.slope - fit.expected_slope) / fit.slope_error) + " standard errors\n";
}

}  // namespace idealgas
