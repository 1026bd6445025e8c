// Changes a running gas takes between two steps, as a knob on the apparatus
// would make them: the next step goes on from the state as it is, under the
// new conditions. (The page's live run and anything else that drives a gas
// step by step use these; a run from the command line never changes.)
#pragma once

#include <cstdint>

namespace idealgas {

class IdealGaz;

// Makes wall `wall` (by index, wall_of in core/physics.h) a heat bath at
// `kT` in energy units, or a specular wall for kT = 0, from the next step on.
// A gas without physics gains it here (its other walls specular, its ledger
// starting from the state now), drawing its walls' randomness as a run with
// heat baths from the start would (the stream of `seed`). Throws
// std::invalid_argument for a kT that is negative or not finite, the
// piston's wall, or hard spheres (their flight has specular walls only).
void set_wall_temperature(IdealGaz& gas, int wall, double kT, std::uint32_t seed);

// Makes the z-high wall a piston that moves, from the next step (`now`, the
// steps taken so far) on, from where it is to the z extent `end` at `speed`
// (0: it rests where it is), one way (core/moving_wall.h). The free
// adiabat's start becomes the state now. A gas without physics gains it, as
// above. Throws std::invalid_argument for a speed or end that is negative or
// not finite, an end that leaves no room between the z contact planes, hard
// spheres or a hole (neither takes a moving wall yet).
void drive_piston(IdealGaz& gas, long now, double speed, double end, std::uint32_t seed);

}  // namespace idealgas
