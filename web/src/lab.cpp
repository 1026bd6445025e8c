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
  if (pumped_) {
    Pumped& p = *pumped_;
    p.wall += (gas_.step_wall_pressure() - p.wall) / static_cast<double>(++p.steps);
    p.gas_law += (gas_.step_gas_law_pressure() - p.gas_law) / static_cast<double>(p.steps);
    // Lost for good once anything but the walls' reflections changed the speeds.
    p.theory_lost = p.theory_lost || !pump_theory_applies();
    if (p.theory_lost) {
      p.expectation.reset();
    } else {
      p.expectation = kinetic_expectation(gas_, p.steps);
      p.expectation->wall_per_speed += earlier_hits_share(p) / p.expectation->speed_scale;
      p.speed_change = relative_speed_change(at_pump_, gas_.v);
    }
  }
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

double kinetic_energy_inside(const IdealGaz& gas) {
  double energy = 0;
  for (int i = 0; i < gas.particle_count(); ++i)
    if (gas.is_inside(i))
      energy += 0.5 * gas.mass_of(i) *
                (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
  return energy;
}

namespace {

// 2/3 of the kinetic energy per particle inside.
double kT_of(const IdealGaz& gas) {
  return gas.inside_count() > 0 ? 2 * kinetic_energy_inside(gas) / (3 * gas.inside_count()) : NAN;
}

}  // namespace

void LiveRun::pump(int kind, int count, double kT) {
  const double mass = kind == 0 || setup_.gas.second_mass == 0 ? setup_.gas.mass : setup_.gas.second_mass;
  Pumped p;
  p.at = steps_done(), p.before = gas_.inside_count(), p.added = count, p.kind = kind;
  p.first = kind == 0 ? gas_.second_kind_from : gas_.particle_count();
  p.kT_before = kT_of(gas_), p.kT_pumped = kT;
  idealgas::pump_particles(gas_, kind, count, kT, mass, setup_.seed, steps_done());
  const double n = gas_.inside_count();
  p.kT_mixture = (p.before * p.kT_before + count * kT) / n;
  p.kT_mixture_spread = kT * std::sqrt(2.0 * count / 3) / n;
  pumped_ = p;
  at_pump_ = gas_.v;
  const std::size_t all = static_cast<std::size_t>(gas_.particle_count());
  for (auto* before : {&vx_before_, &vy_before_, &vz_before_}) before->resize(all);
  in_box_.resize(3 * all);
  keep_positions();
  setup_.gas.particles = gas_.particle_count();
  if (kind == 1) setup_.gas.second_kind += count, setup_.gas.second_mass = mass;
  // The piston in motion goes on as it was, its adiabat from the gas as it now is.
  if (gas_.has_physics() && gas_.physics->piston) {
    const PistonProtocol& piston = *gas_.physics->piston;
    if (piston.velocity_before(steps_done() + 1) != 0)
      idealgas::drive_piston(gas_, steps_done(), piston.speed, piston.end, setup_.seed);
  }
  edited_ = true;
}

// Kinetic theory of a closed box with specular walls, one mass and no field
// describes the gas after a pump as it describes the gas as drawn: the speeds
// are its constants, and the pumped centres are drawn over the box as the
// first ones were.
bool LiveRun::pump_theory_applies() const {
  if (gas_.has_collisions() || !gas_.masses.empty()) return false;
  if (!gas_.has_physics()) return true;
  const Physics& p = *gas_.physics;
  if (p.field || p.hole || p.any_heat_bath()) return false;
  // A piston that moved in the step just taken changed the box and the z speeds.
  return !p.piston || p.piston->velocity_before(steps_done()) == 0;
}

// Kinetic theory counts T - 1 steps of motion in T wall passes: the first
// pass sees centres drawn within the box, which the pumped ones are. The
// particles already there come to the first pass after the pump from an
// advance, whose wall crossings it turns: theirs are T steps of motion, one
// more |v_a| / W_a hits a component, each worth 2 m |v_a| / (6 A_a T) of P1.
double LiveRun::earlier_hits_share(const Pumped& p) const {
  const double T = static_cast<double>(p.steps);
  const std::vector<double>* velocity[3] = {&gas_.v.x, &gas_.v.y, &gas_.v.z};
  const double extent[3] = {gas_.xmax, gas_.ymax, gas_.zmax};
  double share = 0;
  for (int a = 0; a < 3; ++a) {
    const double area = extent[(a + 1) % 3] * extent[(a + 2) % 3];
    const double width = extent[a] - 2 * gas_.R;
    double squares = 0;
    for (int i = 0; i < gas_.particle_count(); ++i) {
      if (i >= p.first && i < p.first + p.added) continue;
      squares += (*velocity[a])[i] * (*velocity[a])[i];
    }
    share += 2 * gas_.mass * squares / (6 * area * width * T);
  }
  return share;
}

Judgement LiveRun::Pumped::judgement() const {
  if (!expectation) return {Verdict::not_applicable, "kinetic theory of a closed box of specular walls "
                                                     "with one mass does not describe this gas"};
  const double relative = expectation->relative_difference(wall);
  return judge(*expectation, speed_change, relative, expectation->wall_relative);
}

std::string LiveRun::kinetic_theory_aside() const {
  if (const std::string why = kinetic_theory_reason(setup_.gas); !why.empty()) return why;
  if (edited_)
    return "the gas changed during the run (a wall's temperature, the piston, the pump), which "
           "kinetic theory of the gas as drawn does not expect";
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
