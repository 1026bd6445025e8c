#include "core/ideal_gaz.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "core/hard_sphere_watch.h"
#include "core/parameters.h"
#include "core/species.h"
#include "core/sphere_placement.h"
#include "core/walls.h"

namespace idealgas {

namespace {

// The top 15 bits of one 32-bit output: uniform over 0 ... 32767 and the same
// sequence on every platform (unlike rand() or uniform_int_distribution).
int draw(std::mt19937& gen) { return static_cast<int>(gen() >> 17); }

double scaled_draw(std::mt19937& gen, double scale) { return scale * draw(gen) / draw_max; }

// Particle i's velocity: uniform components over [0, speed], or, at a
// temperature, Maxwell-Boltzmann's (physics.h).
void draw_velocity(IdealGaz& gas, int i, std::mt19937& gen, NormalDraws& normals,
                   const GasParameters& params) {
  if (params.temperature > 0) {
    const double spread = std::sqrt(params.temperature / gas.mass_of(i));
    gas.v.x[i] = spread * normals.next();
    gas.v.y[i] = spread * normals.next();
    gas.v.z[i] = spread * normals.next();
    return;
  }
  gas.v.x[i] = scaled_draw(gen, params.speed);
  gas.v.y[i] = scaled_draw(gen, params.speed);
  gas.v.z[i] = scaled_draw(gen, params.speed);
}

// Hard spheres: positions first (drawn until they fit), then the velocities
// from the same draws as without collisions.
void start_hard_spheres(IdealGaz& gas, std::mt19937& gen, const GasParameters& params) {
  const std::array extent{gas.xmax, gas.ymax, gas.zmax};
  // Placed first: the placement's grid is gone before the flight's arrays exist.
  place_without_overlap(gen, gas.r, extent, gas.R);
  // A piston's plane moves within the flight: the grid covers the farthest it goes.
  const bool piston = params.piston_speed > 0;
  std::array flight_extent = extent;
  if (piston) flight_extent[2] = std::max(extent[2], params.piston_end);
  gas.hard_spheres.emplace(gas.particle_count(), flight_extent, gas.R, params.mass,
                           piston ? PartnerSearch::cell_grid : PartnerSearch::automatic);
  if (!gas.masses.empty()) gas.hard_spheres->set_masses(gas.masses);
  gas.hard_spheres->set_inner_margin(inner_margin_diameters(gas) * 2 * gas.R);
  // The collisions' virial by the distance from the walls, in the profile's
  // bins: the pressure in the bulk window, beside the walls' (hard_sphere_watch.h).
  if (gas.R > 0)
    gas.hard_spheres->tally_virial_by_distance(profile_bin_diameters * 2 * gas.R,
                                               profile_bins(extent, gas.R));
  NormalDraws normals(gen);
  for (int i = 0; i < gas.particle_count(); ++i) draw_velocity(gas, i, gen, normals, params);
}

// The walls need room between their contact planes on every axis.
const GasParameters& checked(const GasParameters& p) {
  bool walls_valid = true;
  for (double kT : wall_temperatures(p)) walls_valid = walls_valid && kT >= 0 && std::isfinite(kT);
  const bool valid = p.particles >= 1 && p.radius >= 0 && p.speed >= 0 && p.charge >= 0 &&
                     std::isfinite(p.charge) && leaves_room(p) && std::isfinite(p.xmax) &&
                     std::isfinite(p.ymax) && std::isfinite(p.zmax) && std::isfinite(p.speed) &&
                     p.mass > 0 && std::isfinite(p.mass) && p.temperature >= 0 &&
                     std::isfinite(p.temperature) && p.gravity >= 0 && std::isfinite(p.gravity) &&
                     walls_valid;
  if (!valid) throw std::invalid_argument("the gas's parameters leave no room or are not finite");
  if (!(p.second_kind >= 0 && p.second_kind <= p.particles && p.second_mass >= 0 &&
        std::isfinite(p.second_mass)))
    throw std::invalid_argument("the second kind's count or mass is out of range");
  if (p.piston_speed > 0 && !piston_leaves_room(p))
    throw std::invalid_argument("the piston's end leaves no room between the z contact planes");
  if (p.hole_area > 0 && !hole_fits(p))
    throw std::invalid_argument("the hole does not fit in its wall's free area");
  if (p.hole_area > 0 && p.piston_speed > 0)
    throw std::invalid_argument("a hole does not take the piston yet");
  // The hard spheres' theory is written for the standard mass.
  if (p.collisions && p.mass != m)
    throw std::invalid_argument("hard spheres do not take a mass of their own yet");
  return p;
}

}  // namespace

namespace {

// At charge 0 the team still runs the per-particle passes, but no kernel ever
// runs: none is chosen (timing the candidates for nothing), the portable one
// standing in.
PairSweepOptions sweep_without_kernel_choice_at_no_charge(const GasParameters& params,
                                                          PairSweepOptions sweep) {
  if (params.charge == 0 && !sweep.kernel) sweep.kernel = PairKernel::portable;
  return sweep;
}

}  // namespace

IdealGaz::IdealGaz(std::uint32_t seed, const GasParameters& params, const PairSweepOptions& sweep)
    : F1x(checked(params).particles),
      F1y(params.particles),
      F1z(params.particles),
      xmax(params.xmax),
      ymax(params.ymax),
      zmax(params.zmax),
      R(params.radius),
      mass(params.mass),
      second_kind_from(params.particles - params.second_kind),
      r(params.particles),
      v(params.particles),
      coupling_(h * params.charge * params.charge),
      pair_force_(params.charge != 0),
      sweep_options_(sweep_without_kernel_choice_at_no_charge(params, sweep)),
      pair_forces(std::in_place, params.particles, sweep_options_),
      wall_impulses(params.particles),
      kinetic_energies(params.particles) {
  masses = particle_masses(params);
  std::mt19937 gen(seed);
  if (params.collisions) {
    start_hard_spheres(*this, gen, params);
  } else {
    // Placement ignores the radius: a particle may start within R of a wall,
    // on it, or on top of another one. Uniform components start non-negative.
    NormalDraws normals(gen);
    for (int i = 0; i < particle_count(); ++i) {
      r.x[i] = scaled_draw(gen, xmax);
      r.y[i] = scaled_draw(gen, ymax);
      r.z[i] = scaled_draw(gen, zmax);
      draw_velocity(*this, i, gen, normals, params);
    }
  }
  const bool exact = params.temperature_start == static_cast<int>(TemperatureStart::exact);
  if (params.temperature > 0 && masses.empty())
    remove_drift_and_rescale(v, params.temperature, params.mass, exact);
  if (params.temperature > 0 && !masses.empty())
    remove_drift_and_rescale_each_kind(*this, params.temperature, exact);
  if (needs_physics(params)) {
    physics = std::make_unique<Physics>(make_physics(params, seed));
    start_ledger();
  }
}

void IdealGaz::fly_hard_spheres(SphereWallRule* wall_rule) {
  last_impulses = {};
  last_flight = hard_spheres->fly(r, v, 1, last_impulses, wall_rule);
  for (const Wall& wall : walls)
    this->*wall.tally +=
        last_impulses.total[2 * static_cast<int>(wall.axis) + static_cast<int>(wall.side)];
}

void IdealGaz::changeforce() {
  if (pair_force_) pair_forces->compute({r.x, r.y, r.z}, coupling_, {F1x, F1y, F1z});
}

namespace {

// One axis of the gas as the wall pass sees it.
struct AxisView {
  std::vector<double> bit::*component;
  double IdealGaz::*extent;
  int low_wall, high_wall;  // rows of `walls`
};

constexpr std::array<AxisView, 3> axes{{
    {&bit::x, &IdealGaz::xmax, wall_index(Axis::x, Side::low), wall_index(Axis::x, Side::high)},
    {&bit::y, &IdealGaz::ymax, wall_index(Axis::y, Side::low), wall_index(Axis::y, Side::high)},
    {&bit::z, &IdealGaz::zmax, wall_index(Axis::z, Side::low), wall_index(Axis::z, Side::high)},
}};
static_assert(std::all_of(axes.begin(), axes.end(),
                          [](const AxisView& a) { return a.low_wall >= 0 && a.high_wall >= 0; }),
              "every axis has a low and a high wall in the table");

}  // namespace

void IdealGaz::changespeedwall() {
  pair_forces->for_each_slice(
      [this](std::size_t begin, std::size_t end) { wall_pass_over(begin, end); });
  add_up_wall_tallies(0, kinetic_energies.size());
}

// The sweep, then each slice's wall pass as soon as its forces are summed:
// the team takes both in one hand-over. The wall pass touches only its own
// slice's positions, which no one reads once the rows are summed.
void IdealGaz::forces_and_wall_pass() {
  auto wall_pass = [this](std::size_t begin, std::size_t end) { wall_pass_over(begin, end); };
  if (pair_force_)
    pair_forces->compute_then({r.x, r.y, r.z}, coupling_, {F1x, F1y, F1z}, wall_pass);
  else
    pair_forces->for_each_slice(wall_pass);
  add_up_wall_tallies(0, kinetic_energies.size());
}

// Particles [begin, end) on their own, each axis in turn.
void IdealGaz::wall_pass_over(std::size_t begin, std::size_t end) {
  // The walls' kernel is AVX2 wherever the pair sweep's AVX2 kernels can run.
  static const PairKernel wall_kernel =
      kernel_available(PairKernel::avx2) ? PairKernel::avx2 : PairKernel::portable;
  for (const AxisView& axis : axes) {
    const double lo = R, hi = this->*axis.extent - R;
    reflect_axis(wall_kernel, (r.*axis.component).data() + begin,
                 (v.*axis.component).data() + begin,
                 wall_impulses.per_wall[axis.low_wall].data() + begin,
                 wall_impulses.per_wall[axis.high_wall].data() + begin,
                 static_cast<int>(end - begin), lo, hi);
  }
}

// Each reflection delivers 2 m |v| to its wall; the tally adds 2 m times the
// new velocity component, so the low walls' tallies grow positive and the high
// walls' negative, and the run counts them by magnitude. Each tally sums its
// particles in index order, whatever the threads; a particle that hit nothing
// adds an exact zero. With `and_kinetic_energy` the kinetic energy is summed
// in the same pass, in particle order too: seven independent chains of
// additions (each add waits only on its own sum's previous one), so the
// energy costs nothing beside the walls. Adds the particles [begin, end),
// after those before them.
void IdealGaz::add_up_wall_tallies(std::size_t begin, std::size_t end, bool and_kinetic_energy) {
  const double* impulse[walls.size()];
  double tally[walls.size()];
  for (std::size_t w = 0; w < walls.size(); ++w) {
    impulse[w] = wall_impulses.per_wall[w].data();
    tally[w] = this->*walls[w].tally;
  }
  const double* energy = kinetic_energies.data();
  double sum =
      Ek;  // in a register: a store to Ek could change an energy, for all the compiler knows
  if (and_kinetic_energy) {
    for (std::size_t i = begin; i < end; ++i) {
      for (std::size_t w = 0; w < walls.size(); ++w) tally[w] += impulse[w][i];
      sum += energy[i];
    }
    Ek = sum;
  } else {
    for (std::size_t i = begin; i < end; ++i)
      for (std::size_t w = 0; w < walls.size(); ++w) tally[w] += impulse[w][i];
  }
  for (std::size_t w = 0; w < walls.size(); ++w) this->*walls[w].tally = tally[w];
}

void IdealGaz::add_up_kinetic_energy() {
  double sum = Ek;  // in a register, as above
  for (double energy : kinetic_energies) sum += energy;
  Ek = sum;
}

void IdealGaz::zero_step_tallies() {
  px1 = px2 = py1 = py2 = pz1 = pz2 = 0;
  Ek = 0;
}

namespace {

// Element-wise passes over one coordinate, free of aliasing so they vectorise;
// each element is rounded exactly as in a single fused loop. The same source is
// compiled twice, for AVX2 and for any x86-64 (or other) CPU, and chosen at run
// time like the pair sweep's kernels.
// F / m as F times 1 / m (100, exactly rounded): a multiplication, where a
// division would cost more than the rest of the advance. The two differ at
// most in the last bit of a kick some 1e-36, far below a velocity's last bit.
constexpr double inverse_mass = 1 / m;

void drift_portable(double* __restrict position, const double* __restrict velocity, int n) {
  for (int i = 0; i < n; ++i) position[i] += velocity[i];
}
void kick_portable(double* __restrict velocity, const double* __restrict force, int n) {
  for (int i = 0; i < n; ++i) velocity[i] += force[i] * inverse_mass;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void drift_avx2(double* __restrict position,
                                        const double* __restrict velocity, int n) {
  for (int i = 0; i < n; ++i) position[i] += velocity[i];
}
[[gnu::target("avx2")]] void kick_avx2(double* __restrict velocity, const double* __restrict force,
                                       int n) {
  for (int i = 0; i < n; ++i) velocity[i] += force[i] * inverse_mass;
}
#endif

using ElementPass = void (*)(double* __restrict, const double* __restrict, int);

struct AdvancePasses {
  ElementPass drift, kick;
};

AdvancePasses advance_passes() {
#if defined(__x86_64__)
  if (kernel_available(PairKernel::avx2)) return {drift_avx2, kick_avx2};
#endif
  return {drift_portable, kick_portable};
}

}  // namespace

// Symplectic Euler with a step of one time unit: drift with the velocities the
// wall pass left, then kick with this step's forces. The kinetic energy is
// summed after the kick, in particle order whatever the threads: the pair
// forces' threads share the particles out, and the energies are added up
// afterwards.
void IdealGaz::Verle() {
  // Hard spheres fly as one event-driven system, on this thread; free particles
  // drift each on its own, in the team's slices.
  const bool drift_freely = !has_collisions();
  if (!drift_freely) fly_hard_spheres();
  pair_forces->for_each_slice([this, drift_freely](std::size_t begin, std::size_t end) {
    advance_over(begin, end, drift_freely);
  });
  add_up_kinetic_energy();
}

// Particles [begin, end) on their own: the drift (unless the hard spheres'
// flight has moved them), the kick, and each one's kinetic energy.
void IdealGaz::advance_over(std::size_t begin, std::size_t end, bool drift) {
  static const AdvancePasses passes = advance_passes();
  const int n = static_cast<int>(end - begin);
  if (drift) {
    passes.drift(r.x.data() + begin, v.x.data() + begin, n);
    passes.drift(r.y.data() + begin, v.y.data() + begin, n);
    passes.drift(r.z.data() + begin, v.z.data() + begin, n);
  }
  passes.kick(v.x.data() + begin, F1x.data() + begin, n);
  passes.kick(v.y.data() + begin, F1y.data() + begin, n);
  passes.kick(v.z.data() + begin, F1z.data() + begin, n);
  const double *vx = v.x.data(), *vy = v.y.data(), *vz = v.z.data();
  double* __restrict energy = kinetic_energies.data();
  for (std::size_t i = begin; i < end; ++i)
    energy[i] = (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]) * m * 0.5;
}

// The whole step of free particles in one hand-over: each slice's wall pass
// as soon as its forces are summed, then its advance. A particle's wall pass
// and advance touch only that particle, and the sums are taken in particle
// order, so the bits are those of the three operations in turn. With the
// pair forces this thread adds up each slice as soon as it is done, while
// the team is at work on the slices after it: of the step's serial work only
// the last slices' sums are left when the team is done.
void IdealGaz::forces_wall_pass_and_advance() {
  auto pass_and_advance = [this](std::size_t begin, std::size_t end) {
    wall_pass_over(begin, end);
    advance_over(begin, end, true);
  };
  if (!pair_force_) {
    pair_forces->for_each_slice(pass_and_advance);
    return add_up_wall_tallies(0, kinetic_energies.size(), /*and_kinetic_energy=*/true);
  }
  pair_forces->compute_then_in_order({r.x, r.y, r.z}, coupling_, {F1x, F1y, F1z}, pass_and_advance,
                                     [this](std::size_t begin, std::size_t end) {
                                       add_up_wall_tallies(begin, end, /*and_kinetic_energy=*/true);
                                     });
}

int IdealGaz::first_non_finite_particle() const {
  for (int i = 0; i < particle_count(); ++i) {
    for (double value : {r.x[i], r.y[i], r.z[i], v.x[i], v.y[i], v.z[i]})
      if (!std::isfinite(value)) return i;
  }
  return -1;
}

// Impulse per unit time over wall area, averaged over the three axes; each
// wall's tally counts by magnitude, since opposite walls are pushed opposite ways.
double IdealGaz::step_wall_pressure() const {
  const double x_walls = (std::abs(px1) + std::abs(px2)) / (2 * ymax * zmax);
  const double y_walls = (std::abs(py1) + std::abs(py2)) / (2 * xmax * zmax);
  const double z_walls = (std::abs(pz1) + std::abs(pz2)) / (2 * xmax * ymax);
  return (x_walls + y_walls + z_walls) / 3;
}

// Equipartition over three degrees of freedom: Ek = (3/2) N k T.
int IdealGaz::inside_count() const {
  if (!physics) return particle_count();
  return particle_count() - static_cast<int>(physics->ledger.exits[0] + physics->ledger.exits[1]);
}

bool IdealGaz::is_inside(int i) const {
  return !physics || physics->inside.empty() || physics->inside[static_cast<std::size_t>(i)];
}

// Of the particles still inside: those that left through a hole have no
// velocity and no place in the box. A box they have all left has no
// temperature, and no pressure: N k T / V = (2/3) Ek / V = 0.
double IdealGaz::step_gas_law_pressure() {
  const double Nk_gas = inside_count() * k;
  temp = Ek * (2.0 / 3) / Nk_gas;
  if (inside_count() == 0) return 0;
  return Nk_gas * temp / (xmax * ymax * zmax);
}

void IdealGaz::add_particles(int kind, double kind_mass, const bit& at, const bit& with) {
  if (kind != 0 && kind != 1) throw std::invalid_argument("a particle's kind is 0 or 1");
  if (!(kind_mass > 0) || !std::isfinite(kind_mass))
    throw std::invalid_argument("an added particle's mass is a finite number above 0");
  if (kind == 0 && kind_mass != mass)
    throw std::invalid_argument("the first kind's particles have the gas's mass");
  const int count = at.size();
  if (with.size() != count) throw std::invalid_argument("as many velocities as positions");
  if (count == 0) return;
  // Kind 0 goes in at the first of the second kind: the second kind's indices move up.
  const int from = kind == 0 ? second_kind_from : particle_count();
  const auto place = [from](std::vector<double>& values, auto first, auto last) {
    values.insert(values.begin() + from, first, last);
  };
  if (kind == 1 && masses.empty()) masses.assign(static_cast<std::size_t>(particle_count()), mass);
  if (!masses.empty()) masses.insert(masses.begin() + from, static_cast<std::size_t>(count), kind_mass);
  place(r.x, at.x.begin(), at.x.end()), place(r.y, at.y.begin(), at.y.end());
  place(r.z, at.z.begin(), at.z.end());
  place(v.x, with.x.begin(), with.x.end()), place(v.y, with.y.begin(), with.y.end());
  place(v.z, with.z.begin(), with.z.end());
  for (auto* forces : {&F1x, &F1y, &F1z})
    forces->insert(forces->begin() + from, static_cast<std::size_t>(count), 0.0);
  if (kind == 0) second_kind_from += count;
  if (physics) {
    Physics& p = *physics;
    if (p.hole) p.inside.insert(p.inside.begin() + from, static_cast<std::size_t>(count), 1);
    if (p.piston) place(p.start_z, at.z.begin(), at.z.end()), place(p.start_vz, with.z.begin(), with.z.end());
    PhysicsLedger& ledger = p.ledger;
    for (int i = 0; i < count; ++i) {
      ledger.start_kinetic_energy +=
          0.5 * kind_mass * (with.x[i] * with.x[i] + with.y[i] * with.y[i] + with.z[i] * with.z[i]);
      ledger.start_momentum[0] += kind_mass * with.x[i];
      ledger.start_momentum[1] += kind_mass * with.y[i];
      ledger.start_momentum[2] += kind_mass * with.z[i];
    }
  }
  const int n = particle_count();
  wall_impulses = WallImpulses(n);
  kinetic_energies.assign(static_cast<std::size_t>(n), 0.0);
  // The same sweep, kernel and threads, for the new count.
  PairSweepOptions options = sweep_options_;
  if (options.loop == PairLoop::fast) options.kernel = pair_forces->kernel();
  pair_forces.reset();
  pair_forces.emplace(n, options);
  if (has_collisions()) {
    // A piston's plane moves within the flight: the grid covers the farthest it goes.
    const bool piston = physics && physics->piston;
    const double farthest = piston ? std::max(physics->piston->start, physics->piston->end) : zmax;
    fly_again(std::max(zmax, farthest),
              piston ? PartnerSearch::cell_grid : PartnerSearch::automatic);
  }
}

void IdealGaz::fly_with_moving_ceiling(double farthest) {
  if (!has_collisions()) return;
  fly_again(std::max(zmax, farthest), PartnerSearch::cell_grid);
}

void IdealGaz::fly_again(double z_extent, PartnerSearch search) {
  const double margin = hard_spheres->inner_margin();
  const auto virial_bins = static_cast<int>(hard_spheres->virial_by_distance().size());
  const EngineLoops loops = hard_spheres->loops();
  hard_spheres.emplace(particle_count(), std::array{xmax, ymax, z_extent}, R, mass, search);
  hard_spheres->use_loops(loops);
  if (!masses.empty()) hard_spheres->set_masses(masses);
  hard_spheres->set_inner_margin(margin);
  // The new flight's virial tally starts from 0 (the watch reads that as a new start).
  if (virial_bins > 0)
    hard_spheres->tally_virial_by_distance(profile_bin_diameters * 2 * R, virial_bins);
}

}  // namespace idealgas
