#include "core/collision_limits.h"

#include <algorithm>

#include "core/format_g.h"
#include "core/hard_spheres.h"
#include "core/parameters.h"
#include "core/sphere_placement.h"

namespace idealgas {

std::string collisions_refusal(const GasParameters& gas) {
  if (!gas.collisions) return "";
  const auto show = [](double value) { return format_g(value, 2); };
  const long most = most_spheres_placed({gas.xmax, gas.ymax, gas.zmax}, gas.radius,
                                        static_cast<long>(parameter("particles").range.max));
  if (gas.particles > most)
    return std::to_string(gas.particles) + " spheres of radius " + show(gas.radius) +
           " do not fit in the box without overlap: at most " + std::to_string(most) +
           " do (as a close-packed lattice)";
  // A component starts at up to `speed`: the fastest sphere crosses the
  // narrowest free width this many times a step (one time unit).
  const double narrowest = std::min({gas.xmax, gas.ymax, gas.zmax}) - 2 * gas.radius;
  const double crossings = gas.speed / narrowest;
  if (crossings > HardSphereFlight::most_crossings_per_step)
    return "at speed " + show(gas.speed) + " a sphere crosses the box up to " + show(crossings) +
           " times a step, and with collisions every wall hit is an event: at most " +
           show(HardSphereFlight::most_crossings_per_step) + " (a lower --speed or a larger --box)";
  return "";
}

}  // namespace idealgas
