#include "run_files.h"

#include <optional>
#include <sstream>

#include "app/csv_output.h"
#include "app/hard_sphere_outputs.h"
#include "app/json_output.h"
#include "app/physics_outputs.h"
#include "app/piston_outputs.h"
#include "app/provenance.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_watch.h"
#include "core/kinetic_theory.h"
#include "core/observers.h"
#include "core/physics_theory.h"
#include "core/summary.h"

namespace idealgas::web {

// The steps of the command line's single run (app/experiment.cpp), with every
// output asked for: the same observers on the same cycle.
RunFiles run_files(const LabSetup& setup) {
  IdealGaz gas(setup.seed, setup.gas);
  const long steps = static_cast<long>(setup.run.blocks) * setup.run.steps_per_block;
  const KineticExpectation expectation = kinetic_expectation(gas, steps);
  const bit initial_velocities = gas.v;

  // What made the files, on the CSVs' first line and in the JSON: the
  // program's version and the pair kernel that ran (the browser's own).
  const std::string comment = csv_provenance_comment(
      this_program(setup.gas), parameters_json(setup.gas, setup.run, setup.seed));
  std::ostringstream report, csv;
  ObserverList observers;
  CsvWriter csv_writer(csv, comment);
  observers.add(csv_writer);
  HardSphereWatch spheres(gas, setup.run);
  observers.add(spheres);
  PhysicsWatches watches(gas, setup.run);
  watches.add_to(observers);
  const RunResult result = gas.cycle(report, setup.run, &observers);

  const HardSphereResults hs = spheres.results();
  const double speed_change = relative_speed_change(initial_velocities, gas.v);
  RunSummary summary = setup.gas.collisions
                           ? hard_sphere_run_summary(result, expectation, speed_change, hs)
                           : summarise(result, expectation, speed_change);
  if (const std::string why = kinetic_theory_reason(setup.gas); !why.empty() && !setup.gas.collisions)
    set_expectation_aside(summary, why);  // as the command line sets it aside
  auto json = run_json(setup.gas, setup.run, setup.seed, result, summary);
  // Two kinds: each kind's speeds in its own bins, as the command line writes them.
  const std::optional<SpeciesWatch>& kinds = watches.experiments.kinds;
  RunFiles files{report.str(), summary_text(summary, setup.gas.radius), csv.str(), "",
                 comment + (kinds ? kinds_speeds_csv(gas, *kinds) : speeds_csv(hs))};
  if (setup.gas.collisions) {
    const double ideal_ratio = ideal_pressure_ratio({gas.xmax, gas.ymax, gas.zmax}, gas.R);
    files.summary = hard_sphere_summary_text(result, ideal_ratio, 2 * gas.R, hs);
    json["hard_spheres"] = hard_sphere_json(hs, ideal_ratio);
  }
  // The physics rows' block and object, as the command line makes them; for
  // hard spheres with physics (gravity, two kinds) the command line's summary
  // and JSON say more than these: such files are not offered.
  if (uses_physics_rows(setup.gas) && !setup.gas.collisions) {
    const std::optional<PhysicsReport> physics = watches.report(gas, steps);
    const double thermal = watches.thermal_pressure(gas, result);
    files.summary += physics_summary_text(physics, thermal, gas);
    json["physics"] = physics_json(watches, physics, thermal, gas);
  }
  files.complete = !setup.gas.collisions || !gas.has_physics();
  json["pair_sweep"] = pair_sweep_json(gas);
  files.json = json.dump(2) + "\n";
  return files;
}

}  // namespace idealgas::web
