// The step of a gas with physics beyond specular walls (core/physics.h).
#include <algorithm>
#include <cmath>
#include <string>

#include "core/ideal_gaz.h"
#include "core/walls.h"

namespace idealgas {

namespace {

constexpr int most_contacts_per_step = most_wall_contacts_per_step;

// The per-step tally of a wall, by the physics index.
double IdealGaz::*step_tally(int axis, int side) {
  return walls[wall_index(static_cast<Axis>(axis), static_cast<Side>(side))].tally;
}

double squared(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// Whether a centre at x on wall w's contact plane is within the hole's square.
bool in_hole(const Physics& p, int w, const std::array<double, 3>& x) {
  if (!p.hole || p.hole->wall != w) return false;
  for (int a = 0; a < 3; ++a)
    if (a != w / 2 && !(std::abs(x[a] - p.hole->centre[a]) <= p.hole->half_side)) return false;
  return true;
}

// A particle of `kind` leaves through the hole of wall w with velocity u: it
// takes its kinetic energy and momentum out of the box (the ledger counts
// them against the hole's wall, so that the energy balance stays exact).
void book_exit(Physics& p, int particle, int kind, int w, double mass,
               const std::array<double, 3>& u) {
  PhysicsLedger& ledger = p.ledger;
  ledger.heat[w] -= 0.5 * mass * squared(u);
  for (int a = 0; a < 3; ++a) ledger.wall_momentum[a] -= mass * u[a];
  ++ledger.exits[static_cast<std::size_t>(kind)];
  p.inside[static_cast<std::size_t>(particle)] = 0;
}

// The walls of the physics inside the hard spheres' flight: a wall that is
// not a mirror gives the velocity at the contact's own time, from the same
// kinds and the same random stream as without collisions, and the ledger
// takes its heat and its tangential momentum (the normal momentum comes with
// the flight's impulses, as a mirror's does); a centre that meets the hole
// leaves the box.
class PhysicsSphereWalls final : public SphereWallRule {
 public:
  PhysicsSphereWalls(Physics& physics, const IdealGaz& gas) : p_(physics), gas_(gas) {}
  bool is_mirror(int wall) const override {
    return p_.walls[wall]->is_specular() && !(p_.hole && p_.hole->wall == wall);
  }
  bool leave(int sphere, int axis, int side, double mass, const std::array<double, 3>& r,
             std::array<double, 3>& v) override {
    const int w = wall_of(axis, side);
    if (in_hole(p_, w, r)) {
      book_exit(p_, sphere, gas_.kind_of(sphere), w, mass, v);
      return true;
    }
    const std::array<double, 3> before = v;
    p_.walls[w]->reemit(v, axis, side, mass, p_.random);
    PhysicsLedger& ledger = p_.ledger;
    ledger.heat[w] += 0.5 * mass * (squared(v) - squared(before));
    ledger.hits[w] += 1;
    for (int a = 0; a < 3; ++a) {
      if (a == axis) continue;
      ledger.wall_momentum[a] += mass * (v[a] - before[a]);
      ledger.tangential_momentum[a] += mass * (v[a] - before[a]);
    }
    return false;
  }

 private:
  Physics& p_;
  const IdealGaz& gas_;
};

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

// How long ago a coordinate at x with velocity u and constant acceleration
// `accel`, now past the contact plane `plane` (on the side `beyond` says),
// crossed it within its last flight: the one positive root of
// plane = x - u t + accel t^2 / 2, in the form that keeps its digits. Negative
// where it is not crossing (moving back in, or started inside the contact zone).
double time_since_crossing(double x, double u, double accel, double plane, int side) {
  const double past = side == 0 ? plane - x : x - plane;  // >= 0 when beyond
  const double outward = side == 0 ? -u : u;              // speed away from the box
  const double pull = side == 0 ? -accel : accel;         // acceleration away from the box
  if (!(past >= 0)) return -1;
  if (pull == 0) return outward > 0 ? past / outward : -1;
  // past = outward t - pull t^2 / 2 going back: pull t^2 / 2 - outward t + past = 0.
  const double discriminant = outward * outward - 2 * pull * past;
  // No crossing: the coordinate was beyond the plane all along. A centre
  // placed in the contact zone, moving in too slowly to leave it against the
  // pull, turned back towards the wall outward / pull ago: it meets the wall
  // there (or at the flight's start), as a centre placed there moving out
  // does, rather than falling on through the wall.
  if (discriminant < 0) return outward > 0 ? outward / pull : -1;
  const double root = std::sqrt(discriminant);
  // The crossing nearest in time: 2 past / (outward + root) where that is positive.
  if (outward + root > 0) return 2 * past / (outward + root);
  return -1;
}

// Each contact is found at its own time within the last flight (straight,
// or a parabola under the field): the earliest of a particle's crossings is
// met first: the particle goes back along its course to the contact, the
// wall's kind gives it the velocity it leaves with, and it flies the rest of
// the flight with that; then its next crossing, if any. A specular wall only
// reverses one component, so for every specular wall and no field this is
// the plain wall pass.
void IdealGaz::physics_wall_pass() {
  Physics& p = *physics;
  PhysicsLedger& ledger = p.ledger;
  const std::array<double, 3> extent{xmax, ymax, zmax};
  const std::array<double, 3> accel = p.field ? p.field->acceleration() : std::array<double, 3>{};
  std::vector<double>* position[3] = {&r.x, &r.y, &r.z};
  std::vector<double>* velocity[3] = {&v.x, &v.y, &v.z};
  std::array<double, wall_count> wall_velocity{};
  for (int w = 0; w < wall_count; ++w) wall_velocity[w] = p.walls[w]->velocity();
  for (int i = 0; i < particle_count(); ++i) {
    if (!is_inside(i)) continue;
    const double mass = mass_of(i);
    std::array<double, 3> x{r.x[i], r.y[i], r.z[i]}, u{v.x[i], v.y[i], v.z[i]};
    double field_energy_changes = 0;  // of going back to each contact and on from it
    // Contacts lie within the flight, one time unit, each after the one
    // before: a centre that starts inside a contact zone (placement ignores
    // the radius) meets its plane no earlier than the flight's start.
    double latest = 1;
    for (int contacts = 0;; ++contacts) {
      int axis = -1, side = 0;
      double since = -1;  // time since the earliest contact, before the end of the flight
      for (int a = 0; a < 3; ++a) {
        for (int s = 0; s < 2; ++s) {
          const double plane = s == 0 ? R : extent[a] - R;
          // A wall moving at w (the piston) is crossed as a fixed one is in
          // its own frame: with the velocity relative to it.
          const double t =
              time_since_crossing(x[a], u[a] - wall_velocity[wall_of(a, s)], accel[a], plane, s);
          if (t >= 0 && std::min(t, latest) > since)
            since = std::min(t, latest), axis = a, side = s;
        }
      }
      if (axis < 0) break;
      latest = since;
      if (contacts == most_contacts_per_step || !std::isfinite(since))
        throw NonFiniteStateError("the run broke down: particle " + std::to_string(i) +
                                  " meets the walls more than " +
                                  std::to_string(most_contacts_per_step) + " times in a step");
      const double plane = side == 0 ? R : extent[axis] - R;
      const int w = wall_of(axis, side);
      const double plane_then = plane - wall_velocity[w] * since;
      const double energy_at_end = squared(u);
      for (int a = 0; a < 3; ++a) {
        x[a] = a == axis ? plane_then : x[a] - u[a] * since + 0.5 * accel[a] * since * since;
        u[a] -= accel[a] * since;
      }
      if (leaves_through_hole(p, w, x)) {
        // The field's work after the contact never happened.
        field_energy_changes += squared(u) - energy_at_end;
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
      }
      // The field's work changes with the course: back to the contact and on
      // from it along the new one belongs to the field's, not to the wall's heat.
      const double energy_leaving = squared(u);
      for (int a = 0; a < 3; ++a) {
        x[a] += u[a] * since + 0.5 * accel[a] * since * since;
        u[a] += accel[a] * since;
      }
      field_energy_changes += (squared(before) - energy_at_end) + (squared(u) - energy_leaving);
      // A re-emitted particle that has not yet left its own plane (rounding,
      // or a normal component of zero) is not met by that wall again at once.
      if (side == 0 && !(x[axis] > plane)) x[axis] = plane;
      if (side == 1 && !(x[axis] < plane)) x[axis] = plane;
    }
    ledger.force_work += 0.5 * mass * field_energy_changes;
    for (int a = 0; a < 3; ++a) (*position[a])[i] = x[a], (*velocity[a])[i] = u[a];
  }
}

// A centre that meets the hole's wall within the hole's square leaves.
bool IdealGaz::leaves_through_hole(const Physics& p, int w, const std::array<double, 3>& x) const {
  return in_hole(p, w, x);
}

// The particle leaves (book_exit) and is parked far outside the box, at
// rest: its charge is then too far to kick anyone (C / r^2 some 1e-52), and
// the step passes it by.
void IdealGaz::leave_through_hole(int i, int w, std::array<double, 3>& x,
                                  std::array<double, 3>& u) {
  book_exit(*physics, i, kind_of(i), w, mass_of(i), u);
  x[w / 2] += (w % 2 == 0 ? -1 : 1) * SphereWallRule::parking_distance;
  u = {0, 0, 0};
}

// The flight: without collisions exact under the field (r += v + a / 2,
// v += a, a step being one time unit), or the hard spheres' flight (walls
// within it) with the field in the kick; then the kick with the pair forces.
// The field's and the kicks' momentum and kinetic energy go into the ledger,
// each particle's energy change taken from the same values as the energy.
void IdealGaz::physics_advance() {
  PhysicsLedger& ledger = physics->ledger;
  const std::array<double, 3> field =
      physics->field ? physics->field->acceleration() : std::array<double, 3>{};
  std::array<double, 3> in_flight = field, in_kick{};
  if (has_collisions()) {
    PhysicsSphereWalls walls(*physics, *this);
    fly_hard_spheres(&walls);
    for (int w = 0; w < wall_count; ++w) {
      ledger.impulse[w] += std::abs(last_impulses.total[w]);
      ledger.wall_momentum[w / 2] += last_impulses.total[w];
    }
    in_kick = field, in_flight = {};
  }
  double energy = 0;
  for (int i = 0; i < particle_count(); ++i) {
    if (!is_inside(i)) continue;
    const double mass = mass_of(i), inverse = 1 / mass;
    const std::array<double, 3> before{v.x[i], v.y[i], v.z[i]};
    if (!has_collisions()) {
      r.x[i] += v.x[i] + 0.5 * in_flight[0];
      r.y[i] += v.y[i] + 0.5 * in_flight[1];
      r.z[i] += v.z[i] + 0.5 * in_flight[2];
    }
    v.x[i] += in_flight[0] + F1x[i] * inverse + in_kick[0];
    v.y[i] += in_flight[1] + F1y[i] * inverse + in_kick[1];
    v.z[i] += in_flight[2] + F1z[i] * inverse + in_kick[2];
    const std::array<double, 3> after{v.x[i], v.y[i], v.z[i]};
    const double kinetic = squared(after) * mass * 0.5;
    energy += kinetic;
    ledger.force_work += kinetic - squared(before) * mass * 0.5;
    for (int a = 0; a < 3; ++a) ledger.kick_momentum[a] += mass * (after[a] - before[a]);
  }
  Ek = energy;
  ++ledger.steps;
}

void IdealGaz::settle_ledger() {
  PhysicsLedger& ledger = physics->ledger;
  PhysicsLedger::Settled& settled = ledger.settled;
  settled.impulse = ledger.impulse;
  settled.tangential_momentum = ledger.tangential_momentum;
  settled.kick_momentum = ledger.kick_momentum;
  settled.flights = ledger.steps;
  double sum = 0, squares = 0;
  for (int i = 0; i < particle_count(); ++i) {
    const double p = mass_of(i) * v.z[i];
    sum += p, squares += p * p;
  }
  settled.momentum_z = sum, settled.momentum_z_squares = squares;
}

// The piston's wall is where the protocol has it at whole time t, having
// moved at constant velocity over the drift that ends there (the wall pass
// finds the contacts of that drift); with collisions the contacts are found
// within the flight that starts there.
void IdealGaz::move_piston(long t) {
  const PistonProtocol& piston = *physics->piston;
  zmax = piston.extent_at(t);
  physics->piston_wall->set_velocity(piston.velocity_before(t));
  if (has_collisions()) {
    // The flight that follows, from t to t + 1, meets the plane as it moves.
    const double u = piston.velocity_before(t + 1);
    physics->piston_wall->set_velocity(u);
    hard_spheres->move_high_plane(2, zmax - R, u);
  }
}

void IdealGaz::physics_step(long t, RunObserver* observer) {
  if (physics->piston) move_piston(t);
  changeforce();
  if (!has_collisions()) {
    physics_wall_pass();  // with collisions the walls are in the flight
    settle_ledger();
  }
  if (observer && observer->watches_wall_pass()) observer->after_wall_pass(t, *this);
  physics_advance();
  if (has_collisions()) settle_ledger();
}

}  // namespace idealgas
