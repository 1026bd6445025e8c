/*
 * Turns gas parameters into the walls, field, hole and piston of a run, and supplies the normal
 * draws and velocity preparation around it. make_physics fills the walls first and puts the piston
 * in afterwards, so a later choice overrides an earlier one. Both normal generators share
 * box_muller but keep their own engine and spare value, so neither sequence disturbs the other.
 * The small queries report which physics is present, using zero to mean no heat bath.
 */
#include "core/physics.h"

#include <cmath>
#include <numbers>

#include "core/constants.h"
#include "core/gravity.h"
#include "core/heat_bath.h"
#include "core/ideal_gaz.h"

namespace idealgas {

namespace {

constexpr double two_to_minus_53 = 1.0 / 9007199254740992.0;

// Box-Muller: two independent normals from two uniforms, the first in (0, 1].
std::array<double, 2> box_muller(double u_above_zero, double u) {
  // The logarithm needs a first uniform above zero; at exactly 1 the radius is 0 and both normals
  // are 0.
  const double radius = std::sqrt(-2 * std::log(u_above_zero));
  const double angle = 2 * std::numbers::pi * u;
  return {radius * std::cos(angle), radius * std::sin(angle)};
}

// 53 bits from two 32-bit outputs, in (0, 1]: (a 27 bits, b 26 bits + 1) / 2^53.
double uniform_above_zero_32(std::mt19937& gen) {
  const std::uint64_t a = gen() >> 5, b = gen() >> 6;
  // The largest sum is 2^53 - 1, so adding 1 gives at most 2^53, which a double holds exactly, and
  // the result tops out at 1.
  return static_cast<double>((a << 26) + b + 1) * two_to_minus_53;
}

}  // namespace

double PhysicsRandom::uniform_above_zero() {
  return static_cast<double>((gen_() >> 11) + 1) * two_to_minus_53;
}

double PhysicsRandom::normal() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  // Drawn in its own statement so that the order of the two draws is fixed.
  const double u = uniform_above_zero();
  const auto [first, second] = box_muller(u, uniform_above_zero());
  spare_ = second, has_spare_ = true;
  return first;
}

double NormalDraws::next() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  const double u = uniform_above_zero_32(gen_);
  const auto [first, second] = box_muller(u, uniform_above_zero_32(gen_));
  spare_ = second, has_spare_ = true;
  return first;
}

void remove_drift_and_rescale(bit& v, double kT, double mass, bool exact) {
  const int n = v.size();
  for (std::vector<double>* component : {&v.x, &v.y, &v.z}) {
    double sum = 0;
    for (double value : *component) sum += value;
    // Subtracted before the scaling below, which then keeps the mean at zero.
    const double mean = sum / n;
    for (double& value : *component) value -= mean;
  }
  if (!exact) return;
  double squares = 0;
  for (int i = 0; i < n; ++i) squares += v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i];
  // (m / 2) sum v^2 = (3 / 2) N k T
  if (!(squares > 0)) return;
  // Two particles with kT = 1, mass = 1 and squares = 24 need squares = 6, so the scale is sqrt(6
  // / 24) = 0.5. A lone particle has no motion left after the mean is removed and returns above,
  // avoiding a division by zero.
  const double scale = std::sqrt(3 * n * kT / (mass * squares));
  for (std::vector<double>* component : {&v.x, &v.y, &v.z})
    for (double& value : *component) value *= scale;
}

std::array<double, wall_count> wall_temperatures(const GasParameters& gas) {
  const WallTemperatures& t = gas.wall_kT;
  // Must follow the index order of wall_of, since make_physics uses the position as the wall
  // index.
  return {t.x_low, t.x_high, t.y_low, t.y_high, t.z_low, t.z_high};
}

bool needs_physics(const GasParameters& gas) {
  for (double kT : wall_temperatures(gas))
    if (kT > 0) return true;
  return gas.gravity > 0 || gas.mass != m || gas.piston_speed > 0 || gas.second_kind > 0 ||
         gas.hole_area > 0;
}

bool Physics::any_heat_bath() const {
  for (const auto& wall : walls)
    if (wall->bath_kT() > 0) return true;
  return false;
}

double Physics::common_bath_kT() const {
  // Walls without a bath report 0, so one such wall among baths, the piston included, makes the
  // result 0.
  const double kT = walls[0]->bath_kT();
  for (const auto& wall : walls)
    if (wall->bath_kT() != kT) return 0;
  return kT;
}

// The one place that turns the rows into physics: a new wall kind or field
// adds its line here.
Physics make_physics(const GasParameters& gas, std::uint32_t seed) {
  Physics physics{.walls = {},
                  .field = nullptr,
                  .mass = gas.mass,
                  // Its own stream, apart from the initial state's generator.
                  .random = PhysicsRandom(0x9e3779b97f4a7c15ULL ^ seed),
                  .ledger = {}};
  const auto kT = wall_temperatures(gas);
  for (int w = 0; w < wall_count; ++w) {
    if (kT[w] > 0)
      physics.walls[w] = std::make_unique<HeatBathWall>(kT[w]);
    else
      physics.walls[w] = std::make_unique<SpecularWall>();
  }
  if (gas.gravity > 0) physics.field = std::make_unique<Gravity>(gas.gravity);
  if (gas.hole_area > 0) {
    // Wall 5 gives axis 2, side 1: the hole lies in the z-high contact plane, one radius inside
    // zmax.
    const int axis = gas.hole_wall / 2, side = gas.hole_wall % 2;
    const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
    std::array<double, 3> centre{gas.xmax / 2, gas.ymax / 2, gas.zmax / 2};
    centre[axis] = side == 0 ? gas.radius : extent[axis] - gas.radius;
    physics.hole = Physics::Hole{gas.hole_wall, std::sqrt(gas.hole_area) / 2, centre};
    physics.inside.assign(static_cast<std::size_t>(gas.particles), 1);
  }
  if (gas.piston_speed > 0) {
    physics.piston = PistonProtocol{
        .start = gas.zmax,
        .end = gas.piston_end,
        .speed = gas.piston_speed,
        .returns = gas.piston_stroke == static_cast<int>(PistonStroke::returns)};
    auto wall = std::make_unique<PistonWall>();
    // The raw pointer is taken before the move and stays valid, because moving a unique_ptr leaves
    // the wall at its address.
    physics.piston_wall = wall.get();
    // Replaces whatever the loop put at index 5, even a heat bath.
    physics.walls[wall_of(2, 1)] = std::move(wall);
  }
  return physics;
}

}  // namespace idealgas
