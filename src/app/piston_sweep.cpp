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

// The runs side by side on `threads` workers, in request order.
std::vector<PistonOutcome> run_all_pistons(const std::vector<RunRequest>& requests, int threads) {
  std::vector<PistonOutcome> outcomes(requests.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < requests.size(); i = next++)
      outcomes[i] = run_piston_quietly(requests[i]);
  };
  std::vector<std::jthread> team;
  const int workers = std::max(1, std::min<int>(threads, static_cast<int>(requests.size())));
  for (int t = 1; t < workers; ++t) team.emplace_back(work);
  work();
  return outcomes;
}

// A point's runs, paired: the mean of measured / expected, its error from
// the runs' own calibrated errors (the velocities' spread cancels run by run).
SweepPoint piston_point(double value, const std::vector<PistonOutcome>& runs) {
  double ratio = 0, variance = 0, measured = 0, expected = 0;
  bool judged = true;
  for (const PistonOutcome& r : runs) {
    ratio += r.measured / r.expected;
    variance += (r.error / r.expected) * (r.error / r.expected);
    measured += r.measured, expected += r.expected;
    judged = judged && r.judged;
  }
  const double n = static_cast<double>(runs.size());
  const double nan = std::nan("");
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
  for (const SweepPoint& p : points)
    csv += round_trip(p.value) + "," + round_trip(p.wall) + "," + round_trip(p.expected_wall) +
           "," + round_trip(p.measured_over_expected) + "," + round_trip(p.paired_error) + "\n";
  return csv;
}

void plot_points(const std::vector<SweepPoint>& points, std::string_view parameter,
                 const LawTest& test, const std::string& png_path, ScratchDirectory& scratch) {
  std::ostringstream script;
  script << "$points << EOD\n";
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

PistonOutcome run_piston_quietly(const RunRequest& request) {
  IdealGaz gas(request.seed, request.gas);
  PistonWatch watch(gas);
  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  gas.cycle(discard, request.run, &watch);
  const AdiabatExpectation e = piston_expectation(gas);
  const PistonProtocol& piston = *gas.physics->piston;
  const AdiabatJudgement j =
      judge_free_adiabat(e, watch.kinetic_z_end(), watch.steps() > piston.moving_steps());
  return {watch.kinetic_z_end(), e.kinetic_z_expected, e.relative_error * e.kinetic_z_expected,
          j.verdict != Verdict::not_applicable};
}

bool is_piston_sweep(const Options& options) {
  if (!options.sweep) return false;
  for (double value : sweep_values(*options.sweep))
    if (with_value(options.gas, *options.sweep->parameter, value).piston_speed > 0) return true;
  return false;
}

int run_piston_sweep(const Options& options, std::uint32_t first_seed, std::ostream& out,
                     std::ostream& err, ScratchDirectory* scratch) {
  (void)err;
  const SweepRange& range = *options.sweep;
  Output csv(options.csv_path.value_or("-"), out, "the CSV");
  std::vector<RunRequest> requests;
  for (int p = 0; p < range.count; ++p)
    for (RunRequest& request :
         sweep_point_requests(range, p, options.gas, options.run, first_seed, options.runs))
      requests.push_back(std::move(request));
  const std::vector<PistonOutcome> outcomes = run_all_pistons(requests, options.workers);
  std::vector<SweepPoint> points;
  const auto values = sweep_values(range);
  for (int p = 0; p < range.count; ++p) {
    const auto first = outcomes.begin() + p * options.runs;
    points.push_back(piston_point(values[p], {first, first + options.runs}));
  }
  const LawTest test = test_law(points);
  std::string text;
  for (const SweepPoint& p : points)
    text += "# at " + format_g(p.value, 2) + ": K_z measured/expected - 1 = " +
            three_digits_or_undefined(p.measured_over_expected - 1) + " +- " +
            three_digits_or_undefined(p.paired_error) + "\n";
  if (std::isfinite(test.p_value))
    text += "# chi-square of K_z measured/expected = 1 over " + std::to_string(test.points) +
            " points: " + three_digits_or_undefined(test.chi_square) + ", p-value " +
            three_digits_or_undefined(test.p_value) +
            (test.p_value < 0.01 ? ": the free adiabat does not describe these points\n"
                                 : ": consistent with the free adiabat\n");
  else
    text += "# chi-square: not judged (at some point the free adiabat does not apply: a return "
            "stroke, a piston too fast for the gas, or a run that ends before it stops)\n";
  nlohmann::ordered_json swept = {{"parameter", range.parameter->name},
                                  {"values", values},
                                  {"runs_per_point", options.runs}};
  csv.stream() << csv_provenance_comment(this_program(options.gas),
                                         parameters_json(requests.front().gas,
                                                         requests.front().run,
                                                         requests.front().seed),
                                         "sweep " + swept.dump())
               << points_csv(points, range.parameter->name);
  write_report_text(report_stream(options, out, err), text);
  csv.commit();
  if (options.plot_path && scratch)
    plot_points(points, range.parameter->name, test, *options.plot_path, *scratch);
  return exit_success;
}

}  // namespace idealgas
