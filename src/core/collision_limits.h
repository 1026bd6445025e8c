// What a gas of hard spheres may ask of the event-driven flight, checked
// before a run: every collision and every wall hit is an event, so a step's
// work grows with the packing (without bound as the spheres jam) and with the
// speed. A gas beyond these bounds is refused, never left to run for ever.
#pragma once

#include <string>

#include "core/ideal_gaz.h"

namespace idealgas {

// The hard-sphere fluid freezes at packing fraction 0.494 (Hoover and Ree);
// beyond it a gas crystallises, or jams near random close packing (0.64),
// where each sphere's collisions a unit of time grow without bound. The
// packing here is the spheres' share of the whole box, N (pi s^3 / 6) / V.
inline constexpr double freezing_packing = 0.494;

// Collisions per sphere per step, by Enskog's rate at the gas's packing,
// beyond which a run is refused: the same budget of events per sphere as the
// walls' (HardSphereFlight::most_crossings_per_step).
inline constexpr double most_collisions_per_step = 1e4;

// The spheres' share of the box's volume.
double box_packing(const GasParameters& gas);

// Enskog's collisions per sphere per unit time at the box packing, for
// velocity components uniform over [0, speed] (kT/m = speed^2 / 3).
double expected_collisions_per_step(const GasParameters& gas);

// Why a gas with collisions cannot be run, in words to follow "OPTION: ", or
// empty if it can (always empty without collisions): the spheres do not fit
// without overlap, pack beyond freezing, or would need more events a step
// than the budget allows.
std::string collision_work_refusal(const GasParameters& gas);

}  // namespace idealgas
