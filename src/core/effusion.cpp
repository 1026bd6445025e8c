/*
 * Predicts how many particles should leave the box through a hole in one wall and sets that
 * against the number that did. The watch fixes its rates and starting counts from the gas as
 * placed. At each step it then adds the ledger's new exits, the exits expected and the
 * particle-steps inside, pairing each step's exits with the count and rate stored at the step
 * before. The report turns those sums into one check per kind and, for two kinds in a Maxwellian
 * gas, a check of the ratio of their rates.
 */
#include "core/effusion.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/format_g.h"
#include "core/hard_sphere_theory.h"
#include "core/mixture_theory.h"

namespace idealgas {

namespace {

std::string show(double value) { return format_g(value, 2); }

// The volume open to centres, which stay R away from each wall: a box of 10 by 10 by 10 with R =
// 0.5 gives 9 * 9 * 9 = 729.
double free_volume(const IdealGaz& gas) {
  return (gas.xmax - 2 * gas.R) * (gas.ymax - 2 * gas.R) * (gas.zmax - 2 * gas.R);
}

// The shorter side of a wall's free patch (its contact plane less R at each edge).
double hole_wall_free_side_of(const IdealGaz& gas, int wall) {
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  // Walls are numbered two to an axis, so wall 3 gives axis 1, and the modulo picks the extents of
  // axes 2 and 0, the two that span that wall.
  const int axis = wall / 2;
  return std::min(extent[(axis + 1) % 3], extent[(axis + 2) % 3]) - 2 * gas.R;
}

// The hole is a square given by half its side: half_side = 2 gives a side of 4 and an area of 16.
double hole_area(const IdealGaz& gas) {
  const double side = 2 * gas.physics->hole->half_side;
  return side * side;
}

}  // namespace

// The temperatures are compared exactly, without a tolerance, so baths that differ by rounding
// count as different. The negated test also turns away a wall whose k T is zero or NaN. A result
// of 0 doubles as "no common bath", which the watch tests with kT_ > 0.
double common_bath_kT(const IdealGaz& gas) {
  if (!gas.has_physics() || gas.physics->field) return 0;
  const double kT = gas.physics->walls[0]->bath_kT();
  for (const auto& wall : gas.physics->walls)
    if (!(wall->bath_kT() > 0) || wall->bath_kT() != kT) return 0;
  return kT;
}

// The kind serves directly as an index, so kind_of must give 0 or 1. With a single kind, the
// second count stays 0.
std::array<int, 2> inside_by_kind(const IdealGaz& gas) {
  std::array<int, 2> count{};
  for (int i = 0; i < gas.particle_count(); ++i)
    if (gas.is_inside(i)) ++count[static_cast<std::size_t>(gas.kind_of(i))];
  return count;
}

// Needs a gas whose physics has a hole, since hole_area reads it without a test. With several
// blocks, the first block is the relaxation and its exits are not counted. Frames are spaced to
// give about 200 over the run: 10 blocks of 1,000 steps make one every 50, and a run under 400
// steps makes one every step.
EffusionWatch::EffusionWatch(const IdealGaz& gas, const RunParameters& run)
    : relaxation_(run.blocks > 1 ? run.steps_per_block : 0),
      frame_steps_(std::max<long>(1, static_cast<long>(run.blocks) * run.steps_per_block / 200)),
      kT_(common_bath_kT(gas)),
      collisional_(gas.has_collisions() && !gas.physics->any_heat_bath() && !gas.physics->field),
      spheres_(gas.has_collisions()),
      start_counts_(inside_by_kind(gas)) {
  for (int kind = 0; kind < 2; ++kind) {
    // The first particle stands for the first kind and the last for the second, which relies on
    // the particles being ordered by kind. With one kind both have the same mass, and the second
    // rate is multiplied by a count of 0.
    const int i = kind == 0 ? 0 : gas.particle_count() - 1;
    rate_[static_cast<std::size_t>(kind)] =
        kT_ > 0 ? effusion_rate_per_particle(kT_ / gas.mass_of(i), hole_area(gas), free_volume(gas))
                : 0;
  }
  // The first wall pass sees the particles as placed: one past the hole's
  // plane and heading out leaves before anything moves (a start in the
  // contact zone), which no rate predicts.
  if (relaxation_ == 0) relaxation_ = 1;
  // Replaces the rates from the loop above, which lack the factor for the density at contact. kT_
  // must be set by now, because the function reads it.
  if (spheres_) rate_ = rates_at_present_kT(gas);
}

// Each kind's rate per particle at the baths' k T, or at the k T of its
// particles inside, from their kinetic energy (3/2) N k T. Hard spheres
// cross the hole's plane at the density of contact with the wall, the bulk
// density times Z (the wall's pressure is n_contact k T), not at N / V_free.
std::array<double, 2> EffusionWatch::rates_at_present_kT(const IdealGaz& gas) const {
  std::array<double, 2> energy{}, count{}, rate{};
  for (int i = 0; i < gas.particle_count(); ++i) {
    if (!gas.is_inside(i)) continue;
    const auto kind = static_cast<std::size_t>(gas.kind_of(i));
    // Summed per kind, so that without a common bath each kind gets its own k T: 10 particles with
    // a kinetic energy of 30 give 2 * 30 / (3 * 10) = 2.
    energy[kind] += 0.5 * gas.mass_of(i) *
                    (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
    count[kind] += 1;
  }
  const double inside = count[0] + count[1], diameter = 2 * gas.R;
  const double bulk = bulk_density(inside, free_box({gas.xmax, gas.ymax, gas.zmax}, gas.R), diameter);
  // The rate per particle below assumes a density of N / V_free. Multiplying the contact density
  // by V_free / N makes it a plain factor on that rate. An empty box gives 0 rather than a
  // division by zero.
  const double contact = inside > 0 ? bulk * hard_sphere_z(packing_fraction(bulk, diameter)) *
                                          free_volume(gas) / inside
                                    : 0;
  for (int kind = 0; kind < 2; ++kind) {
    const auto k = static_cast<std::size_t>(kind);
    const double mass = gas.mass_of(kind == 0 ? 0 : gas.particle_count() - 1);
    // For a kind with nobody left inside and no common bath this is 0 / 0. The test on count[k]
    // below keeps that NaN out of the result.
    const double kT = kT_ > 0 ? kT_ : 2 * energy[k] / (3 * count[k]);
    rate[k] = count[k] > 0
                  ? contact * effusion_rate_per_particle(kT / mass, hole_area(gas), free_volume(gas))
                  : 0;
  }
  return rate;
}

// The order matters: the sums use the count and rate left by the previous step, and only then are
// both replaced with this step's. The two unnamed arguments are not needed here.
void EffusionWatch::step_done(long step, const IdealGaz& gas, double, double) {
  const std::array<int, 2> inside = inside_by_kind(gas);
  for (std::size_t kind = 0; kind < 2; ++kind) {
    // The ledger's exits are running totals, so a step's own exits are the difference from the
    // last total seen.
    const long total = gas.physics->ledger.exits[kind];
    // Exits in this step's wall pass happened in the drift since the last
    // step, at the rate of the particles inside then.
    if (step >= relaxation_) {
      exits_[kind] += total - last_exits_[kind];
      expected_[kind] += pending_inside_[kind] * rate_[kind];
      exposure_[kind] += pending_inside_[kind];
    }
    // Updated during the relaxation too, or the first counted step would take in all the exits
    // before it. If the total is 7 at the last uncounted step and 9 at the next, 2 are added.
    last_exits_[kind] = total;
    pending_inside_[kind] = inside[kind];
  }
  if (spheres_) rate_ = rates_at_present_kT(gas);  // for the next step's exits
  if (step % frame_steps_ == 0)
    path_.push_back({static_cast<double>(step),
                     {static_cast<double>(inside[0]), static_cast<double>(inside[1])}});
}

// Call it when the run has ended: the final counts are read from the gas as it stands, while the
// starting ones come from the watch.
void report_effusion(const IdealGaz& gas, const EffusionWatch& watch, PhysicsReport& report) {
  const auto& hole = *gas.physics->hole;
  const std::array<int, 2> end = inside_by_kind(gas), start = watch.start_counts();
  const bool two_kinds = !gas.masses.empty();
  report.lines.push_back("  hole:             area " + show(hole_area(gas)) + " at the centre of " +
                         wall_names[static_cast<std::size_t>(hole.wall)] + "; " +
                         std::to_string(gas.particle_count() - gas.inside_count()) + " of " +
                         std::to_string(gas.particle_count()) +
                         " particles left, the gas-law lines count the " +
                         std::to_string(gas.inside_count()) + " still inside");
  const bool maxwellian = watch.maxwellian();
  const double side = hole_wall_free_side_of(gas, hole.wall);
  // The limit is on areas: in a free patch whose shorter side is 50 it is 0.01 * 2500 = 25, so a
  // hole of side 5 is still small and one of side 6 is not.
  const bool small = hole_area(gas) <= max_hole_share * side * side;
  if (maxwellian)
    report.lines.push_back(
        "  effusion rate:    a <v> / (4 V_free) = " + show(watch.rate_per_particle()[0]) +
        " per particle per unit time" +
        (two_kinds ? " (first kind), " + show(watch.rate_per_particle()[1]) + " (second)" : "") +
        (watch.collisional()
             ? " at the end, at the spheres' k T, which falls as the faster leave (collisions "
               "keep them Maxwellian): the expectation takes each step's"
             : " at the baths' k T " + show(watch.kT()) + ": N(t) = N0 exp(-t a <v> / (4 V_free))"));
  for (int kind = 0; kind < (two_kinds ? 2 : 1); ++kind) {
    const auto k = static_cast<std::size_t>(kind);
    EffusionJudgement j = judge_exits(watch.exits()[k], watch.expected()[k], maxwellian);
    // Takes back only the verdict and keeps the figures. A check that was already not applicable
    // keeps its own, earlier reason.
    if (j.verdict != Verdict::not_applicable && !small)
      j = {j.expected, j.exits, j.sigmas, Verdict::not_applicable,
           "the hole is more than 1% of its wall's free area: the walls near it receive, and "
           "send back, fewer particles than n <v> a / 4 takes"};
    // The error is that of a Poisson count, the square root of the expected number: 400 expected
    // exits carry an error of 20.
    Check c{.key = two_kinds ? (kind == 0 ? "effusion_first_kind" : "effusion_second_kind")
                             : "effusion",
            .label = std::string("particles") + (two_kinds ? (kind == 0 ? " of the first kind" : " of the second kind") : "") +
                     " leaving through the hole after the relaxation (" + std::to_string(start[k]) +
                     " to " + std::to_string(end[k]) + " inside), against n <v> a / 4 summed over the steps",
            .measured = static_cast<double>(watch.exits()[k]),
            .expected = watch.expected()[k],
            .error = std::sqrt(watch.expected()[k])};
    c.judgement = {j.verdict, j.reason};
    // Without a Maxwellian gas the expected count has no meaningful error. recorded_checks still
    // keeps such a check among the experiments' own, since there it asks only for finite measured
    // and expected values.
    if (!maxwellian) c.error = NAN;
    report.checks.push_back(c);
    report.lines.push_back(format_check(c));
  }
  // Dividing by particle-steps allows for the kinds' different and changing numbers. With 200
  // exits in 100,000 particle-steps against 100 in 100,000 the ratio is 2, as expected for m2 = 4
  // m1.
  if (two_kinds && maxwellian) {
    const RateRatio measured = exit_rate_ratio(watch.exits()[0], watch.exposure()[0],
                                               watch.exits()[1], watch.exposure()[1]);
    Check c{.key = "graham",
            .label = "Graham: the kinds' exit rates per particle, first over second, against "
                     "sqrt(m2 / m1)",
            .measured = measured.ratio,
            .expected = graham_ratio(gas.mass_of(0), gas.mass_of(gas.particle_count() - 1)),
            .error = measured.error};
    c = judged(c);
    if (!small)
      c.judgement = {Verdict::not_applicable, "the hole is more than 1% of its wall's free area"};
    // Tested last, so where the hole is also too large, this is the reason that stands.
    if (watch.expected()[0] < min_expected_exits || watch.expected()[1] < min_expected_exits)
      c.judgement = {Verdict::not_applicable,
                     "fewer than 20 exits expected of a kind: the ratio's error is not yet normal"};
    report.checks.push_back(c);
    report.lines.push_back(format_check(c));
  }
}

}  // namespace idealgas
