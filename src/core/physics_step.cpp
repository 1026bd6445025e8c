// The step of a gas with physics beyond specular walls (core/physics.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "core/ideal_gaz.h"
#include "core/walls.h"

namespace idealgas {

namespace {

// More contacts than this for one particle in one step is a gas too fast for
// its box: the run stops rather than hang.
constexpr int most_contacts_per_step = 1000000;

// The per-step tally of a wall, by the physics index.
double IdealGaz::*step_tally(int axis, int side) {
  return walls[wall_index(static_cast<Axis>(axis), static_cast<Side>(side))].tally;
}

double squared(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

}  // namespace

void IdealGaz::start_ledger() {
  PhysicsLedger& ledger = physics->ledger;
  double energy = 0;
  for (int i = 0; i < particle_count(); ++i) {
    const double mass = mass_of(i);
    energy += (v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i]) * mass * 0.5;
    ledger.start_momentum[0] += mass * v.x[i];
    ledger.start_momentum[1] += mass * v.y[i];
    ledger.start_momentum[2] += mass * v.z[i];
  }
  ledger.start_kinetic_energy = energy;
  if (physics->piston) physics->start_z = r.z, physics->start_vz = v.z;
}

// Each contact is found at its own time: a centre that is past a contact plane
// and still moving out crossed it `overshoot / |v|` before the end of the
// last drift. The earliest of a particle's crossings is met first: the
// particle goes back along its course to the contact, the wall's kind gives
// it the velocity it leaves with, and it flies the rest of the drift with
// that; then its next crossing, if any. A specular wall only reverses one
// component, so for every specular wall this is the plain wall pass.
void IdealGaz::physics_wall_pass() {
  Physics& p = *physics;
  PhysicsLedger& ledger = p.ledger;
  const std::array<double, 3> extent{xmax, ymax, zmax};
  std::vector<double>* position[3] = {&r.x, &r.y, &r.z};
  std::vector<double>* velocity[3] = {&v.x, &v.y, &v.z};
  std::array<double, wall_count> wall_velocity{};
  for (int w = 0; w < wall_count; ++w) wall_velocity[w] = p.walls[w]->velocity();
  for (int i = 0; i < particle_count(); ++i) {
    if (!is_inside(i)) continue;
    const double mass = mass_of(i);
    std::array<double, 3> x{r.x[i], r.y[i], r.z[i]}, u{v.x[i], v.y[i], v.z[i]};
    // Contacts lie within the drift, one time unit, each after the one before:
    // a centre that starts inside a contact zone (placement ignores the
    // radius) meets its plane no earlier than the drift's start.
    double latest = 1;
    for (int contacts = 0;; ++contacts) {
      int axis = -1, side = 0;
      double since = -1;  // time since the earliest contact, before the end of the drift
      for (int a = 0; a < 3; ++a) {
        const double lo = R, hi = extent[a] - R;
        // A wall moving at w is met where the centre's course crosses its
        // plane's: (x - plane) / (u - w) before the end of the drift.
        const double w_lo = wall_velocity[wall_of(a, 0)], w_hi = wall_velocity[wall_of(a, 1)];
        double t = -1;
        int s = 0;
        if (x[a] <= lo && u[a] < w_lo) t = std::min((lo - x[a]) / (w_lo - u[a]), latest);
        if (x[a] >= hi && u[a] > w_hi) t = std::min((x[a] - hi) / (u[a] - w_hi), latest), s = 1;
        if (t > since) since = t, axis = a, side = s;
      }
      latest = since;
      if (axis < 0) break;
      if (contacts == most_contacts_per_step || !std::isfinite(since))
        throw NonFiniteStateError("the run broke down: particle " + std::to_string(i) +
                                  " meets the walls more than " +
                                  std::to_string(most_contacts_per_step) + " times in a step");
      const double plane = side == 0 ? R : extent[axis] - R;
      const int w = wall_of(axis, side);
      const double plane_then = plane - wall_velocity[w] * since;
      for (int a = 0; a < 3; ++a) x[a] = a == axis ? plane_then : x[a] - u[a] * since;
      if (leaves_through_hole(p, w, x)) {
        leave_through_hole(i, w, x, u);
        break;
      }
      const std::array<double, 3> before = u;
      p.walls[w]->reemit(u, axis, side, mass, p.random);
      const double normal_momentum = mass * (u[axis] - before[axis]);  // > 0 at a low wall
      this->*step_tally(axis, side) += normal_momentum;
      ledger.impulse[w] += std::abs(normal_momentum);
      ledger.kind_impulse[static_cast<std::size_t>(kind_of(i))][axis] += std::abs(normal_momentum);
      ledger.heat[w] += 0.5 * mass * (squared(u) - squared(before));
      ledger.hits[w] += 1;
      for (int a = 0; a < 3; ++a) {
        ledger.wall_momentum[a] += mass * (u[a] - before[a]);
        if (a != axis) ledger.tangential_momentum[a] += mass * (u[a] - before[a]);
        x[a] += u[a] * since;
      }
      // A re-emitted particle that has not yet left its own plane (rounding,
      // or a normal component of zero) is not met by that wall again at once.
      if (side == 0 && !(x[axis] > plane)) x[axis] = plane;
      if (side == 1 && !(x[axis] < plane)) x[axis] = plane;
    }
    for (int a = 0; a < 3; ++a) (*position[a])[i] = x[a], (*velocity[a])[i] = u[a];
  }
}

// A centre that meets the hole's wall within the hole's square leaves.
bool IdealGaz::leaves_through_hole(const Physics& p, int w, const std::array<double, 3>& x) const {
  if (!p.hole || p.hole->wall != w) return false;
  for (int a = 0; a < 3; ++a)
    if (a != w / 2 && !(std::abs(x[a] - p.hole->centre[a]) <= p.hole->half_side)) return false;
  return true;
}

// The particle takes its kinetic energy and momentum out of the box (the
// ledger counts them against the hole's wall, so that the energy balance
// stays exact) and is parked far outside it, at rest: its charge is then too
// far to kick anyone (C / r^2 some 1e-52), and the step passes it by.
void IdealGaz::leave_through_hole(int i, int w, std::array<double, 3>& x,
                                  std::array<double, 3>& u) {
  PhysicsLedger& ledger = physics->ledger;
  const double mass = mass_of(i);
  ledger.heat[w] -= 0.5 * mass * squared(u);
  for (int a = 0; a < 3; ++a) ledger.wall_momentum[a] -= mass * u[a];
  ++ledger.exits[static_cast<std::size_t>(kind_of(i))];
  physics->inside[static_cast<std::size_t>(i)] = 0;
  constexpr double parking_distance = 1e6;  // length units outside the wall
  x[w / 2] += (w % 2 == 0 ? -1 : 1) * parking_distance;
  u = {0, 0, 0};
}

// The drift with the wall pass's velocities (or the hard spheres' flight,
// walls within it), then the kick with the pair forces and the field; the
// kicks' momentum and kinetic energy go into the ledger, each particle's
// energy change taken from the same values as the energy itself.
void IdealGaz::physics_advance() {
  PhysicsLedger& ledger = physics->ledger;
  if (has_collisions()) {
    fly_hard_spheres();
    for (int w = 0; w < wall_count; ++w) {
      ledger.impulse[w] += std::abs(last_impulses.total[w]);
      ledger.wall_momentum[w / 2] += last_impulses.total[w];
    }
  } else {
    for (int i = 0; i < particle_count(); ++i) {
      r.x[i] += v.x[i];
      r.y[i] += v.y[i];
      r.z[i] += v.z[i];
    }
  }
  const std::array<double, 3> field =
      physics->field ? physics->field->acceleration() : std::array<double, 3>{};
  double energy = 0;
  for (int i = 0; i < particle_count(); ++i) {
    if (!is_inside(i)) continue;
    const double mass = mass_of(i), inverse = 1 / mass;
    const std::array<double, 3> before{v.x[i], v.y[i], v.z[i]};
    v.x[i] += F1x[i] * inverse + field[0];
    v.y[i] += F1y[i] * inverse + field[1];
    v.z[i] += F1z[i] * inverse + field[2];
    const std::array<double, 3> after{v.x[i], v.y[i], v.z[i]};
    const double kinetic = squared(after) * mass * 0.5;
    energy += kinetic;
    ledger.force_work += kinetic - squared(before) * mass * 0.5;
    for (int a = 0; a < 3; ++a) ledger.kick_momentum[a] += mass * (after[a] - before[a]);
  }
  Ek = energy;
  ++ledger.steps;
}

// The piston's wall is where the protocol has it at whole time t, having
// moved at constant velocity over the drift that ends there.
void IdealGaz::move_piston(long t) {
  const PistonProtocol& piston = *physics->piston;
  zmax = piston.extent_at(t);
  physics->piston_wall->set_velocity(piston.velocity_before(t));
}

void IdealGaz::physics_step(long t, RunObserver* observer) {
  if (physics->piston) move_piston(t);
  changeforce();
  if (!has_collisions()) physics_wall_pass();  // with collisions the walls are in the flight
  if (observer && observer->watches_wall_pass()) observer->after_wall_pass(t, *this);
  physics_advance();
}

}  // namespace idealgas
