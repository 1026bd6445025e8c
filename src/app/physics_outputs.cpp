/*
 * Attaches the watches a gas's physics needs to a run, then turns what they measured into a
 * report, a text block and a JSON object. The constructor chooses the watches, add_to hooks them
 * into the cycle before it runs, and report reads them afterwards. The optional report then feeds
 * physics_summary_text and physics_json, which both accept an empty one.
 */
#include "app/physics_outputs.h"

#include "app/json_output.h"
#include "app/piston_outputs.h"

namespace idealgas {

PhysicsWatches::PhysicsWatches(const IdealGaz& gas, const RunParameters& run) {
  if (gas.has_physics()) physics = make_physics_watch(gas, run);
  experiments.prepare(gas, run);
}

void PhysicsWatches::add_to(ObserverList& observers) {
  if (physics) observers.add(as_observer(*physics));
  experiments.add_to(observers);
}

std::optional<PhysicsReport> PhysicsWatches::report(const IdealGaz& gas, long steps,
                                                    const HardSphereResults* spheres,
                                                    std::size_t* experiment_from) const {
  if (!physics) return std::nullopt;
  PhysicsReport report = physics_report(gas, measurements(*physics));
  // Must be read before the experiments append their checks: with 4 physics checks the index is 4.
  // The early return above leaves the caller's value untouched.
  if (experiment_from) *experiment_from = report.checks.size();
  experiments.report(gas, steps, report, spheres);
  return report;
}

double PhysicsWatches::thermal_pressure(const IdealGaz& gas, const RunResult& result) const {
  // With a piston or a hole, physics must be set too, since it is dereferenced untested. A mean k
  // T of 2 with 500 particles left in volume 1000 gives 1.
  if (!experiments.piston && !experiments.effusion) return result.run.gas_law;
  return measurements(*physics).series.mean(PhysicsMeasurements::kT_series).mean *
         gas.particle_count() / gas.volume();
}

std::string physics_summary_text(const std::optional<PhysicsReport>& physics,
                                 double gas_law_pressure, const IdealGaz& gas) {
  std::string text = "Physics:\n" +
                     temperature_line(gas_law_pressure, gas.particle_count(), gas.volume()) + "\n";
  if (physics)
    for (const std::string& line : physics->lines) text += line + "\n";
  return text;
}

nlohmann::ordered_json physics_json(const PhysicsWatches& watches,
                                    const std::optional<PhysicsReport>& physics,
                                    double thermal_pressure, const IdealGaz& gas) {
  auto j = physics_report_json(physics.value_or(PhysicsReport{}), thermal_pressure,
                               gas.particle_count(), gas.volume());
  if (const auto& piston = watches.experiments.piston) j["piston"] = piston_json(gas, *piston);
  if (const auto& effusion = watches.experiments.effusion)
    j["effusion"] = effusion_json(gas, *effusion);
  return j;
}

}  // namespace idealgas
