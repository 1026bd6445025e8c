// The picture of a run with physics (heat-bath walls, gravity): the density
// profile along z against its theory, and the gas's k T over the run against
// the walls'.
#pragma once

#include <string>

#include "app/atomic_file.h"
#include "core/ideal_gaz.h"
#include "core/physics_theory.h"

namespace idealgas {

void plot_physics_run(const IdealGaz& gas, const PhysicsMeasurements& measured,
                      const std::string& png_path, ScratchDirectory& scratch);

}  // namespace idealgas
