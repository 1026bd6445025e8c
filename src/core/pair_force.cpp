// The pair sweep's free functions: the straightforward loop, and one kernel
// over all rows. The kernels are in pair_kernels*.cpp, the choice among them
// in pair_kernel_choice.cpp, and the thread team of PairForces in
// pair_team.cpp.
#include "core/pair_force.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/pair_kernels.h"

namespace idealgas {

namespace {

void zero(Forces f) {
  std::fill(f.x.begin(), f.x.end(), 0.0);
  std::fill(f.y.begin(), f.y.end(), 0.0);
  std::fill(f.z.begin(), f.z.end(), 0.0);
}

// 1 / |d|^3, or 0 for a coincident pair, whose direction is undefined.
inline double inverse_cube(double r2) { return r2 > 0 ? 1 / (r2 * std::sqrt(r2)) : 0; }

void sweep_with(pair_kernels::RowsKernel rows, Positions r, double coupling, Forces f) {
  zero(f);
  rows(pair_kernels::coordinates_of(r), coupling, 0, r.x.size(), 0, pair_kernels::sums_of(f));
}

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
      f.x[i] += s * dx, f.y[i] += s * dy, f.z[i] += s * dz;
      f.x[j] -= s * dx, f.y[j] -= s * dy, f.z[j] -= s * dz;
    }
  }
}

void coulomb_forces_with(PairKernel kernel, Positions r, double coupling, Forces f) {
  sweep_with(pair_kernels::rows_kernel(kernel), r, coupling, f);
}

void coulomb_forces(Positions r, double coupling, Forces f) {
  static const pair_kernels::RowsKernel rows = pair_kernels::rows_kernel(fastest_kernel());
  sweep_with(rows, r, coupling, f);
}

}  // namespace idealgas
