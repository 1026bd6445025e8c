// What the page runs, on the core alone: the standard experiment with its
// report and summary, a run watched step by step, and a sweep's points and
// fit. Nothing here knows about the browser, so it is tested natively against
// the command-line program.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/physics_outputs.h"
#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/measurement.h"
#include "core/summary.h"
#include "core/sweep_statistics.h"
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

// The kinetic energy of the particles inside, from the velocities as they
// are (before the first step too, where the gas's Ek is not yet set).
double kinetic_energy_inside(const IdealGaz& gas);

// A measurement run advanced a few steps at a time, taking the very steps of
// the standard experiment in the same order, so that its block means, and at
// the end its report, are the standard experiment's to the last bit.
class LiveRun {
 public:
  explicit LiveRun(const LabSetup& setup);

  // Advances up to `steps` steps (fewer if the run ends); returns those taken.
  long advance(long steps);

  long steps_done() const { return run_.steps_done(); }
  long steps_total() const { return run_.steps_total(); }
  bool finished() const { return run_.finished(); }
  int blocks_done() const { return static_cast<int>(run_.blocks().size()); }
  const IdealGaz& gas() const { return gas_; }
  // Positions as the last wall pass left them, x, y, z per particle: within
  // the contact planes. (After the step's drift a fast particle may be past a
  // wall until the next pass turns it round.)
  const std::vector<double>& positions_in_box() const { return in_box_; }

  // Makes wall `wall` a heat bath at kT (0: a specular wall) from the next
  // step on (core/live_edits.h). Kinetic theory of the gas as drawn no longer
  // describes the run after it: its expectation is set aside from then on.
  void set_wall_temperature(int wall, double kT);
  // Drives the piston (the z-high wall) from where it is to `end` at `speed`
  // from the next step on (core/live_edits.h); the expectation is set aside.
  void drive_piston(double speed, double end);
  // Pumps `count` particles of `kind` (0 the first, 1 the second) at k T
  // `kT` into the gas from the next step on (core/live_edits.h): kinetic
  // theory of the gas as drawn is set aside, and pumped() follows the gas
  // from then on. A piston in motion goes on from where it is, its adiabat
  // taking the gas after the pump as its start.
  void pump(int kind, int count, double kT);
  // What the last pump did and what theory says of the gas since.
  struct Pumped {
    long at = 0;                    // the steps taken when it pumped
    int before = 0, added = 0;      // particles inside before it, and pumped
    int kind = 0, first = 0;        // and the index of the first pumped
    double kT_before = 0;           // the gas's k T just before (2/3 of its energy per particle)
    double kT_pumped = 0;           // what the pumped particles were drawn at
    // Energy conservation of the mixture: walls that keep the energy and no
    // field keep k T at (N kT_before + n kT_pumped) / (N + n), within the
    // spread the n particles' drawn energies give it, kT_pumped sqrt(2n/3) / (N + n).
    double kT_mixture = 0, kT_mixture_spread = 0;
    long steps = 0;                 // taken since
    double wall = 0, gas_law = 0;   // means of P1 and P2 over them
    // Kinetic theory from the gas since the pump (a closed box of specular
    // walls, one mass, no field): P1's expectation and its calibrated error
    // over `steps`, and its verdict; none where it does not describe the gas.
    std::optional<KineticExpectation> expectation;
    double speed_change = 0;        // since the pump, relative (the Coulomb kicks)
    bool theory_lost = false;       // something since changed the speeds or the box
    double expected_wall() const { return expectation ? expectation->expected_wall() : NAN; }
    double wall_error() const { return expectation ? expectation->wall_relative * expected_wall() : NAN; }
    Judgement judgement() const;
  };
  const std::optional<Pumped>& pumped() const { return pumped_; }
  // The setup as the run now has it (with the edits it has taken).
  const LabSetup& setup() const { return setup_; }
  bool edited() const { return edited_; }
  // The physics watches on the run, as the command line's single run has them.
  const PhysicsWatches& watches() const { return watches_; }

  // Means over the steps so far of P1 and P2 (zero before the first step).
  double running_wall() const { return run_.running_wall(); }
  double running_gas_law() const { return run_.running_gas_law(); }
  // Kinetic theory's P1 for a run as long as the steps so far (NaN where it
  // does not describe the run: physics of the walls or a field, an edit).
  double expected_running_wall() const;
  // Why kinetic theory of a closed box of specular walls does not judge this
  // run, or nothing.
  std::string kinetic_theory_aside() const;

  // The summary over the completed blocks, as --summary would give it for a
  // run of that many blocks (its calibrated error and verdict); none before
  // the first block ends.
  std::optional<RunSummary> summary() const;
  // The Physics block --summary adds for a run with physics rows (its
  // checks and verdicts, app/physics_outputs.h), once the run has ended;
  // empty before, for a run without such rows, and after a live edit (whose
  // run the checks do not describe).
  std::string physics_text() const;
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
  bool pump_theory_applies() const;
  double earlier_hits_share(const Pumped& p) const;

  LabSetup setup_;
  bool edited_ = false;
  IdealGaz gas_;
  const IdealGaz initial_;  // the state as drawn, for kinetic theory's expectations
  std::string report_;
  std::vector<double> vx_before_, vy_before_, vz_before_;
  std::vector<float> hits_;
  std::vector<double> in_box_;
  std::optional<Pumped> pumped_;
  bit at_pump_;  // the velocities just after the last pump

  struct AfterWallPass : RunObserver {
    explicit AfterWallPass(LiveRun& run) : run(run) {}
    void after_wall_pass(long, const IdealGaz&) override {
      run.record_hits();
      run.keep_positions();
    }
    LiveRun& run;
  } after_wall_pass_;
  PhysicsWatches watches_;
  ObserverList observers_;
  MeasurementRun run_;  // the core's measurement loop, watched after each wall pass
};

// One run of a sweep, as the command line's ensemble records it.
struct SweepRun {
  std::uint32_t seed;
  double value;                    // of the swept parameter
  PressurePair finals;             // the run's P1 and P2
  KineticExpectation expectation;  // from its initial state, with its calibrated error
};

struct SweepSpec {
  std::string parameter;  // a sweepable row's name
  double from, to;
  int count;  // points
  int runs;   // per point
};

// The point values, as --sweep spaces them (whole numbers for particles).
std::vector<double> sweep_values(const SweepSpec& plan);

// The runs' seeds are the core's sweep_seed (core/parameters.h), as --sweep's.

// Whether a fit of P1 against N k T / V tests anything: the radius moves
// P1 / P2 but not N k T / V.
bool changes_gas_law(const std::string& parameter);

// The message --sweep gives for the first point that is not a valid
// experiment, or nothing.
std::optional<std::string> sweep_error(const LabSetup& base, const SweepSpec& plan,
                                       const std::string& spec_text);

// The base setup with the swept parameter at `value`, set through its row of
// the parameter table.
LabSetup with_value(LabSetup setup, const std::string& parameter, double value);

SweepRun run_sweep_run(const LabSetup& setup, double value);

// A point of the sweep from its runs, as --sweep's CSV gives it; the law
// tested over the points and the fit through the origin are the core's
// (core/sweep_statistics.h), as --sweep's lines give them.
SweepPoint sweep_point(const std::vector<SweepRun>& runs);

}  // namespace idealgas::web
