#include "walls.h"

#include <cmath>

namespace idealgas {

namespace {

// A particle went `overshoot` past the contact plane it first hits, in a slot of
// free width `width`. It bounces `bounces` times in all and ends `depth` inside
// the last plane it touched.
struct Fold {
  double depth;
  double bounces;
};

Fold fold(double overshoot, double width) {
  if (overshoot < width) return {overshoot, 1};
  const double depth = std::fmod(overshoot, width);  // exact
  const double crossings = std::round((overshoot - depth) / width);
  return {depth, crossings + 1};
}

bool is_odd(double count) { return std::fmod(count, 2) == 1; }

Reflection reflect_from_low(double x, double v, double lo, double hi) {
  const double overshoot = lo - x;
  if (overshoot < hi - lo) return {2 * lo - x, -v, 1, 0};  // the usual single bounce
  const auto [depth, bounces] = fold(overshoot, hi - lo);
  const double high_hits = std::floor(bounces / 2);
  if (is_odd(bounces)) return {lo + depth, -v, bounces - high_hits, high_hits};
  return {hi - depth, v, bounces - high_hits, high_hits};
}

Reflection reflect_from_high(double x, double v, double lo, double hi) {
  const double overshoot = x - hi;
  if (overshoot < hi - lo) return {2 * hi - x, -v, 0, 1};
  const auto [depth, bounces] = fold(overshoot, hi - lo);
  const double low_hits = std::floor(bounces / 2);
  if (is_odd(bounces)) return {hi - depth, -v, low_hits, bounces - low_hits};
  return {lo + depth, v, low_hits, bounces - low_hits};
}

}  // namespace

Reflection reflect_specular(double x, double v, double lo, double hi) {
  if (!std::isfinite(x)) return {x, v, 0, 0};
  if (x <= lo && v < 0) return reflect_from_low(x, v, lo, hi);
  if (x >= hi && v > 0) return reflect_from_high(x, v, lo, hi);
  return {x, v, 0, 0};
}

namespace {

double IdealGaz::*tally_of(Axis axis, Side side) {
  for (const Wall& wall : walls)
    if (wall.axis == axis && wall.side == side) return wall.tally;
  return nullptr;
}

struct AxisView {
  Axis axis;
  std::vector<double> bit::*component;
  double IdealGaz::*extent;
};

// Axes in the order the wall table first names them.
constexpr std::array<AxisView, 3> axes_in_wall_order{{
    {Axis::y, &bit::y, &IdealGaz::ymax},
    {Axis::x, &bit::x, &IdealGaz::xmax},
    {Axis::z, &bit::z, &IdealGaz::zmax},
}};

}  // namespace

// Each reflection delivers 2 m |v| to its wall; the tally adds 2 m times the
// new velocity component, so the low walls' tallies grow positive and the high
// walls' negative, and the run counts them by magnitude.
void IdealGaz::changespeedwall() {
  for (const AxisView& axis : axes_in_wall_order) {
    std::vector<double>& position = r.*axis.component;
    std::vector<double>& velocity = v.*axis.component;
    double& low_tally = this->*tally_of(axis.axis, Side::low);
    double& high_tally = this->*tally_of(axis.axis, Side::high);
    const double lo = R;
    const double hi = this->*axis.extent - R;
    for (int i = 0; i < particle_count(); ++i) {
      const Reflection hit = reflect_specular(position[i], velocity[i], lo, hi);
      if (hit.low_hits + hit.high_hits == 0) continue;
      position[i] = hit.position;
      velocity[i] = hit.velocity;
      const double speed = std::abs(hit.velocity);
      if (hit.low_hits > 0) low_tally += hit.low_hits * (two_m * speed);
      if (hit.high_hits > 0) high_tally += hit.high_hits * (two_m * -speed);
    }
  }
}

}  // namespace idealgas
