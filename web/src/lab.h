// What the page runs, on the core alone: the standard experiment with its
// report and summary, a run watched step by step, and a sweep's points and
// fit. Nothing here knows about the browser, so it is tested natively against
// the command-line program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/summary.h"
#include "parameter_table.h"

namespace idealgas::web {

// The standard experiment: the report `idealgas --seed S ...` writes, the
// summary `--summary` adds, and the numbers behind it.
struct StandardResult {
  std::string report;
  std::string summary;
  RunSummary numbers;
  PressurePair run;
};

StandardResult run_standard(const LabSetup& setup);

// A measurement run advanced a few steps at a time, taking the very steps of
// the standard experiment in the same order, so that its block means, and at
// the end its report, are the standard experiment's to the last bit.
class LiveRun {
 public:
  explicit LiveRun(const LabSetup& setup);

  // Advances up to `steps` steps (fewer if the run ends); returns those taken.
  long advance(long steps);

  long steps_done() const { return step_; }
  long steps_total() const { return total_steps_; }
  bool finished() const { return step_ == total_steps_; }
  int blocks_done() const { return static_cast<int>(blocks_.size()); }
  const IdealGaz& gas() const { return gas_; }
  // Positions as the last wall pass left them, x, y, z per particle: within
  // the contact planes. (After the step's drift a fast particle may be past a
  // wall until the next pass turns it round.)
  const std::vector<double>& positions_in_box() const { return in_box_; }

  // Means over the steps so far of P1 and P2 (zero before the first step).
  double running_wall() const { return step_ ? wall_sum_ / static_cast<double>(step_) : 0; }
  double running_gas_law() const { return step_ ? gas_law_sum_ / static_cast<double>(step_) : 0; }
  // Kinetic theory's P1 for a run as long as the steps so far.
  double expected_running_wall() const;

  // The summary over the completed blocks, as --summary would give it for a
  // run of that many blocks; none before the first block ends.
  std::optional<RunSummary> summary() const;
  // The report lines written so far (a block line per completed block, and the
  // final line once the run has ended).
  const std::string& report() const { return report_; }

  // Where particles met a wall in the last step: x, y, z of the contact point
  // and the axis (0, 1, 2), four floats per hit.
  const std::vector<float>& last_hits() const { return hits_; }

 private:
  void step();
  void record_hits();
  void keep_positions();
  void end_block();
  PressurePair run_means() const;

  LabSetup setup_;
  IdealGaz gas_;
  long total_steps_;
  double expected_ratio_full_ = 0;  // kinetic theory's P1 / P2 for the whole run
  long step_ = 0;
  double block_wall_ = 0, block_gas_law_ = 0;
  double wall_sum_ = 0, gas_law_sum_ = 0;
  std::vector<PressurePair> blocks_;
  std::string report_;
  std::vector<double> vx_before_, vy_before_, vz_before_;
  std::vector<float> hits_;
  std::vector<double> in_box_;

  struct AfterWallPass : RunObserver {
    explicit AfterWallPass(LiveRun& run) : run(run) {}
    void after_wall_pass(long, const IdealGaz&) override {
      run.record_hits();
      run.keep_positions();
    }
    LiveRun& run;
  } after_wall_pass_;
};

// One run of a sweep, as the command line's ensemble records it.
struct SweepRun {
  std::uint32_t seed;
  double value;           // of the swept parameter
  PressurePair finals;    // the run's P1 and P2
  double expected_ratio;  // kinetic theory's P1 / P2 for its own velocities
};

struct SweepSpec {
  std::string parameter;  // a sweepable row's name
  double from, to;
  int count;  // points
  int runs;   // per point
};

// The point values, as --sweep spaces them (whole numbers for particles).
std::vector<double> sweep_values(const SweepSpec& spec);

// The seed of run `run` of point `point` in a sweep from `first_seed`.
std::uint32_t sweep_seed(std::uint32_t first_seed, int point, int run, int runs_per_point);

// The message --sweep gives for the first point that is not a valid
// experiment, or nothing.
std::optional<std::string> sweep_error(const LabSetup& base, const SweepSpec& spec,
                                       const std::string& spec_text);

// The base setup with the swept parameter at `value`.
LabSetup with_value(LabSetup setup, const std::string& parameter, double value);

SweepRun run_sweep_run(const LabSetup& setup, const std::string& parameter, double value);

// A point of the sweep and the fit through the origin, as --sweep's CSV and
// fit lines give them.
struct SweepPoint {
  double value, gas_law, wall, wall_error, expected_wall;
};
SweepPoint sweep_point(const std::vector<SweepRun>& runs);

struct SweepFit {
  double slope, slope_error, expected_slope;
  int points;
};
SweepFit fit_through_origin(const std::vector<SweepPoint>& points);

}  // namespace idealgas::web
