/*
 * Handles a gas of two kinds of particle that share a radius but may differ in mass: it sets their
 * masses and starting temperature, follows their energies and speeds through a run, and reports
 * how each kind compares with theory. The first kind fills the indices below second_kind_from and
 * the second the rest, an order the per-kind loops rely on. SpeciesWatch records the start when
 * built, then step_done fills path frames, batch means and speed snapshots. The report functions
 * read those together with the gas and the physics ledger, so they belong after the run.
 */
#include "core/species.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/effusion.h"
#include "core/format_g.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_verdict.h"
#include "core/kinetic_theory.h"
#include "core/mixture_theory.h"

namespace idealgas {

namespace {

std::string show(double value) { return format_g(value, 2); }

// first_of and end_of bound a half-open range, so a kind without particles gives equal ends and a
// count of 0.
int first_of(const IdealGaz& gas, int kind) { return kind == 0 ? 0 : gas.second_kind_from; }
int end_of(const IdealGaz& gas, int kind) {
  return kind == 0 ? gas.second_kind_from : gas.particle_count();
}
int count_of(const IdealGaz& gas, int kind) { return end_of(gas, kind) - first_of(gas, kind); }

}  // namespace

double second_kind_mass(const GasParameters& gas) {
  // A second mass of 0 or less stands for the first kind's mass.
  return gas.second_mass > 0 ? gas.second_mass : gas.mass;
}

std::vector<double> particle_masses(const GasParameters& gas) {
  // An empty vector means one kind; otherwise there is an entry for each particle.
  if (gas.second_kind <= 0) return {};
  std::vector<double> masses(static_cast<std::size_t>(gas.particles), gas.mass);
  // The second kind takes the last places: with 10 particles and second_kind 3, indices 7 to 9.
  // second_kind must not exceed the particle count, or the fill would start before the vector.
  std::fill(masses.end() - gas.second_kind, masses.end(), second_kind_mass(gas));
  return masses;
}

// Treating the kinds apart gives each its own drift removal and its own mass in the scaling to k
// T. Over the whole gas at once, the kinds could keep opposite drifts that cancel in the total.
void remove_drift_and_rescale_each_kind(IdealGaz& gas, double kT, bool exact) {
  for (int kind = 0; kind < 2; ++kind) {
    const int first = first_of(gas, kind), n = count_of(gas, kind);
    if (n == 0) continue;
    // The kind's velocities are copied out, changed as if they were a whole gas, and copied back
    // to the same indices.
    bit part(n);
    for (int i = 0; i < n; ++i)
      part.x[i] = gas.v.x[first + i], part.y[i] = gas.v.y[first + i], part.z[i] = gas.v.z[first + i];
    // Any particle of the kind would do for the mass, since they share it; first exists because
    // empty kinds were skipped.
    remove_drift_and_rescale(part, kT, gas.mass_of(first), exact);
    for (int i = 0; i < n; ++i)
      gas.v.x[first + i] = part.x[i], gas.v.y[first + i] = part.y[i], gas.v.z[first + i] = part.z[i];
  }
}

// As kinetic_expectation (kinetic_theory.cpp) over one kind's particles, in
// absolute units: each hit of a wall of axis a is worth 2 m |v| / (6 A_a T)
// of P1, and a component crosses its free width c = (T - 1) |v| / W times.
KindPressure kind_pressure_expectation(const IdealGaz& gas, int kind, long steps) {
  const std::array<const std::vector<double>*, 3> velocity{&gas.v.x, &gas.v.y, &gas.v.z};
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  // With a single step travel is 0, so the expected pressure is 0 and the ratios returned are NaN,
  // which report_dalton turns into not applicable.
  const double T = static_cast<double>(steps), travel = T - 1;
  double expected = 0, slow = 0, squares = 0;
  CountDeviations deviations;
  for (int a = 0; a < 3; ++a) {
    // The centres move between R and L - R, so a crossing is L - 2R long, while the pressure below
    // still uses the full area of the wall.
    const double width = extent[a] - 2 * gas.R, rho = gas.R / width;
    // The area of a wall facing axis a is the product of the other two extents: for a = 2, x times
    // y.
    const double area = extent[(a + 1) % 3] * extent[(a + 2) % 3];
    for (int i = first_of(gas, kind); i < end_of(gas, kind); ++i) {
      const double speed = std::abs((*velocity[a])[static_cast<std::size_t>(i)]);
      // The 6 averages over two walls on each of three axes. For mass 1, speed 0.5, area 100 and
      // 1000 steps a hit is worth 1.667e-6; with a free width of 10 there are 49.95 crossings,
      // together 8.325e-5. The gas law's share, m v^2 / (3 V) with V = 1000, is 8.333e-5.
      const double per_hit = 2 * gas.mass_of(i) * speed / (6 * area * T);
      const double c = travel * speed / width;
      expected += per_hit * c;
      deviations.add(per_hit, c, rho);
      // Components that cross too few times are still counted in the expectation; their share only
      // decides whether the result may be judged.
      if (c < min_crossings) slow += per_hit * c;
      squares += gas.mass_of(i) * speed * speed;
    }
  }
  // The deviation and the slow part are returned relative to the expected pressure, while the last
  // figure is the kind's ideal gas pressure over the full volume, sum m v^2 / (3 V).
  return {expected, std::sqrt(deviations.mean_square()) / expected, slow / expected, squares / (3 * gas.volume())};
}

std::array<double, 2> energy_per_particle(const IdealGaz& gas) {
  std::array<double, 2> energy{};
  for (int i = 0; i < gas.particle_count(); ++i)
    energy[static_cast<std::size_t>(gas.kind_of(i))] +=
        0.5 * gas.mass_of(i) *
        (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
  // An empty kind divides its zero sum by 1 and reports 0 instead of NaN.
  for (int kind = 0; kind < 2; ++kind)
    energy[static_cast<std::size_t>(kind)] /= std::max(1, count_of(gas, kind));
  return energy;
}

std::array<std::vector<double>, 2> speeds_by_kind(const IdealGaz& gas) {
  std::array<std::vector<double>, 2> speeds;
  // Speeds are listed in index order within a kind, but the Maxwell-Boltzmann comparison uses only
  // their distribution.
  for (int i = 0; i < gas.particle_count(); ++i)
    speeds[static_cast<std::size_t>(gas.kind_of(i))].push_back(
        std::sqrt(gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]));
  return speeds;
}

double mixture_kT(const IdealGaz& gas) {
  double twice_energy = 0;
  for (int i = 0; i < gas.particle_count(); ++i)
    twice_energy += gas.mass_of(i) * (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] +
                                      gas.v.z[i] * gas.v.z[i]);
  // Twice the energy over 3 N is k T without any drift taken out. Collisions and specular walls at
  // rest keep this value, which lets the start's k T serve a whole run of that sort.
  return twice_energy / (3.0 * gas.particle_count());
}

// The first block is set aside as relaxation if there is more than one: 5 blocks of 200 steps
// leave 800 to measure. batches_ is computed from steps_ and relaxation_, so those members must be
// declared before it. It is capped at the steps left, so that no batch is without a step, and the
// vector sizes are floored at 0.
SpeciesWatch::SpeciesWatch(const IdealGaz& gas, const RunParameters& run)
    : steps_(static_cast<long>(run.blocks) * run.steps_per_block),
      relaxation_(run.blocks > 1 ? run.steps_per_block : 0),
      steps_per_block_(run.steps_per_block),
      snapshots_taken_(run.blocks > 1 && !(gas.has_physics() && gas.physics->hole)),
      batches_(static_cast<int>(std::min<long>(physics_batches, steps_ - relaxation_))),
      counts_(static_cast<std::size_t>(std::max(batches_, 0)), 0),
      start_(energy_per_particle(gas)),
      frame_steps_(std::max<long>(1, steps_ / path_frames)) {
  for (auto* series : {&sums_, &batch_means_})
    for (auto& kind : *series) kind.assign(static_cast<std::size_t>(std::max(batches_, 0)), 0.0);
  // The expectations come from the velocities at the start, so the watch must be built after the
  // initial velocities are final and before the first step.
  for (int kind = 0; kind < 2; ++kind)
    expectations_[static_cast<std::size_t>(kind)] = kind_pressure_expectation(gas, kind, steps_);
  start_speeds_ = speeds_by_kind(gas);
  start_kT_ = mixture_kT(gas);
}

// Feeds three records with different spans: the path takes in the whole run, the snapshots and the
// batch means only the steps after the relaxation.
void SpeciesWatch::step_done(long step, const IdealGaz& gas, double, double) {
  const std::array<double, 2> energy = energy_per_particle(gas);
  frame_.time += static_cast<double>(step);
  for (std::size_t kind = 0; kind < 2; ++kind) frame_.energy[kind] += energy[kind];
  // Every step of the first hundred, where a colliding mixture relaxes.
  if (++in_frame_ == (step < path_frames ? 1 : frame_steps_)) {
    const double n = static_cast<double>(in_frame_);
    path_.push_back({frame_.time / n, {frame_.energy[0] / n, frame_.energy[1] / n}});
    frame_ = {};
    in_frame_ = 0;
  }
  // The path above has already taken this step, so it still shows the relaxation that the batches
  // leave out.
  if (step < relaxation_ || batches_ <= 0) return;
  // Instants a block apart: many collision or wall times, so independent.
  if (snapshots_taken_ && (step + 1) % steps_per_block_ == 0) {
    const std::array<std::vector<double>, 2> speeds = speeds_by_kind(gas);
    for (std::size_t kind = 0; kind < 2; ++kind) snapshots_[kind].push_back(speeds[kind]);
    snapshot_kT_.push_back(mixture_kT(gas));
  }
  // Multiplying before dividing spreads the steps evenly: with 800 measured steps and 40 batches,
  // step 19 after the relaxation gives batch 0, step 20 gives batch 1 and step 799 gives batch 39.
  // The index stays below batches_ as long as step is below steps_.
  const auto b = static_cast<std::size_t>((step - relaxation_) * batches_ / (steps_ - relaxation_));
  for (std::size_t kind = 0; kind < 2; ++kind) {
    sums_[kind][b] += energy[kind];
    // The mean is renewed at every step, so it is valid even if the run stops inside a batch. The
    // count is shared by both kinds, hence the + 1 here and the single increase after the loop.
    batch_means_[kind][b] = sums_[kind][b] / static_cast<double>(counts_[b] + 1);
  }
  ++counts_[b];
}

namespace {

// Dalton without collisions: each kind's partial pressure on the walls
// against kinetic theory's for its own particles.
void report_dalton(const IdealGaz& gas, const SpeciesWatch& watch, long steps,
                   PhysicsReport& report) {
  // The ledger holds the impulse per kind and axis, which is what lets the wall pressure be split
  // between the kinds.
  const PhysicsLedger& ledger = gas.physics->ledger;
  const std::array<double, 3> area{gas.ymax * gas.zmax, gas.xmax * gas.zmax, gas.xmax * gas.ymax};
  double total = 0;
  for (int kind = 0; kind < 2; ++kind) {
    double measured = 0;
    // An axis's impulse falls on its two walls, so it is divided by twice the area and by the
    // steps; the final 3 averages the axes, the same weighting as in kind_pressure_expectation.
    for (int a = 0; a < 3; ++a)
      measured += ledger.kind_impulse[static_cast<std::size_t>(kind)][a] /
                  (2 * area[a] * static_cast<double>(steps)) / 3;
    total += measured;
    const KindPressure e = watch.expectations()[static_cast<std::size_t>(kind)];
    Check c{.key = kind == 0 ? "dalton_first_kind" : "dalton_second_kind",
            .label = std::string("partial pressure of the ") + (kind == 0 ? "first" : "second") +
                     " kind (its own N k T / V " + show(e.gas_law) +
                     ", with the free width L - 2R)",
            .measured = measured,
            .expected = e.expected,
            .error = e.relative_error * e.expected};
    // The ordinary verdict comes first and is overruled when too much of the pressure rests on
    // components that hardly reach a wall.
    c = judged(c);
    if (!(e.slow_share <= max_slow_share))
      c.judgement = {Verdict::not_applicable,
                     "components carrying more than 1% of its pressure cross their free width "
                     "less than once in the run"};
    report.checks.push_back(c);
    report.lines.push_back(format_check(c));
  }
  report.lines.push_back("  Dalton:           the partial pressures add up to the wall pressure P1, " +
                         show(total) + " (each kind an ideal gas of its own)");
}

// With collisions the kinds' mean energies per particle converge: their
// ratio over the batches after the relaxation, against 1.
void report_equipartition(const IdealGaz& gas, const SpeciesWatch& watch,
                          PhysicsReport& report) {
  // The start's energies come from the watch, since the gas now holds only the velocities of the
  // end.
  const auto start = watch.start_energy_per_particle();
  const std::array<double, 2> end = energy_per_particle(gas);
  // Without collisions the kinds exchange nothing, so both early returns print the ratios and add
  // no check; heat baths are told apart because they do change a kind's energy.
  if (!gas.has_collisions() && gas.physics->any_heat_bath()) {
    report.lines.push_back(
        "  equipartition:    without collisions the heat-bath walls, not the kinds' exchange, set "
        "each kind's energy: <E_1> / <E_2> = " + show(start[0] / start[1]) + " at the start, " +
        show(end[0] / end[1]) + " at the end");
    return;
  }
  if (!gas.has_collisions()) {
    report.lines.push_back(
        "  equipartition:    without collisions each kind keeps its own energy: <E_1> / <E_2> "
        "= " + show(start[0] / start[1]) + " at the start, " + show(end[0] / end[1]) +
        " at the end (walls only flip signs)");
    return;
  }
  // The batches begin after the relaxation block, so with several blocks the initial difference
  // between the kinds weighs less on the ratio.
  const EquipartitionMeasurement e =
      equipartition_ratio(watch.batches()[0], watch.batches()[1]);
  Check c{.key = "equipartition",
          .label = "mean kinetic energy per particle, first kind over second (from " +
                   show(start[0] / start[1]) + " at the start; the blocks after the first)",
          .measured = e.ratio,
          .expected = 1,
          .error = e.error};
  c = judged(c);
  // The hole takes the lighter kind faster, each exit carrying 2 k T: the
  // kinds cool at different rates, and the collisions only chase equality.
  if (gas.physics->hole)
    c.judgement = {Verdict::not_applicable,
                   "particles leave through the hole, the lighter kind faster, and the kinds "
                   "cool at different rates"};
  report.checks.push_back(c);
  report.lines.push_back(format_check(report.checks.back()));
}

}  // namespace

// The cases are tried in order and the first that fits decides. A result with maxwellian true and
// bath_kT 0 means that the shape is expected but no temperature is imposed;
// report_maxwell_boltzmann then uses the kind's own.
MaxwellianReference maxwellian_reference(const IdealGaz& gas, const SpeciesWatch& watch) {
  if (gas.physics->hole)
    return {0, false, "particles leave through the hole, fastest first"};
  if (gas.physics->piston) return {0, false, "the piston changes the z speeds"};
  if (gas.physics->field) return {0, false, "the field changes the z speeds with height"};
  if (watch.speed_snapshots()[0].empty())
    return {0, false, "a run of one block has no relaxation before its instants are judged"};
  // One k T common to the baths fixes the temperature as well as the shape, with or without
  // collisions, so this test comes before the one for collisions.
  if (const double kT = common_bath_kT(gas); kT > 0) return {kT, true, ""};
  // With no heat bath it is the collisions that bring the speeds to the Maxwellian shape.
  if (gas.has_collisions() && !gas.physics->any_heat_bath()) return {0, true, ""};
  return {0, false,
          "without collisions or walls that are all one heat bath, each particle keeps its speeds "
          "(walls only flip signs)"};
}

namespace {

// Each kind's speeds at the instants after the relaxation against
// Maxwell-Boltzmann at the reference k T and the kind's own mass: each
// instant's KS p-value, combined over the instants by Fisher's method.
void report_maxwell_boltzmann(const IdealGaz& gas, const SpeciesWatch& watch,
                              PhysicsReport& report) {
  const MaxwellianReference reference = maxwellian_reference(gas, watch);
  const auto& snapshots = watch.speed_snapshots();
  for (int kind = 0; kind < 2; ++kind) {
    const auto k = static_cast<std::size_t>(kind);
    const double mass = gas.mass_of(first_of(gas, kind));
    std::vector<double> p_values;
    double distance = 0;
    for (const std::vector<double>& speeds : snapshots[k]) {
      const auto n = static_cast<long>(speeds.size());
      double d = 0, p = 1;
      if (reference.bath_kT > 0) {  // the temperature and the shape
        // The variance of one velocity component is k T / m, so the kinds are held to the same
        // temperature through their own masses.
        d = ks_distance(speeds, reference.bath_kT / mass);
        p = kolmogorov_p_value(d, n);
      } else {  // the shape, at the kind's own k T at the instant
        double squares = 0;
        for (double v : speeds) squares += v * v;
        // The mean of v^2 over 3 is the same variance, estimated from the sample itself. A fitted
        // temperature makes the distance smaller, so it needs its own p-value function; the plain
        // Kolmogorov one would agree too easily.
        d = ks_distance(speeds, squares / (3.0 * static_cast<double>(n)));
        p = ks_p_value_own_temperature(d, n);
      }
      distance += d / static_cast<double>(snapshots[k].size());
      p_values.push_back(p);
    }
    // Fisher's statistic is -2 sum ln p with two degrees of freedom per instant: p-values of 0.5
    // and 0.5 give 2.77 against 4 degrees.
    const FisherCombination fisher = fisher_combination(p_values);
    const std::string which = kind == 0 ? "first" : "second";
    // The expected value is the degrees of freedom, the mean of chi-square. The error stays NaN
    // because the verdict rests on the p-value and not on a distance in sigmas.
    Check c{.key = "maxwell_boltzmann_" + which + "_kind",
            .label = "speeds of the " + which + " kind against Maxwell-Boltzmann",
            .measured = fisher.statistic,
            .expected = static_cast<double>(fisher.degrees),
            .error = std::numeric_limits<double>::quiet_NaN()};
    std::string line = "  Maxwell-Boltzmann, " + which + " kind (mass " + show(mass) + "): ";
    if (!reference.maxwellian || p_values.empty()) {
      // Clearing the figures keeps a statistic that was not judged from being read as a result;
      // the reason goes both into the check and into the printed line.
      c.measured = c.expected = std::numeric_limits<double>::quiet_NaN();
      c.judgement = {Verdict::not_applicable, reference.why_not};
      line += "not judged (" + reference.why_not + ")";
    } else {
      // Fisher's statistic is large where the speeds are not Maxwellian: its
      // upper tail as a normal deviate, which ensembles pool.
      c.z = normal_deviate_above(fisher.p_value);
      c.judgement = {fisher.p_value >= maxwell_least_p_value ? Verdict::agrees
                                                             : Verdict::disagrees,
                     ""};
      line += "KS distance " + show(distance) + " at " +
              (reference.bath_kT > 0 ? "the baths' k T " + show(reference.bath_kT)
                                     : std::string("the kind's own k T at each instant")) +
              " (mean over " + std::to_string(p_values.size()) +
              " instants a block apart); Fisher's -2 sum ln p " + show(fisher.statistic) +
              " against chi-square with " + std::to_string(fisher.degrees) +
              " degrees of freedom, p-value " + show(fisher.p_value) + ": " +
              verdict_name(c.judgement.verdict);
    }
    // A check is added for each kind whether or not it was judged, so the keys in the report stay
    // the same from run to run.
    report.checks.push_back(c);
    report.lines.push_back(line);
  }
}

}  // namespace

void report_species(const IdealGaz& gas, const SpeciesWatch& watch, long steps,
                    PhysicsReport& report) {
  const int n1 = count_of(gas, 0), n2 = count_of(gas, 1);
  report.lines.push_back("  kinds:            " + std::to_string(n1) + " of mass " +
                         show(gas.mass_of(0)) + " and " + std::to_string(n2) + " of mass " +
                         show(gas.mass_of(gas.particle_count() - 1)) + ", radius " + show(gas.R) +
                         " both");
  // Dalton's comparison assumes speeds that stay as they started, which collisions, heat baths, a
  // field and a piston all break.
  const bool free = !gas.has_collisions() && !gas.physics->any_heat_bath() &&
                    !gas.physics->field && !gas.physics->piston;
  if (free) report_dalton(gas, watch, steps, report);
  report_equipartition(gas, watch, report);
  report_maxwell_boltzmann(gas, watch, report);
}

void report_hard_sphere_mixture(const IdealGaz& gas, const SpeciesWatch& watch,
                                const HardSphereResults& hs, PhysicsReport& report) {
  // The figures start as NaN and are filled in only when the bulk series could be judged.
  Check c{.key = "hard_sphere_mixture",
          .label = "Dalton with the hard-sphere correction: the mixture's Z = P / (n k T) on the "
                   "walls' central patches against " +
                   std::string(equation_of_state_name) +
                   " at the bulk density for its N spheres in a closed box, block by block (k T = "
                   "sum m v^2 / (3 N))",
          .measured = std::numeric_limits<double>::quiet_NaN(),
          .expected = std::numeric_limits<double>::quiet_NaN(),
          .error = std::numeric_limits<double>::quiet_NaN()};
  // The first condition met supplies the reason, and a null pointer means that nothing stands in
  // the way so far.
  const char* why = nullptr;
  if (gas.physics->any_heat_bath() || gas.physics->field)
    why = "heat-bath walls or a field change the energy, which the mixture's k T takes as kept";
  else if (gas.physics->piston)
    why = "the piston does work on the gas, which the mixture's k T takes as kept";
  else if (gas.physics->hole)
    why = "particles leave through the hole with their energy, which the mixture's k T takes "
          "as kept";
  else if (!hs.has_inner_region)
    why = "the box has no middle, away from the walls' layers, to measure the bulk in";
  // The watch divides the patches' impulse by one mass's k T, m <v^2> / 3 at
  // the start; the mixture's is sum m_i v_i^2 / (3 N), kept by the collisions.
  BulkSeries series = hs.series;
  const double scale = m * hs.kT_over_m / watch.start_kT();
  // Works on a copy of the series, so the single-kind results in hs stay as they were measured.
  for (double& p : series.pressure_over_kT) p *= scale;
  // The two kinds share their diameter, so the spheres' places are those of
  // one kind: the configurations, and so the pressure over n k T, depend on
  // the total number alone, and keeping N_a and N_b fixed takes from Z what
  // keeping N = N_a + N_b fixed takes (hard_sphere_z_closed; the kinds'
  // masses enter only the kinetic part, n k T).
  const ZVerdictFigures v =
      why ? ZVerdictFigures{}
          : judge_bulk_series(series, 2 * gas.R, hs.verdict.relaxation, gas.particle_count());
  // The series is judged only if no reason was found before, so this test cannot replace an
  // earlier reason with the one about length.
  if (!why && !v.judged) why = "the run is too short for the blocks of independent length";
  if (why) {
    c.judgement = {Verdict::not_applicable, why};
  } else {
    c.measured = v.z.mean;
    c.expected = v.expected_z;
    c.error = v.difference.error;
    c = judged(c);
    // The packing can be checked only now, as the bulk density comes out of the judged series. The
    // figures remain in the check and only the verdict is withdrawn; a NaN density is withdrawn as
    // well.
    if (!(packing_fraction(v.density.mean, 2 * gas.R) <= hard_sphere_packing_limit))
      c.judgement = {Verdict::not_applicable,
                     "the bulk lies beyond the equation of state's packing limit"};
  }
  report.checks.push_back(c);
  report.lines.push_back(format_check(c));
}

}  // namespace idealgas
