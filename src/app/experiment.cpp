#include "app/experiment.h"

#include <ctime>
#include <ostream>

#include "app/csv_output.h"
#include "app/ensemble.h"
#include "app/json_output.h"
#include "app/outputs.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/run_records.h"
#include "app/sweep.h"
#include "app/trajectory.h"
#include "core/kinetic_theory.h"
#include "core/observers.h"
#include "core/output_helpers.h"
#include "core/report.h"
#include "core/summary.h"

namespace idealgas {

namespace {

void write_text(std::ostream& out, const std::string& text) { write_report_text(out, text); }

std::vector<RunRecord> run_with_progress(const std::vector<RunRequest>& requests,
                                         const Options& options, const char* what,
                                         std::ostream& err) {
  const ReaderWatch watch(standard_output_contents(options));
  Progress progress(what, requests.size(), err, standard_error_is_terminal());
  return run_all(requests, options.workers,
                 [&progress](std::size_t done) { progress.update(done); });
}

void write_records(const std::vector<RunRecord>& records, std::optional<Output>& jsonl) {
  if (!jsonl) return;
  for (const RunRecord& r : records) jsonl->stream() << record_json(r).dump() << '\n';
  jsonl->commit();
}

// The sweep's table (to --csv, or standard output), its test of the law, the
// fit where the parameter moves N k T / V (report text, on `report`), and its
// picture.
void report_sweep(const std::vector<SweepPoint>& points, const Parameter* parameter,
                  const Options& options, Output& csv, std::ostream& report,
                  ScratchDirectory* scratch) {
  const std::string name = parameter ? std::string(parameter->name) : "point";
  std::optional<Fit> fit;
  if (parameter && parameter->moves_gas_law) fit = fit_through_origin(points);
  csv.stream() << sweep_csv(points, name);
  csv.commit();
  write_text(report, law_text(points, test_law(points)));
  if (fit) write_text(report, fit_text(*fit));
  if (options.plot_path) plot_sweep(points, fit, name, *options.plot_path, *scratch);
}

int run_ensemble(const Options& options, std::uint32_t first_seed, std::ostream& out,
                 std::ostream& err) {
  auto jsonl = open_output(options.jsonl_path, out, "the run records");
  const auto requests = point_requests(options.gas, options.run, first_seed, 0, options.runs);
  const auto records = run_with_progress(requests, options, "ensemble", err);
  write_text(report_stream(options, out, err), ensemble_text(records));
  write_records(records, jsonl);
  return exit_success;
}

int run_sweep(const Options& options, std::uint32_t first_seed, std::ostream& out,
              std::ostream& err, ScratchDirectory* scratch) {
  auto jsonl = open_output(options.jsonl_path, out, "the run records");
  Output csv(options.csv_path.value_or("-"), out, "the CSV");
  const SweepRange& range = *options.sweep;
  std::vector<RunRequest> requests;
  for (int p = 0; p < range.count; ++p)
    for (RunRequest& request :
         sweep_point_requests(range, p, options.gas, options.run, first_seed, options.runs))
      requests.push_back(std::move(request));
  const auto records = run_with_progress(requests, options, "sweep", err);
  write_records(records, jsonl);
  report_sweep(sweep_points(range, records, options.runs), range.parameter, options, csv,
               report_stream(options, out, err), scratch);
  return exit_success;
}

int run_combine(const Options& options, std::ostream& out, std::ostream& err,
                ScratchDirectory* scratch) {
  std::optional<Output> csv;
  if (options.csv_path) csv.emplace(*options.csv_path, out, "the CSV");
  const auto groups = group_by_parameters(read_records(options.combine_paths));
  if (groups.size() == 1) {
    if (options.plot_path || options.csv_path)
      throw std::invalid_argument(
          "--plot and --csv need records of a sweep (runs at several "
          "parameter values); these share one set of parameters");
    write_text(out, ensemble_text(groups.front()));
    return exit_success;
  }
  const RecordedSweep sweep = sweep_of_records(groups);
  const bool csv_on_standard_output = !csv || options.csv_path == "-";
  if (!csv) csv.emplace("-", out, "the CSV");
  report_sweep(sweep.points, sweep.parameter, options, *csv, csv_on_standard_output ? err : out,
               scratch);
  return exit_success;
}

int run_single(const Options& options, std::uint32_t seed, std::ostream& out, std::ostream& err,
               ScratchDirectory* scratch) {
  // Outputs are opened first, so a bad path fails before the run, not after it.
  auto csv = open_output(options.csv_path, out, "the CSV");
  auto json = open_output(options.json_path, out, "the JSON");
  auto jsonl = open_output(options.jsonl_path, out, "the run records");

  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  std::ostream& report = options.quiet ? discard : report_stream(options, out, err);

  IdealGaz gas(seed, options.gas);
  const long steps = static_cast<long>(options.run.blocks) * options.run.steps_per_block;
  const KineticExpectation expectation = kinetic_expectation(gas, steps);
  const bit initial_velocities = gas.v;

  ObserverList observers;
  std::optional<CsvWriter> csv_writer;
  if (csv) observers.add(csv_writer.emplace(csv->stream()));
  std::optional<PlotCsv> plot_csv;
  if (options.plot_path) observers.add(plot_csv.emplace(*scratch).writer);
  std::optional<TrajectoryWriter> trajectory;  // its first frame is the state as drawn
  if (options.trajectory_path)
    observers.add(trajectory.emplace(*options.trajectory_path, gas, options.trajectory_every));

  const RunResult result = [&] {
    const ReaderWatch watch(standard_output_contents(options));
    return gas.cycle(report, options.run, &observers);
  }();
  const double speed_change = relative_speed_change(initial_velocities, gas.v);
  const RunSummary summary = summarise(result, expectation, speed_change);
  if (options.summary) write_text(report, summary_text(summary, options.gas.radius));
  if (json)
    json->stream() << run_json(options.gas, options.run, seed, result, summary).dump(2) << '\n';
  if (csv) csv->commit();
  if (json) json->commit();
  if (trajectory) trajectory->finish();
  write_records({RunRecord{{seed, options.gas, options.run},
                           result.run,
                           expectation.ratio,
                           expectation,
                           speed_change}},
                jsonl);
  if (plot_csv) {
    plot_csv->close(*scratch);
    plot_run(PlotCsv::name, summary.expected_wall, result.run.gas_law, *options.plot_path,
             *scratch);
  }
  return exit_success;
}

}  // namespace

std::uint32_t seed_from_clock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

int run_experiment(const Options& options, std::ostream& out, std::ostream& err) {
  // A picture that cannot be written, or a TMPDIR that cannot hold its
  // scratch files, should fail before a long run, not after it.
  std::optional<ScratchDirectory> scratch;
  if (options.plot_path) {
    StagedFile probe(*options.plot_path);
    scratch.emplace();
  }
  ScratchDirectory* scratch_directory = scratch ? &*scratch : nullptr;
  if (!options.combine_paths.empty()) return run_combine(options, out, err, scratch_directory);
  // The first seed of every mode; the runs' seeds follow from it (sweep_seed).
  const std::uint32_t first_seed = options.seed.value_or(seed_from_clock());
  if (options.sweep) return run_sweep(options, first_seed, out, err, scratch_directory);
  if (options.runs > 1) return run_ensemble(options, first_seed, out, err);
  return run_single(options, first_seed, out, err, scratch_directory);
}

}  // namespace idealgas
