// The summary and the JSON document of one finished run, as --summary and
// --json give them. The command line's single run and the Python module's
// run() both make them here, so that the two say the same for every gas:
// the plain gas, hard spheres, and the physics rows (heat baths, gravity,
// the piston, two kinds, the hole).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/physics_outputs.h"
#include "core/hard_sphere_watch.h"
#include "core/kinetic_theory.h"
#include "core/parameters.h"
#include "core/physics_theory.h"
#include "core/summary.h"

namespace idealgas {

// A run at its end: what it was asked, the gas as it ended, what it measured.
struct FinishedRun {
  const RunSetup& setup;
  const IdealGaz& gas;
  const RunResult& result;
  const KineticExpectation& expectation;  // of the gas as drawn
  double speed_change;                     // relative_speed_change from the start
  const PhysicsWatches& watches;
  const HardSphereResults* spheres = nullptr;  // with collisions, the hard spheres' results
};

struct RunOutputTexts {
  RunSummary summary;  // the JSON's "summary" (without collisions, the plain plot's expected P1)
  std::optional<PhysicsReport> physics;  // none for a gas without physics rows
  std::size_t experiment_from = 0;  // the first of the piston's, kinds' and hole's checks
  double thermal_pressure = 0;      // PhysicsWatches::thermal_pressure
  std::string summary_text;         // --summary's lines after the report
  nlohmann::ordered_json json;      // --json's document
};

RunOutputTexts run_output_texts(const FinishedRun& run);

}  // namespace idealgas
