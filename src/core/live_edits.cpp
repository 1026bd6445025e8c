/*
 * Changes a gas in place between two steps: swaps a wall, starts the z-high piston, or adds
 * particles. Each entry point checks its arguments against the limits here before it writes to the
 * gas. A gas that has no physics gets one from physics_from_now when the change needs it, with the
 * ledger summed from the current particles. Pumped hard spheres are placed first through a grid of
 * cells, and only the complete set of positions and velocities is handed to the gas.
 */
#include "core/live_edits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/heat_bath.h"
#include "core/ideal_gaz.h"
#include "core/moving_wall.h"
#include "core/physics.h"
#include "core/sphere_placement.h"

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
    // The mass is taken per particle, since a gas holding two kinds has more than the single mass
    // given to make_physics.
    const double m = gas.mass_of(i);
    ledger.start_kinetic_energy +=
        0.5 * m * (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
    ledger.start_momentum[0] += m * gas.v.x[i];
    ledger.start_momentum[1] += m * gas.v.y[i];
    ledger.start_momentum[2] += m * gas.v.z[i];
  }
  return physics;
}

// Trial insertion: a centre uniform over the region the centres can reach,
// [R, L - R] on each axis, kept when it is at least a diameter from every
// sphere in the gas and every one placed before it, else drawn again, at most
// `most_tries` times a sphere. The overlap test looks only at the cells, a
// diameter or more wide, next to the centre's own.
constexpr int most_tries = 1000;

// Holds the gas's spheres and those placed since in one list, centres_, with each cell keeping
// indices into it. A sphere nearer than a diameter can then only lie in the centre's own cell or
// one adjoining it.
class SphereCells {
 public:
  explicit SphereCells(const IdealGaz& gas) : diameter_(2 * gas.R) {
    const double extent[3] = {gas.xmax, gas.ymax, gas.zmax};
    for (int a = 0; a < 3; ++a) {
      // Rounding down keeps cells at least a diameter wide: extent 10 and diameter 3 give 3 cells
      // of 3.33. The cap of 1024 only widens them, so looking one cell either way still suffices.
      cells_[a] = std::clamp(static_cast<int>(extent[a] / diameter_), 1, 1 << 10);
      width_[a] = extent[a] / cells_[a];
    }
    members_.resize(static_cast<std::size_t>(cells_[0]) * cells_[1] * cells_[2]);
    for (int i = 0; i < gas.particle_count(); ++i) add({gas.r.x[i], gas.r.y[i], gas.r.z[i]});
  }
  void add(const std::array<double, 3>& x) {
    centres_.push_back(x);
    // The centre must already be in the list, as its index is the new size less one.
    members_[index(cell_of(x))].push_back(static_cast<int>(centres_.size()) - 1);
  }
  bool overlaps(const std::array<double, 3>& x) const {
    const std::array<int, 3> c = cell_of(x);
    // Ranges stop at the box's faces instead of wrapping round, because walls bound the gas.
    for (int i = std::max(c[0] - 1, 0); i <= std::min(c[0] + 1, cells_[0] - 1); ++i)
      for (int j = std::max(c[1] - 1, 0); j <= std::min(c[1] + 1, cells_[1] - 1); ++j)
        for (int k = std::max(c[2] - 1, 0); k <= std::min(c[2] + 1, cells_[2] - 1); ++k)
          for (int m : members_[index({i, j, k})]) {
            const std::array<double, 3>& y = centres_[static_cast<std::size_t>(m)];
            const double dx = y[0] - x[0], dy = y[1] - x[1], dz = y[2] - x[2];
            // Strictly less: spheres that exactly touch do not overlap.
            if (dx * dx + dy * dy + dz * dz < diameter_ * diameter_) return true;
          }
    return false;
  }

 private:
  std::array<int, 3> cell_of(const std::array<double, 3>& x) const {
    std::array<int, 3> c;
    // A centre on the far face would land one past the end: with 3 cells, quotient 3 becomes cell
    // 2.
    for (int a = 0; a < 3; ++a) c[a] = std::clamp(static_cast<int>(x[a] / width_[a]), 0, cells_[a] - 1);
    return c;
  }
  std::size_t index(const std::array<int, 3>& c) const {
    // x runs fastest: in a grid 3 wide and 4 deep, cell (1, 2, 1) is (1 * 4 + 2) * 3 + 1 = 19.
    return (static_cast<std::size_t>(c[2]) * cells_[1] + c[1]) * cells_[0] + c[0];
  }
  double diameter_;
  std::array<int, 3> cells_{};
  std::array<double, 3> width_{};
  std::vector<std::vector<int>> members_;
  std::vector<std::array<double, 3>> centres_;
};

std::string too_dense(int count) {
  return "the gas is too dense for " + std::to_string(count) + " more hard spheres";
}

// Fills `at` and leaves the gas alone, so a throw partway loses only the caller's buffer. The
// packing bound comes first, to refuse a hopeless count without spending any draws.
void place_among_spheres(const IdealGaz& gas, PhysicsRandom& random, bit& at) {
  const double R = gas.R;
  const std::array extent{gas.xmax, gas.ymax, gas.zmax};
  if (gas.particle_count() + at.size() > most_spheres_placed(extent, R, max_pumped_gas))
    throw std::invalid_argument(too_dense(at.size()) + ": more than even the densest packing holds");
  SphereCells cells(gas);
  const auto within = [&](double L) { return R + (L - 2 * R) * random.uniform_above_zero(); };
  for (int i = 0; i < at.size(); ++i) {
    std::array<double, 3> x;
    int tries = 0;
    do {
      if (++tries > most_tries)
        throw std::invalid_argument(too_dense(at.size()) + ": no room for sphere " +
                                    std::to_string(i + 1) + " in " + std::to_string(most_tries) +
                                    " tries");
      // A braced list is evaluated left to right, which fixes the order of the x, y and z draws.
      x = {within(gas.xmax), within(gas.ymax), within(gas.zmax)};
    } while (cells.overlaps(x));
    // Later spheres of the same pump must avoid this one too.
    cells.add(x);
    at.x[i] = x[0], at.y[i] = x[1], at.z[i] = x[2];
  }
}

}  // namespace

void set_wall_temperature(IdealGaz& gas, int wall, double kT, std::uint32_t seed) {
  if (wall < 0 || wall >= wall_count) throw std::invalid_argument("no wall " + std::to_string(wall));
  if (!std::isfinite(kT) || kT < 0)
    throw std::invalid_argument("a wall's k T is a finite number from 0");
  // piston_wall is a raw pointer to the wall object in this slot; replacing that object would
  // leave it dangling.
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
  // A second drive reuses the PistonWall already in place. The pointer is taken before the move,
  // which empties `wall`.
  if (!p.piston_wall) {
    auto wall = std::make_unique<PistonWall>();
    p.piston_wall = wall.get();
    p.walls[static_cast<std::size_t>(wall_of(2, 1))] = std::move(wall);
  }
  // The stroke starts from the present extent and counts steps from `now`: from 10 to 8 at speed
  // 0.01 takes 200 steps, so a drive begun at step 500 ends at step 700.
  p.piston = PistonProtocol{.start = gas.zmax, .end = end, .speed = speed, .returns = false,
                            .begins = now};
  // A reused wall may still carry its last stroke's velocity, while velocity_before gives 0 at
  // step `now`.
  p.piston_wall->set_velocity(0);
  p.start_z = gas.r.z, p.start_vz = gas.v.z;
}

void pump_particles(IdealGaz& gas, int kind, int count, double kT, double kind_mass,
                    std::uint32_t seed, long now) {
  // Subtracting from the limit avoids the overflow that adding a huge count to the particle count
  // could cause.
  if (count < 1 || count > max_pumped_gas - gas.particle_count())
    throw std::invalid_argument("the pump adds from 1 particle to a gas of at most " +
                                std::to_string(max_pumped_gas));
  if (!(kT > 0) || !std::isfinite(kT))
    throw std::invalid_argument("the pumped particles' k T is a finite number above 0");
  // The seed is shifted to the upper 32 bits and the step enters below, so seed and step do not
  // mix while `now` is under 2^32.
  PhysicsRandom random(0xd1b54a32d192ed03ULL ^ (static_cast<std::uint64_t>(seed) << 32) ^
                       static_cast<std::uint64_t>(now));
  bit at(count), with(count);
  const double thermal = std::sqrt(kT / kind_mass);
  const auto draw_velocity = [&](int i) {
    with.x[i] = thermal * random.normal();
    with.y[i] = thermal * random.normal();
    with.z[i] = thermal * random.normal();
  };
  // The order of draws differs by branch: all centres before any velocity for hard spheres,
  // particle by particle otherwise. Reordering them would change what a given seed and step add.
  if (gas.has_collisions()) {
    place_among_spheres(gas, random, at);
    for (int i = 0; i < count; ++i) draw_velocity(i);
  } else {
    for (int i = 0; i < count; ++i) {
      at.x[i] = gas.xmax * random.uniform_above_zero();
      at.y[i] = gas.ymax * random.uniform_above_zero();
      at.z[i] = gas.zmax * random.uniform_above_zero();
      draw_velocity(i);
    }
  }
  gas.add_particles(kind, kind_mass, at, with);
  // Built after the particles are in, so the ledger's starting energy and momentum include them.
  if (!gas.has_physics() && !gas.masses.empty()) gas.physics = physics_from_now(gas, seed);
}

}  // namespace idealgas
