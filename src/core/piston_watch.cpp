/*
 * Samples a gas step by step while a piston moves its high z wall, then writes the lines and
 * checks that compare the run with theory. The constructor takes the frame and stroke lengths from
 * the protocol, step_done gathers frame means and, with collisions, the stroke's samples, and
 * run_done keeps the final z energy and the step count. report_piston needs all of that, so it
 * comes after run_done; it sets the free adiabat beside the measurement and hands colliding gases
 * on to the isotropic one.
 */
#include "core/piston_watch.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/format_g.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_verdict.h"

namespace idealgas {

namespace {

std::string show(double value) { return format_g(value, 2); }
std::string show_precise(double value) { return format_g(value, 6); }

// Dereferences both pointers unchecked: the watch and the reports here are only for a gas that has
// physics with a piston.
const PistonProtocol& protocol_of(const IdealGaz& gas) { return *gas.physics->piston; }

}  // namespace

double kinetic_z(const IdealGaz& gas) {
  double sum = 0;
  for (double w : gas.v.z) sum += w * w;
  return 0.5 * gas.mass * sum;
}

double kinetic_xy(const IdealGaz& gas) {
  double sum = 0;
  for (int i = 0; i < gas.particle_count(); ++i) sum += gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i];
  return 0.5 * gas.mass * sum;
}

// A stroke of 1000 steps gives frames of 25; one shorter than piston_frames_per_stroke would
// divide to 0, hence the floor of 1. A piston that does not move leaves stroke_steps_ at 0, so no
// stroke samples are taken.
PistonWatch::PistonWatch(const IdealGaz& gas)
    : frame_steps_(std::max<long>(1, protocol_of(gas).stroke_steps() / piston_frames_per_stroke)),
      stroke_steps_(protocol_of(gas).moves() ? protocol_of(gas).stroke_steps() : 0) {}

void PistonWatch::step_done(long step, const IdealGaz& gas, double, double) {
  // Only the first stroke is sampled. The three vectors grow together, so one index names the same
  // step in each, as the weights in report_isotropic_adiabat need.
  if (step < stroke_steps_ && gas.has_collisions()) {
    const double z = kinetic_z(gas), whole = z + kinetic_xy(gas);
    // Equal sharing among the three axes gives 0; all the energy in z would give 2/3.
    anisotropy_.push_back(z / whole - 1.0 / 3.0);
    kinetic_.push_back(whole);
    extent_.push_back(gas.zmax);
  }
  // The cap comes after the stroke's samples, so a full path never cuts them short.
  if (static_cast<int>(path_.size()) >= most_piston_frames) return;
  const double area = gas.xmax * gas.ymax;
  sum_.time += static_cast<double>(step);
  sum_.extent += gas.zmax;
  sum_.volume += gas.volume();
  sum_.pressure += std::abs(gas.pz1) / area;
  sum_.kinetic_z += kinetic_z(gas);
  sum_.kinetic_xy += kinetic_xy(gas);
  // Steps that do not fill a last frame stay in sum_ and never reach the path.
  if (++in_frame_ < frame_steps_) return;
  const double n = static_cast<double>(in_frame_);
  path_.push_back({sum_.time / n, sum_.extent / n, sum_.volume / n, sum_.pressure / n,
                   sum_.kinetic_z / n, sum_.kinetic_xy / n});
  sum_ = {};
  in_frame_ = 0;
}

// The step count is kept so that the reports can tell whether the piston had stopped before the
// run ended.
void PistonWatch::run_done(long steps, const IdealGaz& gas) {
  kinetic_z_end_ = kinetic_z(gas);
  steps_ = steps;
}

AdiabatExpectation piston_expectation(const IdealGaz& gas) {
  // Uses the positions and velocities saved at the start, since by the time of the report the gas
  // holds those of the end.
  const Physics& p = *gas.physics;
  return free_adiabat_expectation(p.start_z, p.start_vz, gas.R, *p.piston, gas.mass);
}

namespace {

// Hard spheres: the whole kinetic energy when the piston stops against the
// hard-sphere adiabat (piston_theory.h), its error the measured hits' work.
void report_isotropic_adiabat(const IdealGaz& gas, const PistonWatch& watch,
                              PhysicsReport& report) {
  const PistonProtocol& piston = protocol_of(gas);
  const PhysicsLedger& ledger = gas.physics->ledger;
  // Only the z extent differs between the two boxes; x and y stay as they are through the stroke.
  const std::array<double, 3> start{gas.xmax, gas.ymax, piston.start},
      end{gas.xmax, gas.ymax, piston.end};
  const double factor = hard_sphere_adiabat_factor(gas.particle_count(), start, end, gas.R);
  double kinetic = 0;
  for (int i = 0; i < gas.particle_count(); ++i)
    kinetic += 0.5 * gas.mass_of(i) *
               (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
  // The z speed at the end, and the collisions a sphere has in the stroke
  // (Enskog's rate at the start: the rate only grows in a compression).
  const double kT_over_m_end = 2 * kinetic / (3 * gas.particle_count() * gas.mass);
  const double kT_over_m_start =
      2 * ledger.start_kinetic_energy / (3 * gas.particle_count() * gas.mass);
  const FreeBox box = free_box(start, gas.R);
  // The cooler of the two ends is used, so that in a compression the collision count errs on the
  // low side when held against min_stroke_collisions.
  const double rate = enskog_collision_rate(
      bulk_density(gas.particle_count(), box, 2 * gas.R), 2 * gas.R,
      std::min(kT_over_m_start, kT_over_m_end));
  // Each step's share of the impulse, 2 K / W, and what the energy it brings
  // then becomes by the end: the rest of the compression heats it as the gas.
  std::vector<double> weight;
  for (std::size_t t = 0; t < watch.stroke_kinetic().size(); ++t) {
    const double z = watch.stroke_extent()[t];
    // The free length at the step turns 2 K into the impulse per unit time; the factor runs from
    // the box at that step to the final box, so it nears 1 for the last samples.
    weight.push_back(2 * watch.stroke_kinetic()[t] / (z - 2 * gas.R) *
                     hard_sphere_adiabat_factor(gas.particle_count(), {gas.xmax, gas.ymax, z},
                                                end, gas.R));
  }
  // Successive anisotropies are correlated, and tau widens the error accordingly; treating steps
  // as independent would understate it.
  const Autocorrelation correlation = autocorrelation(watch.anisotropy());
  const double error =
      piston_work_error(piston.actual_speed(), watch.anisotropy(), weight, correlation.tau);
  // The speed ratio is taken against the root mean square z speed at the end, and rate times the
  // stroke's steps is the collisions per sphere. The run must go beyond moving_steps, not just
  // reach it.
  const IsotropicAdiabat a = judge_isotropic_adiabat(
      ledger.start_kinetic_energy, kinetic, error, factor,
      piston.actual_speed() / std::sqrt(kT_over_m_end),
      rate * static_cast<double>(piston.stroke_steps()),
      watch.steps() > piston.moving_steps(), piston.returns);
  Check c{.key = "isotropic_adiabat",
          .label = "kinetic energy when the piston stops, against the hard spheres' adiabat "
                   "(P V^(5/3) with the excess entropy)",
          .measured = kinetic,
          .expected = a.kinetic_expected,
          .error = a.error};
  c.judgement = {a.verdict, a.reason};
  report.checks.push_back(c);
  report.lines.push_back(format_check(c));
}

}  // namespace

void report_piston(const IdealGaz& gas, const PistonWatch& watch, PhysicsReport& report) {
  const PistonProtocol& piston = protocol_of(gas);
  const AdiabatExpectation e = piston_expectation(gas);
  // The ledger books the piston's work as the heat of its wall, axis 2 on the high side.
  const double work = gas.physics->ledger.heat[wall_of(2, 1)];
  report.lines.push_back(
      "  piston:           the z-high wall from " + show_precise(piston.start) + " to " +
      show_precise(piston.end) + (piston.returns ? " and back" : "") + " at speed " +
      show(piston.actual_speed()) + " (" + std::to_string(piston.stroke_steps()) +
      (piston.stroke_steps() == 1 ? " step" : " steps") + " a stroke); work done on the gas " +
      show(work));
  // The isotropic adiabat's K is (3/2) N k T: the z share of it goes the same way.
  const double cross_section = (gas.xmax - 2 * gas.R) * (gas.ymax - 2 * gas.R);
  // The cross section cancels in the ratio, leaving the free lengths: halving W multiplies K_z by
  // 2^(2/3) = 1.59 with collisions, against 4 on the free adiabat.
  const double free_volume = cross_section * e.free_length_start;
  const double end_free_volume = cross_section * e.free_length_end;
  report.lines.push_back(
      "  adiabats:         z energy K_z " + show(e.kinetic_z_start) + " at the start; at the end " +
      show(watch.kinetic_z_end()) + " measured, the free adiabat K_z W^2 constant " +
      show(e.kinetic_z_naive) + " from the start's K_z, " + show(e.kinetic_z_expected) +
      " from each particle's invariant v_z W; with collisions (P V^(5/3) constant) " +
      show(e.kinetic_z_start * isotropic_adiabat_factor(free_volume, end_free_volume)));
  const AdiabatJudgement j =
      judge_free_adiabat(e, watch.kinetic_z_end(), watch.steps() > piston.moving_steps());
  Check c{.key = piston.returns ? "piston_cycle" : "free_adiabat",
          .label = piston.returns
                       ? "z energy after the cycle against each particle's invariant"
                       : "z energy when the piston stops, against the free adiabat (each "
                         "particle's v_z W, the end phases' error)",
          .measured = watch.kinetic_z_end(),
          .expected = e.kinetic_z_expected,
          .error = e.relative_error * e.kinetic_z_expected};
  // The verdict is settled first and then replaced below where the free adiabat does not apply;
  // collisions come last, so their reason wins over gravity or heat baths.
  c.judgement = {j.verdict, j.reason};
  // Each particle's v_z W is kept only between specular walls in free flight.
  if (gas.physics->field || gas.physics->any_heat_bath())
    c.judgement = {Verdict::not_applicable,
                   "gravity or heat-bath walls change the z speeds between the piston's hits, "
                   "which the free adiabat takes as kept: the energy balance judges this run"};
  if (gas.has_collisions()) {
    c.judgement = {Verdict::not_applicable,
                   "collisions share the z energy with x and y: the isotropic adiabat judges "
                   "the run"};
    // The free check is still recorded for a colliding gas, but its line is left out and the
    // isotropic adiabat's line is printed instead.
    report.checks.push_back(c);
    report_isotropic_adiabat(gas, watch, report);
  } else {
    report.checks.push_back(c);
    report.lines.push_back(format_check(c));
  }
  // The error is relative to the expected energy, so it is rescaled to the start's energy, the
  // unit of the excess.
  if (piston.returns)
    report.lines.push_back("  cycle's excess:   K_z end / K_z start - 1 = " +
                           show(watch.kinetic_z_end() / e.kinetic_z_start - 1) + " +- " +
                           show(e.relative_error * e.kinetic_z_expected / e.kinetic_z_start) +
                           " (the phases' error): the gas comes back warmer than it started");
}

}  // namespace idealgas
