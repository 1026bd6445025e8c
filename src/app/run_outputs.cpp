#include "app/run_outputs.h"

#include "app/hard_sphere_outputs.h"
#include "app/json_output.h"
#include "core/hard_sphere_theory.h"

namespace idealgas {

namespace {

// Spheres of two masses: the hard-sphere verdict (one mass's speeds and
// equation of state at the measured bulk) stands aside for the kinds' checks.
RunSummary two_kinds_of_spheres_summary(const RunResult& result,
                                        const KineticExpectation& expectation,
                                        double speed_change) {
  RunSummary summary = summarise(result, expectation, speed_change);
  summary.judgement = {Verdict::not_applicable,
                       "hard spheres of two kinds are judged by the kinds' checks"};
  return summary;
}

// Heat-bath walls that are not all at one k T: the gas has no one
// temperature for the equation of state (every wall at one k T: it relaxes to
// it, and the hard-sphere verdict takes the walls' k T).
bool without_one_temperature(const IdealGaz& gas) {
  return gas.physics && gas.physics->any_heat_bath() && gas.physics->common_bath_kT() == 0;
}

// With collisions the summary judges by the hard-sphere equation of state
// at the bulk density measured in the middle of the box, where that judges
// the run at all; the JSON gains a "hard_spheres" object.
void hard_sphere_texts(const FinishedRun& run, RunOutputTexts& texts) {
  const IdealGaz& gas = run.gas;
  const HardSphereResults& hs = *run.spheres;
  const double ideal_ratio = ideal_pressure_ratio({gas.xmax, gas.ymax, gas.zmax}, gas.R);
  // The equation of state and the speeds are judged for spheres of one mass:
  // a mixture's run is judged by its kinds' checks (core/species.h).
  const bool one_kind = gas.masses.empty();
  std::string& text = texts.summary_text;
  if (run.setup.gas.gravity > 0)
    text += "Hard spheres under gravity: the density varies with height, so the hard-sphere "
            "equation of state at one bulk density does not judge this run; the weight check "
            "below does.\n";
  else if (without_one_temperature(gas))
    text += "Hard spheres between heat-bath walls that are not all at one k T: the gas has no "
            "one temperature, so the hard-sphere equation of state does not judge this run; "
            "the heat baths' lines below show it.\n";
  else if (gas.physics && gas.physics->piston)
    text += "Hard spheres under the piston: the volume and the temperature change through the "
            "run, so the hard-sphere equation of state at one bulk density does not judge it; "
            "the adiabat below does.\n";
  else if (gas.physics && gas.physics->hole)
    text += "Hard spheres leaving through a hole: their number and temperature change through "
            "the run, so the hard-sphere equation of state does not judge it; the effusion "
            "checks below do.\n";
  else if (one_kind)
    text += hard_sphere_summary_text(run.result, ideal_ratio, 2 * gas.R, hs);
  if (!one_kind)
    text +=
        "summary of the run: hard spheres of two kinds, judged by the kinds' checks "
        "below (the equation of state and the speed distribution are judged for one "
        "kind only)\n";
  if (texts.physics) text += physics_summary_text(texts.physics, texts.thermal_pressure, gas);

  RunSummary& summary = texts.summary;
  summary = one_kind
                ? hard_sphere_run_summary(run.result, run.expectation, run.speed_change, hs)
                : two_kinds_of_spheres_summary(run.result, run.expectation, run.speed_change);
  if (without_one_temperature(gas))
    summary.judgement = {Verdict::not_applicable,
                         "heat-bath walls at different k T: the gas has no one temperature"};
  if (gas.physics && gas.physics->piston)
    summary.judgement = {Verdict::not_applicable,
                         "the piston changes the volume: the adiabat judges the run"};
  if (gas.physics && gas.physics->hole)
    summary.judgement = {Verdict::not_applicable,
                         "spheres leave through the hole: the effusion checks judge the run"};
  auto& j = texts.json;
  j = run_json(run.setup.gas, run.setup.run, run.setup.seed, run.result, summary);
  if (one_kind) j["hard_spheres"] = hard_sphere_json(hs, ideal_ratio);
  if (texts.physics)
    j["physics"] = physics_report_json(*texts.physics, texts.thermal_pressure,
                                       gas.particle_count(), gas.volume());
}

// Without collisions the summary is kinetic theory's, set aside where the
// physics rows take the run beyond it; the physics watch's lines follow.
void free_particle_texts(const FinishedRun& run, RunOutputTexts& texts) {
  const GasParameters& asked = run.setup.gas;
  RunSummary& summary = texts.summary;
  summary = summarise(run.result, run.expectation, run.speed_change);
  if (const std::string why = kinetic_theory_reason(asked); !why.empty())
    set_expectation_aside(summary, why);
  texts.summary_text = summary_text(summary, asked.radius);
  if (uses_physics_rows(asked))
    texts.summary_text += physics_summary_text(texts.physics, texts.thermal_pressure, run.gas);
  auto& j = texts.json;
  j = run_json(asked, run.setup.run, run.setup.seed, run.result, summary);
  if (uses_physics_rows(asked))
    j["physics"] = physics_json(run.watches, texts.physics, texts.thermal_pressure, run.gas);
}

}  // namespace

RunOutputTexts run_output_texts(const FinishedRun& run) {
  RunOutputTexts texts;
  const long steps = static_cast<long>(run.setup.run.blocks) * run.setup.run.steps_per_block;
  texts.physics = run.watches.report(run.gas, steps, run.spheres, &texts.experiment_from);
  texts.thermal_pressure = run.watches.thermal_pressure(run.gas, run.result);
  if (run.spheres)
    hard_sphere_texts(run, texts);
  else
    free_particle_texts(run, texts);
  texts.json["pair_sweep"] = pair_sweep_json(run.gas);
  return texts;
}

}  // namespace idealgas
