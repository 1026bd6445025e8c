// What a single run with physics rows (heat baths, gravity, the piston, two
// kinds, the hole, a mass or temperature of its own) watches and reports:
// the watches on its cycle, then the checks, the summary's Physics block and
// the JSON's "physics" object. The command line's single run and the page's
// downloads both make them here, so that their texts are the same.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/effusion.h"
#include "core/experiment_watches.h"
#include "core/observers.h"
#include "core/physics_theory.h"
#include "core/piston_watch.h"
#include "core/species.h"

namespace idealgas {

struct PhysicsWatches {
  // The watches the gas's physics asks for (none for the plain gas).
  PhysicsWatches(const IdealGaz& gas, const RunParameters& run);
  PhysicsWatches(const PhysicsWatches&) = delete;
  PhysicsWatches& operator=(const PhysicsWatches&) = delete;

  void add_to(ObserverList& observers);

  // After the run: the physics watch's checks and lines, then the piston's,
  // the kinds' and the hole's (with collisions `spheres`, the run's
  // hard-sphere results); none for a gas without physics. `experiment_from`,
  // if given, receives the index of the first of the piston's, kinds' and
  // hole's checks (see recorded_checks).
  std::optional<PhysicsReport> report(const IdealGaz& gas, long steps,
                                      const HardSphereResults* spheres = nullptr,
                                      std::size_t* experiment_from = nullptr) const;

  // The pressure whose N k T / V the temperature lines read k T from: the
  // run's mean N k T / V, or where N or V change (the hole, the piston) the
  // steps' own k T's mean, at the final N and V.
  double thermal_pressure(const IdealGaz& gas, const RunResult& result) const;

  std::unique_ptr<PhysicsWatch> physics;
  ExperimentWatches experiments;  // the piston's, the kinds' and the hole's
};

// The lines a run with physics rows adds after the summary.
std::string physics_summary_text(const std::optional<PhysicsReport>& physics,
                                 double gas_law_pressure, const IdealGaz& gas);

// The JSON's "physics" object of a run without collisions, with its
// "piston" and "effusion" parts.
nlohmann::ordered_json physics_json(const PhysicsWatches& watches,
                                    const std::optional<PhysicsReport>& physics,
                                    double thermal_pressure, const IdealGaz& gas);

}  // namespace idealgas
