#include "core/live_edits.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/heat_bath.h"
#include "core/ideal_gaz.h"
#include "core/moving_wall.h"
#include "core/physics.h"

namespace idealgas {

namespace {

// The physics of a plain gas (specular walls, no field, one mass), with its
// ledger starting from the gas as it is now, as make_physics and the first
// step would have started it.
std::unique_ptr<Physics> physics_from_now(const IdealGaz& gas, std::uint32_t seed) {
  GasParameters plain;
  plain.xmax = gas.xmax, plain.ymax = gas.ymax, plain.zmax = gas.zmax;
  plain.radius = gas.R, plain.mass = gas.mass, plain.particles = gas.particle_count();
  auto physics = std::make_unique<Physics>(make_physics(plain, seed));
  PhysicsLedger& ledger = physics->ledger;
  for (int i = 0; i < gas.particle_count(); ++i) {
    const double m = gas.mass_of(i);
    ledger.start_kinetic_energy +=
        0.5 * m * (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
    ledger.start_momentum[0] += m * gas.v.x[i];
    ledger.start_momentum[1] += m * gas.v.y[i];
    ledger.start_momentum[2] += m * gas.v.z[i];
  }
  return physics;
}

}  // namespace

void set_wall_temperature(IdealGaz& gas, int wall, double kT, std::uint32_t seed) {
  if (wall < 0 || wall >= wall_count) throw std::invalid_argument("no wall " + std::to_string(wall));
  if (!std::isfinite(kT) || kT < 0)
    throw std::invalid_argument("a wall's k T is a finite number from 0");
  if (gas.has_physics() && gas.physics->piston && wall == wall_of(2, 1))
    throw std::invalid_argument("the z-high wall is the piston");
  if (!gas.has_physics()) {
    if (kT == 0) return;  // it is specular already
    gas.physics = physics_from_now(gas, seed);
  }
  auto& kind = gas.physics->walls[static_cast<std::size_t>(wall)];
  if (kT > 0)
    kind = std::make_unique<HeatBathWall>(kT);
  else
    kind = std::make_unique<SpecularWall>();
}

void drive_piston(IdealGaz& gas, long now, double speed, double end, std::uint32_t seed) {
  if (!std::isfinite(speed) || speed < 0 || !std::isfinite(end) || end < 0)
    throw std::invalid_argument("the piston's speed and end are finite numbers from 0");
  if (end <= 2 * gas.R)
    throw std::invalid_argument("the piston's end leaves no room between the z contact planes");
  if (gas.has_physics() && gas.physics->hole)
    throw std::invalid_argument("a hole takes neither collisions nor the piston yet");
  if (!gas.has_physics()) gas.physics = physics_from_now(gas, seed);
  gas.fly_with_moving_ceiling(end);
  Physics& p = *gas.physics;
  if (!p.piston_wall) {
    auto wall = std::make_unique<PistonWall>();
    p.piston_wall = wall.get();
    p.walls[static_cast<std::size_t>(wall_of(2, 1))] = std::move(wall);
  }
  p.piston = PistonProtocol{.start = gas.zmax, .end = end, .speed = speed, .returns = false,
                            .begins = now};
  p.piston_wall->set_velocity(0);
  p.start_z = gas.r.z, p.start_vz = gas.v.z;
}

void pump_particles(IdealGaz& gas, int kind, int count, double kT, double kind_mass,
                    std::uint32_t seed, long now) {
  if (count < 1 || count > max_pumped_gas - gas.particle_count())
    throw std::invalid_argument("the pump adds from 1 particle to a gas of at most " +
                                std::to_string(max_pumped_gas));
  if (!(kT > 0) || !std::isfinite(kT))
    throw std::invalid_argument("the pumped particles' k T is a finite number above 0");
  if (gas.has_collisions())
    throw std::invalid_argument(
        "hard spheres take no pumped particles: a new sphere needs room among the others");
  PhysicsRandom random(0xd1b54a32d192ed03ULL ^ (static_cast<std::uint64_t>(seed) << 32) ^
                       static_cast<std::uint64_t>(now));
  bit at(count), with(count);
  const double thermal = std::sqrt(kT / kind_mass);
  for (int i = 0; i < count; ++i) {
    at.x[i] = gas.xmax * random.uniform_above_zero();
    at.y[i] = gas.ymax * random.uniform_above_zero();
    at.z[i] = gas.zmax * random.uniform_above_zero();
    with.x[i] = thermal * random.normal();
    with.y[i] = thermal * random.normal();
    with.z[i] = thermal * random.normal();
  }
  gas.add_particles(kind, kind_mass, at, with);
  if (!gas.has_physics() && !gas.masses.empty()) gas.physics = physics_from_now(gas, seed);
}

}  // namespace idealgas
