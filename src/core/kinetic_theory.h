// What kinetic theory expects of a run, from the gas's own velocities.
#pragma once

#include "core/ideal_gaz.h"

namespace idealgas {

// The expected wall pressure over the gas-law pressure N k T / V for a run of
// `steps` unit steps with specular walls. A particle's centre moves in the free
// width L - 2R of each axis, so it meets a wall of that axis |v_a| / (L_a - 2R)
// times per unit time; weighting the axes by S_a = sum_i v_ia^2 gives
//   sum_a S_a L_a / (L_a - 2R) / sum_a S_a,
// less one step in T: the first wall pass sees the particles before they move.
// The speeds |v_ia| are constants of the motion, so any moment of the run will do.
// With collisions, the hard spheres' instead: expected_hard_sphere_ratio.
double expected_pressure_ratio(const IdealGaz& gas, long steps);

// Carnahan-Starling at the first-order estimate of the bulk density, on each
// wall's free area, with the walls' edges to first order (hard_sphere_theory.h).
double expected_hard_sphere_ratio(const IdealGaz& gas);

}  // namespace idealgas
