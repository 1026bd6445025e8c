// The pair force sweep: Coulomb repulsion between every pair of particles,
//   F_i = C * sum over j != i of (r_i - r_j) / |r_i - r_j|^3,
// each unordered pair visited once and applied to both (Newton's third law).
// There is no cutoff; a coincident pair (|r_i - r_j| = 0) contributes nothing.
#pragma once

#include <span>

namespace idealgas {

struct Positions {
  std::span<const double> x, y, z;
};

struct Forces {
  std::span<double> x, y, z;  // overwritten, same length as the positions
};

// The straightforward scalar loop: the baseline that the fast sweep is
// measured against and checked against.
void coulomb_forces_reference(Positions r, double coupling, Forces f);

// The sweep the program runs: same sum, vectorised (4-wide on CPUs with AVX2,
// chosen at run time), rounding differently in the last bits.
void coulomb_forces(Positions r, double coupling, Forces f);

}  // namespace idealgas
