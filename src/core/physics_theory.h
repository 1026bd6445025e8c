// The theories that judge a run of the physics in core/physics.h: what a
// run measures of it, step by step, and the checks against theory.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/physics.h"
#include "core/statistics.h"

namespace idealgas {

// Batches of the steps after the relaxation: enough for a standard error
// whose own scatter is small (a t with 39 degrees of freedom has sd 1.03),
// each long against the time a particle takes to cross the box.
inline constexpr int physics_batches = 40;
inline constexpr int physics_profile_slices = 20;  // of the z profile

// One comparison of a measurement with its theory, with its standard error.
struct Check {
  std::string key;    // in the JSON: "relaxation"
  std::string label;  // in the summary: "gas temperature k T"
  double measured = 0, expected = 0, error = 0;  // error of measured - expected
  Judgement judgement{Verdict::not_applicable, ""};
  double standard_errors_apart() const { return (measured - expected) / error; }
};

// `check` judged: agrees within agreement_sigmas of its error; never with an
// error that is not finite and positive.
Check judged(Check check);

// A run's means over batches of steps after its relaxation (the first block
// of a run of several): each batch mean, of every series, in step order.
struct BatchSeries {
  std::vector<std::vector<double>> batches;  // [series][batch]
  // The mean of series s over the batches, and its standard error from their scatter.
  MeanAndError mean(std::size_t s) const;
};

// What a run measured of its physics, taken step by step by a PhysicsWatch.
struct PhysicsMeasurements {
  long steps = 0;             // of the run
  long relaxation_steps = 0;  // not measured
  int slices = 0;             // of the z profile over the free height
  // Series: 0 the temperature k T of each step (from its kinetic energy),
  // 1 ... 6 the walls' impulse per step, 7 ... 12 their heat per step, then
  // the fraction of the particles in each z slice.
  BatchSeries series;
  static constexpr std::size_t kT_series = 0, impulse_series = 1, heat_series = 7,
                               slice_series = 13;
};

// Records the series above (attach it to the run as an observer).
class PhysicsWatch final : public RunObserver {
 public:
  PhysicsWatch(const IdealGaz& gas, const RunParameters& run)
      : steps_(static_cast<long>(run.blocks) * run.steps_per_block),
        relaxation_(run.blocks > 1 ? run.steps_per_block : 0),
        batches_(static_cast<int>(std::min<long>(physics_batches, steps_ - relaxation_))),
        sums_(PhysicsMeasurements::slice_series + physics_profile_slices,
              std::vector<double>(static_cast<std::size_t>(std::max(batches_, 0)), 0.0)),
        counts_(static_cast<std::size_t>(std::max(batches_, 0)), 0),
        lo_(gas.R),
        height_(gas.zmax - 2 * gas.R) {}

  void after_wall_pass(long step, const IdealGaz& gas) override {
    const int b = batch_of(step);
    if (b < 0) return;
    const double share = 1.0 / gas.particle_count();
    for (double z : gas.r.z) {
      const int slice = std::clamp(static_cast<int>((z - lo_) / height_ * physics_profile_slices), 0,
                                   physics_profile_slices - 1);
      sums_[PhysicsMeasurements::slice_series + slice][b] += share;
    }
  }

  void step_done(long step, const IdealGaz& gas, double, double) override {
    const PhysicsLedger& ledger = gas.physics->ledger;
    const int b = batch_of(step);
    if (b >= 0) {
      sums_[PhysicsMeasurements::kT_series][b] += gas.temp * k;
      for (int w = 0; w < wall_count; ++w) {
        sums_[PhysicsMeasurements::impulse_series + w][b] += ledger.impulse[w] - impulse_[w];
        sums_[PhysicsMeasurements::heat_series + w][b] += ledger.heat[w] - heat_[w];
      }
      ++counts_[b];
    }
    impulse_ = ledger.impulse;
    heat_ = ledger.heat;
  }

  PhysicsMeasurements result() const {
    PhysicsMeasurements m{.steps = steps_,
                          .relaxation_steps = relaxation_,
                          .slices = physics_profile_slices,
                          .series = {sums_}};
    for (auto& series : m.series.batches)
      for (std::size_t b = 0; b < series.size(); ++b)
        series[b] /= static_cast<double>(std::max(counts_[b], 1L));
    return m;
  }

 private:
  int batch_of(long step) const {
    if (step < relaxation_ || batches_ <= 0) return -1;
    return static_cast<int>((step - relaxation_) * batches_ / (steps_ - relaxation_));
  }

  long steps_, relaxation_;
  int batches_;
  std::vector<std::vector<double>> sums_;
  std::vector<long> counts_;
  double lo_, height_;
  std::array<double, wall_count> impulse_{}, heat_{};
};

std::unique_ptr<PhysicsWatch> make_physics_watch(const IdealGaz& gas, const RunParameters& run);
RunObserver& as_observer(PhysicsWatch& watch);
PhysicsMeasurements measurements(const PhysicsWatch& watch);

// A theory that may judge a run of this physics: its checks, the lines the
// summary adds, and where it does not apply, why.
struct WallFigures {
  const char* name;
  bool heat_bath;
  double kT;        // of its bath; 0 for a specular wall
  double impulse;   // over the whole run, m (|v_in| + v_out) per hit
  double heat;      // given to the gas over the whole run
  double pressure;  // per unit area and time, mean after the relaxation
  double heat_flux; // to the gas per unit area and time, mean after the relaxation
};

struct PhysicsReport {
  std::array<WallFigures, wall_count> walls{};
  std::vector<Check> checks;
  std::vector<std::string> lines;  // the summary's, without line ends
};

// Every theory that applies to `gas` after its run (heat baths, gravity, the
// energy bookkeeping), in that order.
PhysicsReport physics_report(const IdealGaz& gas, const PhysicsMeasurements& measured);

// A check as the summary gives it: "  label: measured against expected +- error, z standard errors apart: verdict".
std::string format_check(const Check& check);

// The run's k T from its mean N k T / V, in energy units and in kelvin
// through the program's k, as the summary gives it: "  temperature k T: ...".
std::string temperature_line(double gas_law_pressure, int particles, double volume);

// Whether the run uses a row of the physics beyond the plain box (mass,
// temperature, heat baths, gravity): such a run's summary adds its lines.
bool uses_physics_rows(const GasParameters& gas);

// Why kinetic theory of a closed specular box does not judge this run, or "".
std::string kinetic_theory_reason(const GasParameters& gas);

}  // namespace idealgas
