// What a run with collisions cannot do, for every front-end alike: the
// spheres must fit in the box without overlap, and be slow enough for their
// wall hits to be followed one by one.
#pragma once

#include <string>

#include "core/ideal_gaz.h"

namespace idealgas {

// Why a gas with collisions cannot run, or empty if it can (or has no
// collisions): "30000 spheres of radius 0.39 do not fit in the box without
// overlap: at most 26010 do (as a close-packed lattice)", or "at speed 1e+100
// a sphere crosses the box up to ... times a step, ...".
std::string collisions_refusal(const GasParameters& gas);

}  // namespace idealgas
