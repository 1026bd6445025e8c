#include "core/moving_wall.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace idealgas {

namespace {

// A hit of the moving wall at velocity u by a particle at velocity v.
void hit_moving(MovingWallHit& out, double v, double u, double mass) {
  out.velocity = 2 * u - v;
  out.impulse += 2 * mass * (v - u);
  out.work += 2 * mass * u * (u - v);
  ++out.hits;
}

void hit_fixed_low(MovingWallHit& out, double v, double mass) {
  out.velocity = -v;
  out.low_impulse += 2 * mass * -v;
  ++out.low_hits;
}

// Every particle the wall pass sees crossed at most a few planes; a particle
// that would cross the free length this often in one drift is beyond what
// the piston's step can follow.
constexpr int most_hits_in_a_drift = 1000000;

// The whole drift again, hit by hit at each hit's own time: the particle
// started the drift at x - v dt, inside; the moving plane was at
// hi - u (dt - s) at time s of the drift.
MovingWallHit follow_through_the_drift(double x, double v, double lo, double hi, double u,
                                       double dt, double mass) {
  MovingWallHit out{x - v * dt, v, 0, 0, 0, 0, 0};
  double s = 0;
  for (int hit = 0; hit < most_hits_in_a_drift; ++hit) {
    const double z = out.position, w = out.velocity;
    const double plane = hi - u * (dt - s);
    const double to_low = w < 0 ? (lo - z) / w : HUGE_VAL;
    const double to_high = w > u ? (plane - z) / (w - u) : HUGE_VAL;
    const double wait = std::max(0.0, std::min(to_low, to_high));
    if (!(s + wait < dt)) {
      out.position = z + w * (dt - s);
      return out;
    }
    s += wait;
    if (to_high <= to_low) {
      out.position = hi - u * (dt - s);
      hit_moving(out, w, u, mass);
    } else {
      out.position = lo;
      hit_fixed_low(out, w, mass);
    }
  }
  throw std::domain_error("a particle crosses the piston's free length too often in one step");
}

}  // namespace

MovingWallHit reflect_between_fixed_and_moving(double x, double v, double lo, double hi, double u,
                                               double dt, double mass) {
  MovingWallHit out{x, v, 0, 0, 0, 0, 0};
  if (!std::isfinite(x) || !std::isfinite(v)) return out;
  const bool at_high = x >= hi && v > u, at_low = x <= lo && v < 0;
  if (at_high && x - hi < hi - lo) {
    out.position = 2 * hi - x;
    hit_moving(out, v, u, mass);
    return out;
  }
  if (at_low && lo - x < hi - lo && 2 * lo - x < hi) {
    out.position = 2 * lo - x;
    hit_fixed_low(out, v, mass);
    return out;
  }
  if (at_high || at_low) {
    // Past a plane by more than the free length, or through the low plane
    // and on past the moving one: the drift crossed both.
    return follow_through_the_drift(x, v, lo, hi, u, dt, mass);
  }
  return out;
}

long PistonProtocol::stroke_steps() const {
  const double steps = std::round(std::abs(end - start) / speed);
  return steps < 1 ? 1 : static_cast<long>(steps);
}

double PistonProtocol::actual_speed() const {
  return moves() ? std::abs(end - start) / static_cast<double>(stroke_steps()) : 0;
}

double PistonProtocol::extent_at(long t) const {
  t -= begins;
  if (!moves() || t <= 0) return start;
  const long stroke = stroke_steps();
  const auto along = [&](long into) {
    return start + (end - start) * (static_cast<double>(into) / static_cast<double>(stroke));
  };
  if (t <= stroke) return along(t);
  if (!returns) return end;
  if (t < 2 * stroke) return along(2 * stroke - t);
  return start;
}

double PistonProtocol::velocity_before(long t) const {
  t -= begins;
  if (!moves() || t <= 0 || t > moving_steps()) return 0;
  const double u = (end - start) / static_cast<double>(stroke_steps());
  return t <= stroke_steps() ? u : -u;
}

}  // namespace idealgas
