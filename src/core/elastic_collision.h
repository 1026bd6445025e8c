// The elastic collision of two smooth spheres of any masses.
#pragma once

#include <array>

namespace idealgas {

// Spheres of masses m1 and m2 in contact, `unit` the unit vector along the
// line of centres (from 2 to 1, or the other way: the rule is the same), and
// w = (v1 - v2) . unit. Only the components along the line of centres change:
//   v1' = v1 - (2 m2 / (m1 + m2)) w unit,   v2' = v2 + (2 m1 / (m1 + m2)) w unit,
// which conserves the momentum m1 v1 + m2 v2 and the kinetic energy (both to
// rounding). For equal masses both factors are exactly 1 (2m / (m + m) rounds
// to nothing), so the rule is then the plain exchange of those components, to
// the bit.
struct CollisionFactors {
  double first, second;  // 2 m2 / (m1 + m2), 2 m1 / (m1 + m2)
};

constexpr CollisionFactors collision_factors(double m1, double m2) {
  return {2 * m2 / (m1 + m2), 2 * m1 / (m1 + m2)};
}

inline void collide_elastic(std::array<double, 3>& v1, std::array<double, 3>& v2, double m1,
                            double m2, const std::array<double, 3>& unit) {
  double along = 0;
  for (int a = 0; a < 3; ++a) along += (v1[a] - v2[a]) * unit[a];
  const CollisionFactors f = collision_factors(m1, m2);
  for (int a = 0; a < 3; ++a) {
    v1[a] -= f.first * along * unit[a];
    v2[a] += f.second * along * unit[a];
  }
}

}  // namespace idealgas
