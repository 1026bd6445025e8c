#include "lab.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/format_g.h"
#include "core/kinetic_theory.h"
#include "core/live_edits.h"
#include "core/physics_theory.h"
#include "core/report.h"
#include "core/statistics.h"

namespace idealgas::web {

namespace {

long total_steps_of(const RunParameters& run) {
  return static_cast<long>(run.blocks) * run.steps_per_block;
}

std::string show(double value) { return format_g(value, 2); }

}  // namespace

StandardResult run_standard(const LabSetup& setup) {
  IdealGaz gas(setup.seed, setup.gas);
  const KineticExpectation expectation = kinetic_expectation(gas, total_steps_of(setup.run));
  const bit initial_velocities = gas.v;
  std::ostringstream report;
  const RunResult result = gas.cycle(report, setup.run);
  const RunSummary summary =
      summarise(result, expectation, relative_speed_change(initial_velocities, gas.v));
  return {report.str(), summary_text(summary, setup.gas.radius), summary, result.run};
}

LiveRun::LiveRun(const LabSetup& setup)
    : setup_(setup),
      gas_(setup.seed, setup.gas),
      initial_(setup.seed, setup.gas),
      vx_before_(setup.gas.particles),
      vy_before_(setup.gas.particles),
      vz_before_(setup.gas.particles),
      in_box_(3 * static_cast<std::size_t>(setup.gas.particles)),
      after_wall_pass_(*this),
      watches_(gas_, setup.run),
      run_(gas_, setup.run, &observers_) {
  observers_.add(after_wall_pass_);
  watches_.add_to(observers_);
  keep_positions();
}

std::string LiveRun::physics_text() const {
  if (!finished() || edited_ || !uses_physics_rows(setup_.gas)) return "";
  if (setup_.gas.collisions) {
    // With collisions the command line adds the block where the gas has physics.
    if (!gas_.has_physics()) return "";
    return physics_summary_text(watches_.report(gas_, steps_total()), run_.result().run.gas_law,
                                gas_);
  }
  return physics_summary_text(watches_.report(gas_, steps_total()),
                              watches_.thermal_pressure(gas_, run_.result()), gas_);
}

long LiveRun::advance(long steps) {
  long taken = 0;
  for (; taken < steps && !finished(); ++taken) step();
  return taken;
}

// The core's measurement step, as IdealGaz::cycle takes it; the velocities
// before it and the state after its wall pass show which particles the walls
// turned.
void LiveRun::step() {
  std::copy(gas_.v.x.begin(), gas_.v.x.end(), vx_before_.begin());
  std::copy(gas_.v.y.begin(), gas_.v.y.end(), vy_before_.begin());
  std::copy(gas_.v.z.begin(), gas_.v.z.end(), vz_before_.begin());
  for (const std::string& line : run_.step()) report_ += line + "\n";
  if (finished()) observers_.run_done(steps_total(), gas_);  // as IdealGaz::cycle ends
}

void LiveRun::record_hits() {
  hits_.clear();
  const std::vector<double>* before[3] = {&vx_before_, &vy_before_, &vz_before_};
  const std::vector<double>* after[3] = {&gas_.v.x, &gas_.v.y, &gas_.v.z};
  const double extent[3] = {gas_.xmax, gas_.ymax, gas_.zmax};
  for (int i = 0; i < gas_.particle_count(); ++i) {
    for (int a = 0; a < 3; ++a) {
      const double was = (*before[a])[i], is = (*after[a])[i];
      if (!(was * is < 0)) continue;
      float at[3] = {static_cast<float>(gas_.r.x[i]), static_cast<float>(gas_.r.y[i]),
                     static_cast<float>(gas_.r.z[i])};
      at[a] = is > 0 ? 0.0f : static_cast<float>(extent[a]);  // on the wall it met
      hits_.insert(hits_.end(), {at[0], at[1], at[2], static_cast<float>(a)});
    }
  }
}

void LiveRun::keep_positions() {
  for (int i = 0; i < gas_.particle_count(); ++i) {
    in_box_[3 * i] = gas_.r.x[i];
    in_box_[3 * i + 1] = gas_.r.y[i];
    in_box_[3 * i + 2] = gas_.r.z[i];
  }
}

void LiveRun::set_wall_temperature(int wall, double kT) {
  idealgas::set_wall_temperature(gas_, wall, kT, setup_.seed);
  // The setup's row of that wall (its field of GasParameters::wall_kT).
  WallTemperatures& t = setup_.gas.wall_kT;
  double* const row[wall_count] = {&t.x_low, &t.x_high, &t.y_low, &t.y_high, &t.z_low, &t.z_high};
  *row[wall] = kT;
  edited_ = true;
}

void LiveRun::drive_piston(double speed, double end) {
  idealgas::drive_piston(gas_, steps_done(), speed, end, setup_.seed);
  setup_.gas.piston_speed = speed, setup_.gas.piston_end = end;
  edited_ = true;
}

std::string LiveRun::kinetic_theory_aside() const {
  if (const std::string why = kinetic_theory_reason(setup_.gas); !why.empty()) return why;
  if (edited_)
    return "the walls changed during the run (a temperature, the piston), which kinetic theory "
           "of the gas as drawn does not expect";
  return "";
}

double LiveRun::expected_running_wall() const {
  if (!kinetic_theory_aside().empty()) return std::nan("");
  if (run_.steps_done() == 0) return 0;
  return kinetic_expectation(initial_, run_.steps_done()).expected_wall();
}

// Kinetic theory's expectation is taken from the velocities as drawn, and the
// Coulomb kicks' effect from the change of the speeds since, as the command
// line takes them for its run.
std::optional<RunSummary> LiveRun::summary() const {
  if (run_.blocks().empty()) return std::nullopt;
  const long steps = static_cast<long>(run_.blocks().size()) * setup_.run.steps_per_block;
  RunSummary summary = summarise(run_.result(), kinetic_expectation(initial_, steps),
                                 relative_speed_change(initial_.v, gas_.v));
  if (const std::string why = kinetic_theory_aside(); !why.empty())
    set_expectation_aside(summary, why);  // as the command line sets it aside
  return summary;
}

std::vector<double> sweep_values(const SweepSpec& plan) {
  const Parameter* row = find_parameter(plan.parameter);
  return idealgas::sweep_values(plan.from, plan.to, plan.count, row != nullptr && row->whole());
}

// Both from the parameter table, as --sweep has them.
bool changes_gas_law(const std::string& parameter) {
  const Parameter* row = find_parameter(parameter);
  return row != nullptr && row->moves_gas_law;
}

LabSetup with_value(LabSetup setup, const std::string& parameter, double value) {
  const Parameter* row = find_parameter(parameter);
  if (row != nullptr && row->sweepable) row->field.set(setup, value);
  return setup;
}

std::optional<std::string> sweep_error(const LabSetup& base, const SweepSpec& plan,
                                       const std::string& spec_text) {
  for (double value : sweep_values(plan)) {
    const std::string shown = show(value);
    // The point is checked as the command line checks it: the value's text at
    // six digits, under an option that names the sweep and the point.
    FieldTexts texts;
    const LabSetup point = with_value(base, plan.parameter, value);
    texts["box-x"] = show(point.gas.xmax), texts["box-y"] = show(point.gas.ymax);
    texts["box-z"] = show(point.gas.zmax), texts["radius"] = show(point.gas.radius);
    texts[plan.parameter] = shown;
    texts["seed"] = "0";
    const std::string option = "--sweep: '" + spec_text + "' at " + plan.parameter + "=" + shown;
    const ParsedFields parsed = parse_fields(texts);
    for (const char* name : {plan.parameter.c_str(), "radius"}) {
      const auto found = parsed.errors.find(name);
      if (found == parsed.errors.end()) continue;
      const std::string& message = found->second;
      return option + message.substr(message.find(':'));
    }
  }
  return std::nullopt;
}

SweepRun run_sweep_run(const LabSetup& setup, double value) {
  IdealGaz gas(setup.seed, setup.gas);
  const KineticExpectation expectation = kinetic_expectation(gas, total_steps_of(setup.run));
  std::ostringstream discard;
  const RunResult result = gas.cycle(discard, setup.run);
  return {setup.seed, value, result.run, expectation};
}

SweepPoint sweep_point(const std::vector<SweepRun>& runs) {
  std::vector<RunOutcome> outcomes;
  for (const SweepRun& r : runs) outcomes.push_back({r.finals, r.expectation});
  return idealgas::sweep_point(runs.front().value, runs_statistics(outcomes));
}

}  // namespace idealgas::web
