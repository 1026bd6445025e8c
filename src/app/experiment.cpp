#include "app/experiment.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <ostream>
#include <sstream>

#include "app/atomic_file.h"
#include "app/csv_output.h"
#include "app/effusion_plot.h"
#include "app/ensemble.h"
#include "app/hard_sphere_outputs.h"
#include "app/json_output.h"
#include "app/kernel_cache.h"
#include "app/outputs.h"
#include "app/physics_outputs.h"
#include "app/physics_plot.h"
#include "app/piston_outputs.h"
#include "app/piston_sweep.h"
#include "app/plot.h"
#include "app/progress.h"
#include "app/provenance.h"
#include "app/run_outputs.h"
#include "app/run_records.h"
#include "app/sweep.h"
#include "app/trajectory.h"
#include "core/effusion.h"
#include "core/experiment_watches.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_watch.h"
#include "core/kinetic_theory.h"
#include "core/observers.h"
#include "core/output_helpers.h"
#include "core/physics_theory.h"
#include "core/piston_watch.h"
#include "core/species.h"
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

// A sweep's records say which sweep they belong to and at which point: the
// runs of point p are records p K to p K + K - 1 of a whole sweep (K runs a
// point), or all of them for a sweep run a point at a time.
struct SweepOfRecords {
  const SweepRange& range;
  long runs_per_point;
  std::uint32_t first_seed;
  std::optional<int> only_point;
};

void write_records(const std::vector<RunRecord>& records, std::optional<Output>& jsonl,
                   const std::optional<SweepOfRecords>& sweep = {}) {
  if (!jsonl) return;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::optional<SweepMembership> membership;
    if (sweep)
      membership = SweepMembership{
          sweep->range, sweep->runs_per_point, sweep->first_seed,
          sweep->only_point.value_or(static_cast<int>(static_cast<long>(i) / sweep->runs_per_point))};
    jsonl->stream() << record_json(records[i], membership).dump() << '\n';
  }
  jsonl->commit();
}

// What made a sweep's table, on its first line: the runs' program and kernel,
// the swept values and runs a point, and the parameters of its first run.
std::string sweep_provenance_comment(const std::vector<SweepPoint>& points,
                                     const std::vector<std::vector<RunRecord>>& groups,
                                     const Parameter* parameter, const std::string& name) {
  std::vector<Provenance> each;
  for (const auto& group : groups)
    for (const RunRecord& r : group) each.push_back(r.provenance());
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const SweepPoint& p : points) {
    if (!parameter || parameter->whole())
      values.push_back(static_cast<long long>(p.value));
    else
      values.push_back(p.value);
  }
  const nlohmann::ordered_json sweep = {
      {"parameter", name}, {"values", values}, {"runs_per_point", groups.front().size()}};
  const RunRequest& first = groups.front().front().request;
  return csv_provenance_comment(common_provenance(each),
                                parameters_json(first.gas, first.run, first.seed),
                                "sweep " + sweep.dump());
}

// The sweep's table (to --csv, or standard output), its test of the law, the
// fit where the parameter moves N k T / V (report text, on `report`), and its
// picture. With collisions each row gains the point's packing fraction, its
// Z, the equation of state's and Carnahan-Starling's, and the picture is Z
// against the packing fraction.
// With collisions the points are judged by Z against the equation of state
// (hard_sphere_sweep_text), and P1 / expected P1 carries the runs' scatter:
// one run's P1 has no calibrated error with collisions.
void report_sweep(std::vector<SweepPoint> points,
                  const std::vector<std::vector<RunRecord>>& groups, const Parameter* parameter,
                  const Options& options, Output& csv, std::ostream& report,
                  ScratchDirectory* scratch) {
  const std::string name = parameter ? std::string(parameter->name) : "point";
  if (has_piston_runs(groups)) {
    std::vector<double> values;
    for (const SweepPoint& p : points) values.push_back(p.value);
    report_piston_sweep(groups, values, name,
                        sweep_provenance_comment(points, groups, parameter, name), csv, report,
                        options.plot_path, scratch);
    return;
  }
  const bool collisions = !groups.empty() && groups.front().front().request.gas.collisions;
  const bool two_kinds = std::any_of(groups.begin(), groups.end(), [](const auto& group) {
    return group.front().request.gas.second_kind > 0;
  });
  if (collisions && two_kinds) {
    // The equation of state and the speeds of one mass stand aside for the
    // kinds' checks, point by point; P1 / expected P1 carries the runs' scatter.
    for (std::size_t i = 0; i < points.size(); ++i)
      points[i].paired_error = ensemble_stats(groups[i]).measured_over_expected.error;
    csv.stream() << sweep_provenance_comment(points, groups, parameter, name);
    csv.stream() << sweep_csv(points, name);
    csv.commit();
    write_text(report, "# hard spheres of two kinds: the equation of state and the speed "
                       "distribution of one kind do not judge these points; the kinds' checks "
                       "do\n" +
                           physics_sweep_text(groups, parameter));
    if (options.plot_path) plot_sweep(points, std::nullopt, name, *options.plot_path, *scratch);
    return;
  }
  if (collisions) {
    for (std::size_t i = 0; i < points.size(); ++i)
      points[i].paired_error = ensemble_stats(groups[i]).measured_over_expected.error;
    const std::vector<ZPoint> z = z_points(points, groups);
    csv.stream() << sweep_provenance_comment(points, groups, parameter, name);
    csv.stream() << with_z_columns(sweep_csv(points, name), z);
    csv.commit();
    write_text(report, hard_sphere_sweep_text(z));
    if (const std::string physics = physics_sweep_text(groups, parameter); !physics.empty())
      write_text(report, physics);
    write_text(report, std::string("# the CSV's expected wall pressure is the hard spheres': ") +
                           equation_of_state_name +
                           " at each run's bulk density measured in the middle of its box, "
                           "walls' edges to first order; its error the runs' scatter\n");
    if (options.plot_path) plot_hard_sphere_sweep(z, name, *options.plot_path, *scratch);
    return;
  }
  std::optional<Fit> fit;
  if (parameter && parameter->moves_gas_law) fit = fit_through_origin(points);
  const std::string not_kinetic = sweep_not_kinetic(groups);
  csv.stream() << sweep_provenance_comment(points, groups, parameter, name);
  csv.stream() << sweep_csv(points, name, not_kinetic.empty());
  csv.commit();
  write_text(report, free_particle_sweep_text(points, fit, groups, parameter));
  if (!options.plot_path) return;
  if (has_effusion_checks(groups)) {
    // The picture shows what the sweep judges: the exits and Graham's ratio.
    std::vector<double> values;
    for (const SweepPoint& p : points) values.push_back(p.value);
    plot_effusion_sweep(groups, values, name, *options.plot_path, *scratch);
    return;
  }
  plot_sweep(points, fit, name, *options.plot_path, *scratch, not_kinetic.empty());
}

// The runs' final lines and their statistics, and their records to --jsonl.
int run_as_ensemble(const std::vector<RunRequest>& requests, const Options& options,
                    const char* what, std::ostream& out, std::ostream& err,
                    const std::optional<SweepOfRecords>& sweep = {}) {
  auto jsonl = open_output(options.jsonl_path, out, "the run records");
  const auto records = run_with_progress(requests, options, what, err);
  write_text(report_stream(options, out, err), ensemble_text(records));
  write_records(records, jsonl, sweep);
  return exit_success;
}

int run_ensemble(const Options& options, std::uint32_t first_seed, std::ostream& out,
                 std::ostream& err) {
  return run_as_ensemble(point_requests(options.gas, options.run, first_seed, 0, options.runs),
                         options, "ensemble", out, err);
}

// One point of a sweep, as one task of an array job runs it: an ensemble
// whose records are that point's records of the whole sweep.
int run_sweep_point(const Options& options, std::uint32_t first_seed, std::ostream& out,
                    std::ostream& err) {
  const auto requests = sweep_point_requests(*options.sweep, *options.point, options.gas,
                                             options.run, first_seed, options.runs);
  return run_as_ensemble(requests, options, "point", out, err,
                         SweepOfRecords{*options.sweep, options.runs, first_seed, options.point});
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
  write_records(records, jsonl, SweepOfRecords{range, options.runs, first_seed, {}});
  report_sweep(sweep_points(range, records, options.runs), point_groups(records, options.runs),
               range.parameter, options, csv, report_stream(options, out, err), scratch);
  return exit_success;
}

int run_combine(const Options& options, std::ostream& out, std::ostream& err,
                ScratchDirectory* scratch) {
  std::optional<Output> csv;
  if (options.csv_path) csv.emplace(*options.csv_path, out, "the CSV");
  const CombinedRecords combined =
      combine_records(read_records(options.combine_paths), options.allow_missing_points);
  for (const std::string& note : combined.notes) err << "idealgas: note: " << note << '\n';
  const auto& groups = combined.groups;
  if (groups.size() == 1) {
    if (options.plot_path || options.csv_path)
      throw std::invalid_argument(
          "--plot and --csv need records of a sweep (runs at several "
          "parameter values); these share one set of parameters");
    write_text(out, ensemble_text(groups.front()));
    return exit_success;
  }
  for (const auto& group : groups)
    if (const GasParameters& gas = group.front().request.gas;
        gas.collisions && (gas.piston_speed > 0 || gas.hole_area > 0))
      throw std::invalid_argument(
          std::string("--combine: these records of hard spheres ") +
          (gas.piston_speed > 0 ? "under the piston" : "leaving through a hole") +
          " were run at several parameter values, and a sweep of them is not judged; combine "
          "runs that share their parameters");
  const RecordedSweep sweep = sweep_of_records(groups, combined.parameter);
  const bool csv_on_standard_output = !csv || options.csv_path == "-";
  if (!csv) csv.emplace("-", out, "the CSV");
  report_sweep(sweep.points, sweep.groups, sweep.parameter, options, *csv,
               csv_on_standard_output ? err : out, scratch);
  return exit_success;
}

// The first line of a single run's CSV outputs: what made them.
std::string csv_comment_of(const Options& options, std::uint32_t seed) {
  return csv_provenance_comment(this_program(options.gas),
                                parameters_json(options.gas, options.run, seed));
}

// The end of a run with collisions: its outputs beside the summary (the
// speeds, the profile) and its record, with the bulk density measured.
struct RunOutputs {
  std::optional<Output>&csv, &json, &jsonl, &speeds, &profile;
};

void finish_hard_spheres(const Options& options, std::uint32_t seed, const IdealGaz& gas,
                         const RunResult& result, const HardSphereResults& hs,
                         const KineticExpectation& expectation, double speed_change,
                         RunOutputs outputs, const RunOutputTexts& texts,
                         const SpeciesWatch* kinds, bool records_checks) {
  if (outputs.json) outputs.json->stream() << texts.json.dump(2) << '\n';
  if (outputs.speeds)
    outputs.speeds->stream() << csv_comment_of(options, seed)
                             << (kinds ? kinds_speeds_csv(gas, *kinds) : speeds_csv(hs));
  if (outputs.profile)
    outputs.profile->stream() << csv_comment_of(options, seed) << profile_csv(hs);
  if (outputs.csv) outputs.csv->commit();
  if (outputs.json) outputs.json->commit();
  if (outputs.speeds) outputs.speeds->commit();
  if (outputs.profile) outputs.profile->commit();
  // A mixture's, the piston's and the hole's records carry their checks, as
  // their ensembles' runs do: --combine judges them by those checks.
  std::vector<Check> recorded;
  if (texts.physics && records_checks)
    recorded = recorded_checks(*texts.physics, texts.experiment_from);
  const KineticExpectation at_bulk = at_measured_bulk(expectation, hs);  // as run_quietly's
  write_records({RunRecord{{seed, options.gas, options.run},
                           result.run,
                           at_bulk.ratio,
                           at_bulk,
                           speed_change,
                           bulk_figures(hs),
                           Provenance{},
                           std::move(recorded)}},
                outputs.jsonl);
}

// A large gas with collisions takes a while a step (a million spheres at
// packing 0.1 and the standard speed some 50 s): from this many spheres a
// single run shows its steps on a terminal's standard error, and wipes the
// line before each block's report line.
constexpr int step_progress_from_spheres = 10000;

class StepProgress : public RunObserver {
 public:
  StepProgress(const RunParameters& run, std::ostream& err)
      : steps_per_block_(run.steps_per_block),
        progress_("run", static_cast<std::size_t>(run.blocks) * run.steps_per_block, err, true,
                  "steps") {}
  bool watches_wall_pass() const override { return false; }
  void step_done(long step, const IdealGaz&, double, double) override {
    if ((step + 1) % steps_per_block_ == 0)
      progress_.clear();
    else
      progress_.update(static_cast<std::size_t>(step + 1));
  }

 private:
  long steps_per_block_;
  Progress progress_;
};

int run_single(const Options& options, std::uint32_t seed, std::ostream& out, std::ostream& err,
               ScratchDirectory* scratch) {
  // Outputs are opened first, so a bad path fails before the run, not after it.
  auto csv = open_output(options.csv_path, out, "the CSV");
  auto json = open_output(options.json_path, out, "the JSON");
  auto jsonl = open_output(options.jsonl_path, out, "the run records");
  auto speeds = open_output(options.speeds_path, out, "the speed histogram");
  auto profile = open_output(options.profile_path, out, "the density profile");

  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  std::ostream& report = options.quiet ? discard : report_stream(options, out, err);

  IdealGaz gas(seed, options.gas, options.pair_sweep);
  const long steps = static_cast<long>(options.run.blocks) * options.run.steps_per_block;
  const KineticExpectation expectation = kinetic_expectation(gas, steps);
  const bit initial_velocities = gas.v;

  ObserverList observers;
  std::optional<CsvWriter> csv_writer;
  if (csv) observers.add(csv_writer.emplace(csv->stream(), csv_comment_of(options, seed)));
  std::optional<PlotCsv> plot_csv;
  if (options.plot_path) observers.add(plot_csv.emplace(*scratch).writer);
  std::optional<TrajectoryWriter> trajectory;  // its first frame is the state as drawn
  if (options.trajectory_path)
    observers.add(trajectory.emplace(
        *options.trajectory_path, gas, options.trajectory_every,
        xyz_provenance_fields(this_program(options.gas), {seed, options.gas, options.run})));
  std::optional<HardSphereWatch> spheres;  // also for --speeds without collisions
  if (options.gas.collisions || speeds) observers.add(spheres.emplace(gas, options.run));
  std::optional<StepProgress> step_progress;
  if (options.gas.collisions && options.gas.particles >= step_progress_from_spheres &&
      standard_error_is_terminal())
    observers.add(step_progress.emplace(options.run, err));
  PhysicsWatches watches(gas, options.run);
  watches.add_to(observers);
  const std::unique_ptr<PhysicsWatch>& physics_watch = watches.physics;
  const std::optional<PistonWatch>& piston = watches.experiments.piston;
  const std::optional<SpeciesWatch>& kinds = watches.experiments.kinds;
  const std::optional<EffusionWatch>& effusion = watches.experiments.effusion;

  const RunResult result = [&] {
    const ReaderWatch watch(standard_output_contents(options));
    return gas.cycle(report, options.run, &observers);
  }();
  const double speed_change = relative_speed_change(initial_velocities, gas.v);
  const RunSetup setup{seed, options.gas, options.run};
  std::optional<HardSphereResults> hs;
  if (options.gas.collisions) hs = spheres->results();
  const RunOutputTexts texts = run_output_texts(
      {setup, gas, result, expectation, speed_change, watches, hs ? &*hs : nullptr});
  if (options.summary) write_text(report, texts.summary_text);
  if (options.gas.collisions) {
    finish_hard_spheres(options, seed, gas, result, *hs, expectation, speed_change,
                        {csv, json, jsonl, speeds, profile}, texts, kinds ? &*kinds : nullptr,
                        kinds || piston || effusion);
    if (trajectory) trajectory->finish();
    if (plot_csv && piston) {
      plot_csv->close(*scratch);
      plot_piston(gas, *piston, *options.plot_path, *scratch);
    } else if (plot_csv && effusion) {
      plot_csv->close(*scratch);
      plot_effusion(gas, *effusion, *options.plot_path, *scratch);
    } else if (plot_csv && kinds) {
      plot_csv->close(*scratch);
      plot_species(gas, *kinds, *options.plot_path, *scratch);
    } else if (plot_csv && physics_watch) {
      plot_csv->close(*scratch);
      plot_physics_run(gas, measurements(*physics_watch), *options.plot_path, *scratch);
    } else if (plot_csv) {
      plot_csv->close(*scratch);
      plot_run_hard_spheres(
          PlotCsv::name, *hs, judged_ratio(*hs) * result.run.gas_law,
          ideal_pressure_ratio({gas.xmax, gas.ymax, gas.zmax}, gas.R) * result.run.gas_law,
          result.run.gas_law, *options.plot_path, *scratch);
    }
    return exit_success;
  }
  const RunSummary& summary = texts.summary;
  const std::optional<PhysicsReport>& physics = texts.physics;
  if (json) json->stream() << texts.json.dump(2) << '\n';
  if (speeds)
    speeds->stream() << csv_comment_of(options, seed)
                     << (kinds ? kinds_speeds_csv(gas, *kinds) : speeds_csv(spheres->results()));
  if (csv) csv->commit();
  if (json) json->commit();
  if (speeds) speeds->commit();
  if (trajectory) trajectory->finish();
  RunRecord record{{seed, options.gas, options.run},
                   result.run,
                   expectation.ratio,
                   expectation,
                   speed_change};
  if (physics)  // as an ensemble's runs record them
    record.physics_checks = recorded_checks(*physics, texts.experiment_from);
  write_records({record}, jsonl);
  if (plot_csv) {
    plot_csv->close(*scratch);
    if (piston)
      plot_piston(gas, *piston, *options.plot_path, *scratch);
    else if (effusion)
      plot_effusion(gas, *effusion, *options.plot_path, *scratch);
    else if (kinds)
      plot_species(gas, *kinds, *options.plot_path, *scratch);
    else if (physics_watch)
      plot_physics_run(gas, measurements(*physics_watch), *options.plot_path, *scratch);
    else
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
  // Every gas of the process runs one kernel, whatever the mode: the one
  // asked for, or the one kept for this CPU (app/kernel_cache.h); a run
  // without charge, none (a sweep may give its points a charge).
  if (options.gas.charge != 0 || options.sweep || options.pair_sweep.kernel)
    settle_pair_kernel(options.pair_sweep.kernel);
  // The first seed of every mode; the runs' seeds follow from it (sweep_seed).
  const std::uint32_t first_seed = options.seed.value_or(seed_from_clock());
  if (options.sweep && options.point) return run_sweep_point(options, first_seed, out, err);
  if (options.sweep) return run_sweep(options, first_seed, out, err, scratch_directory);
  if (options.runs > 1) return run_ensemble(options, first_seed, out, err);
  return run_single(options, first_seed, out, err, scratch_directory);
}

}  // namespace idealgas
