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
// std::invalid_argument for a kT that is negative or not finite, or the
// piston's wall. Hard spheres meet the new wall inside their next flight.
void set_wall_temperature(IdealGaz& gas, int wall, double kT, std::uint32_t seed);

// Makes the z-high wall a piston that moves, from the next step (`now`, the
// steps taken so far) on, from where it is to the z extent `end` at `speed`
// (0: it rests where it is), one way (core/moving_wall.h). The free
// adiabat's start becomes the state now. A gas without physics gains it, as
// above. Throws std::invalid_argument for a speed or end that is negative or
// not finite, an end that leaves no room between the z contact planes, or a
// hole (it takes no moving wall yet). Hard spheres meet the moving plane
// inside their flights, as with a piston from the start.
void drive_piston(IdealGaz& gas, long now, double speed, double end, std::uint32_t seed);

// Pumps `count` particles of `kind` (0 the first, 1 the second), each of
// mass `kind_mass`, into the gas between two steps, as a pump would at the
// gas's walls' temperature k T = `kT` (energy units): their centres uniform
// over the box, as the first particles were drawn (hard spheres: over the
// region the centres reach, each drawn again while it overlaps a sphere, at
// most 1000 times before the pump is refused as too dense, as it is at once
// beyond what the densest packing holds), their velocity components
// Maxwell-Boltzmann, normal with variance kT / m. The draws come from a
// stream of their own, of `seed` and `now` (the steps taken so far), so the
// same pump at the same step adds the same particles. A second kind brought
// into a gas without physics gives it the physics step (its mass enters the
// kick), its ledger starting from the state now, as above. Throws
// std::invalid_argument for a count that is not positive or would take the
// gas past max_particles, a kT or mass that is not positive and finite, and
// as IdealGaz::add_particles does; the gas is unchanged then.
inline constexpr int max_pumped_gas = 1'000'000;
void pump_particles(IdealGaz& gas, int kind, int count, double kT, double kind_mass,
                    std::uint32_t seed, long now);

}  // namespace idealgas
