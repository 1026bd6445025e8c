#include "app/experiment.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <streambuf>
#include <thread>

#include "app/atomic_file.h"
#include "app/csv_output.h"
#include "app/ensemble.h"
#include "app/json_output.h"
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

// An output named on the command line: a file written whole, or standard output.
class Output {
 public:
  Output(const std::string& path, std::ostream& standard_output) {
    if (path == "-") {
      stream_ = &standard_output;
    } else {
      file_ = std::make_unique<AtomicFile>(path);
      stream_ = &file_->stream();
    }
  }
  std::ostream& stream() { return *stream_; }
  void commit() {
    if (file_) return file_->commit();
    write_report_text(*stream_, "");
  }

 private:
  std::unique_ptr<AtomicFile> file_;
  std::ostream* stream_ = nullptr;
};

std::optional<Output> open_output(const std::optional<std::string>& path, std::ostream& out) {
  std::optional<Output> output;
  if (path) output.emplace(*path, out);
  return output;
}

void write_text(std::ostream& out, const std::string& text) { write_report_text(out, text); }

std::vector<RunRecord> run_with_progress(const std::vector<RunRequest>& requests,
                                         const Options& options, const char* what,
                                         std::ostream& err) {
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
// fit where the parameter moves N k T / V, and its picture.
void report_sweep(const std::vector<SweepPoint>& points, const Parameter* parameter,
                  const Options& options, Output& csv, std::ostream& out) {
  const std::string name = parameter ? std::string(parameter->name) : "point";
  std::optional<Fit> fit;
  if (parameter && parameter->moves_gas_law) fit = fit_through_origin(points);
  csv.stream() << sweep_csv(points, name);
  csv.commit();
  write_text(out, law_text(points, test_law(points)));
  if (fit) write_text(out, fit_text(*fit));
  if (options.plot_path) plot_sweep(points, fit, name, *options.plot_path);
}

int run_ensemble(const Options& options, std::uint32_t first_seed, std::ostream& out,
                 std::ostream& err) {
  auto jsonl = open_output(options.jsonl_path, out);
  const auto requests = point_requests(options.gas, options.run, first_seed, 0, options.runs);
  const auto records = run_with_progress(requests, options, "ensemble", err);
  std::ostream& report = options.jsonl_path == "-" ? err : out;
  write_text(report, ensemble_text(records));
  write_records(records, jsonl);
  return exit_success;
}

int run_sweep(const Options& options, std::uint32_t first_seed, std::ostream& out,
              std::ostream& err) {
  auto jsonl = open_output(options.jsonl_path, out);
  Output csv(options.csv_path.value_or("-"), out);
  const SweepRange& range = *options.sweep;
  std::vector<RunRequest> requests;
  for (int p = 0; p < range.count; ++p)
    for (RunRequest& request :
         sweep_point_requests(range, p, options.gas, options.run, first_seed, options.runs))
      requests.push_back(std::move(request));
  const auto records = run_with_progress(requests, options, "sweep", err);
  write_records(records, jsonl);
  report_sweep(sweep_points(range, records, options.runs), range.parameter, options, csv, out);
  return exit_success;
}

int run_combine(const Options& options, std::ostream& out) {
  std::optional<Output> csv;
  if (options.csv_path) csv.emplace(*options.csv_path, out);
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
  if (!csv) csv.emplace("-", out);
  report_sweep(sweep.points, sweep.parameter, options, *csv, out);
  return exit_success;
}

std::ostream& report_stream(const Options& options, std::ostream& out, std::ostream& err,
                            std::ostream& discard) {
  if (options.quiet) return discard;
  if (options.csv_path == "-" || options.json_path == "-" || options.jsonl_path == "-") return err;
  return out;
}

// A temporary per-step CSV for a plot when none was asked for.
struct ScratchCsv {
  std::string path;
  ScratchCsv() {
    path = (std::filesystem::temp_directory_path() / "idealgas-run-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw OutputFileError("cannot create a temporary file for the plot");
    ::close(fd);
  }
  ~ScratchCsv() { std::remove(path.c_str()); }
};

int run_single(const Options& options, std::uint32_t seed, std::ostream& out, std::ostream& err) {
  // Outputs are opened first, so a bad path fails before the run, not after it.
  std::optional<ScratchCsv> scratch_csv;
  if (options.plot_path && !options.csv_path) scratch_csv.emplace();
  auto csv = open_output(scratch_csv ? std::optional(scratch_csv->path) : options.csv_path, out);
  auto json = open_output(options.json_path, out);
  auto jsonl = open_output(options.jsonl_path, out);

  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  std::ostream& report = report_stream(options, out, err, discard);

  IdealGaz gas(seed, options.gas);
  const long steps = static_cast<long>(options.run.blocks) * options.run.steps_per_block;
  const KineticExpectation expectation = kinetic_expectation(gas, steps);
  const bit initial_velocities = gas.v;

  ObserverList observers;
  std::optional<CsvWriter> csv_writer;
  if (csv) observers.add(csv_writer.emplace(csv->stream()));
  std::optional<TrajectoryWriter> trajectory;  // its first frame is the state as drawn
  if (options.trajectory_path)
    observers.add(trajectory.emplace(*options.trajectory_path, gas, options.trajectory_every));

  const RunResult result = gas.cycle(report, options.run, &observers);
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
  if (options.plot_path)
    plot_run(scratch_csv ? scratch_csv->path : *options.csv_path, summary.expected_wall,
             result.run.gas_law, *options.plot_path);
  return exit_success;
}

}  // namespace

std::uint32_t seed_from_clock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

int run_experiment(const Options& options, std::ostream& out, std::ostream& err) {
  // A picture that cannot be written should fail before a long run, not after it.
  if (options.plot_path) StagedFile probe(*options.plot_path);
  if (!options.combine_paths.empty()) return run_combine(options, out);
  // The first seed of every mode; the runs' seeds follow from it (sweep_seed).
  const std::uint32_t first_seed = options.seed.value_or(seed_from_clock());
  if (options.sweep) return run_sweep(options, first_seed, out, err);
  if (options.runs > 1) return run_ensemble(options, first_seed, out, err);
  return run_single(options, first_seed, out, err);
}

}  // namespace idealgas
