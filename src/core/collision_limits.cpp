/*
 * Decides from the parameters alone whether a gas with collisions can be run, and words the
 * refusal if not. The tests go from geometry to work: whether the spheres fit, how densely they
 * fill the box, how often one crosses it, how often they collide. The first limit exceeded gives
 * the message, so Enskog's rate is judged only for packings up to freezing.
 */
#include "core/collision_limits.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/format_g.h"
#include "core/output_helpers.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_spheres.h"
#include "core/parameters.h"
#include "core/sphere_placement.h"

namespace idealgas {

namespace {

std::string show(double value) { return format_g(value, 2); }

double sphere_volume(double radius) { return 4 * std::numbers::pi / 3 * radius * radius * radius; }

double box_volume(const GasParameters& gas) { return gas.xmax * gas.ymax * gas.zmax; }

}  // namespace

double box_packing(const GasParameters& gas) {
  // 100 spheres of radius 0.5 in a 10 x 10 x 100 box fill 52.36 / 10000, about 0.005.
  return gas.particles * sphere_volume(gas.radius) / box_volume(gas);
}

double expected_collisions_per_step(const GasParameters& gas) {
  const double density = gas.particles / box_volume(gas);
  const double diameter = 2 * gas.radius;
  // The mean square of a component uniform over [0, speed]: speed 3 gives 3.
  const double kT_over_m = gas.speed * gas.speed / 3;
  return enskog_collision_rate(density, diameter, kT_over_m);
}

std::string collision_work_refusal(const GasParameters& gas) {
  if (!gas.collisions) return {};
  const long most = most_spheres_placed({gas.xmax, gas.ymax, gas.zmax}, gas.radius,
                                        static_cast<long>(parameter("particles").range.max));
  if (gas.particles > most)
    return std::to_string(gas.particles) + " spheres of radius " + show(gas.radius) +
           " do not fit in the box without overlap: at most " + std::to_string(most) +
           " do (as a close-packed lattice)";
  if (box_packing(gas) > freezing_packing) {
    // The cast rounds down, so the suggested count stays within the limit: radius 1 in a box of
    // side 10 gives 494 / 4.189 = 117.9, hence 117, while 118 would pack to 0.4943.
    const auto fluid = static_cast<long>(freezing_packing * box_volume(gas) /
                                         sphere_volume(gas.radius));
    return std::to_string(gas.particles) + " spheres of radius " + show(gas.radius) + " fill " +
           three_digits(box_packing(gas)) + " of the box, beyond the hard-sphere fluid's " +
           "freezing at packing " + show(freezing_packing) +
           ", where the spheres crystallise or jam and their collisions a step grow without "
           "bound: at most " + std::to_string(fluid) + " spheres of that radius";
  }
  // A component starts at up to `speed`: the fastest sphere crosses the
  // narrowest free width this many times a step (one time unit).
  const double narrowest = std::min({gas.xmax, gas.ymax, gas.zmax}) - 2 * gas.radius;
  // A centre moves only between the contact planes, one radius in from each wall: with radius 0.5
  // and a shortest edge of 10 the width is 9, so speed 18 makes 2 crossings a step.
  const double crossings = gas.speed / narrowest;
  if (crossings > HardSphereFlight::most_crossings_per_step)
    return "at speed " + show(gas.speed) + " a sphere crosses the box up to " + show(crossings) +
           " times a step, and with collisions every wall hit is an event: at most " +
           show(HardSphereFlight::most_crossings_per_step) + " (a lower --speed or a larger --box)";
  // The rate is per unit time, which is also per step because a step lasts one time unit.
  const double collisions = expected_collisions_per_step(gas);
  if (collisions > most_collisions_per_step)
    return "at speed " + show(gas.speed) + " each sphere collides about " + show(collisions) +
           " times a step (Enskog, at packing " + three_digits(box_packing(gas)) +
           "), and every collision is an event: at most " + show(most_collisions_per_step) +
           " (a lower --speed, or fewer or smaller spheres)";
  return {};
}

}  // namespace idealgas
