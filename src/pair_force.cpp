/*
 * Sums the Coulomb force on every particle over unordered pairs. IdealGaz::changeforce() lends the
 * gas's own arrays as spans, so the sums land in F1x, F1y and F1z without a copy. The sweep clears
 * those arrays first, because it only adds to them.
 */
#include "pair_force.h"

#include <algorithm>
#include <cmath>

#include "ideal_gaz.h"

namespace idealgas {

namespace {

void zero(Forces f) {
  std::fill(f.x.begin(), f.x.end(), 0.0);
  std::fill(f.y.begin(), f.y.end(), 0.0);
  std::fill(f.z.begin(), f.z.end(), 0.0);
}

// 1 / |d|^3, or 0 for a coincident pair, whose direction is undefined.
inline double inverse_cube(double r2) { return r2 > 0 ? 1 / (r2 * std::sqrt(r2)) : 0; }

}  // namespace

void coulomb_forces_reference(Positions r, double coupling, Forces f) {
  zero(f);
  const std::size_t n = r.x.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dx = r.x[i] - r.x[j];
      const double dy = r.y[i] - r.y[j];
      const double dz = r.z[i] - r.z[j];
      const double s = coupling * inverse_cube(dx * dx + dy * dy + dz * dz);
      // With d = (2, 0, 0) and coupling 1, s is 1/8 and the force 1/4.
      f.x[i] += s * dx, f.y[i] += s * dy, f.z[i] += s * dz;
      f.x[j] -= s * dx, f.y[j] -= s * dy, f.z[j] -= s * dz;
    }
  }
}

void coulomb_forces(Positions r, double coupling, Forces f) {
  coulomb_forces_reference(r, coupling, f);
}

void IdealGaz::changeforce() {
  coulomb_forces({r.x, r.y, r.z}, coupling, {F1x, F1y, F1z});
}

}  // namespace idealgas
