// The outputs of work and mixtures beyond the summary: the piston's JSON
// object and its picture, the P-V path against the adiabats; the two kinds'
// picture, their mean energies per particle through the run.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/atomic_file.h"
#include "core/ideal_gaz.h"
#include "core/piston_watch.h"
#include "core/effusion.h"
#include "core/species.h"

namespace idealgas {

// {"speed", "end", "stroke", "stroke_steps", "work", "kinetic_z_start",
//  "kinetic_z_end", "kinetic_z_expected", "kinetic_z_naive", "relative_error",
//  "path": [{"time", "extent", "volume", "pressure", "kinetic_z", "kinetic_xy"}...]}
nlohmann::ordered_json piston_json(const IdealGaz& gas, const PistonWatch& watch);

// The pressure on the piston against the box's volume, frame by frame, on
// log-log axes, with the free adiabat (P W^3 constant, from each particle's
// invariant and from the start's T_z) and the isotropic one (P V^(5/3)).
void plot_piston(const IdealGaz& gas, const PistonWatch& watch, const std::string& png_path,
                 ScratchDirectory& scratch);

// Each kind's mean kinetic energy per particle against the step, frame by
// frame, with their common mean: with collisions they meet (equipartition),
// without each keeps its own.
void plot_species(const IdealGaz& gas, const SpeciesWatch& watch, const std::string& png_path,
                  ScratchDirectory& scratch);

// The --speeds CSV of two kinds: "kind,speed_from,speed_to,fraction,
// start_fraction,maxwell_boltzmann", each kind's own bins (to 5 of its
// thermal speeds sqrt(k T / m)), over the instants its speeds were judged at
// (the end's where none were), at the k T they were judged at (the baths',
// or the gas's mean over those instants).
std::string kinds_speeds_csv(const IdealGaz& gas, const SpeciesWatch& watch);

// {"area", "wall", "kT", "rate_per_particle", "exits", "expected", "path": [{"time", "inside"}...]}
nlohmann::ordered_json effusion_json(const IdealGaz& gas, const EffusionWatch& watch);

// Each kind's particles inside against the step on a log scale, with the
// exponential the rate predicts (with heat-bath walls) from the relaxation on.
void plot_effusion(const IdealGaz& gas, const EffusionWatch& watch, const std::string& png_path,
                   ScratchDirectory& scratch);

}  // namespace idealgas
