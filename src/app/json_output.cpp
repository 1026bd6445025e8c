/*
 * Turns the parameter table, a run's results, its checks against theory and its pair-force kernel
 * into JSON values, which are returned and not written to a stream here. One table drives two of
 * them: parameter_table_json describes each row, and parameters_json reads the rows' values out of
 * a run. run_json embeds the latter but leaves out the physics report and the pair sweep. Keys
 * keep the order they are inserted in, so moving an entry reorders the output.
 */
#include "app/json_output.h"

#include "app/provenance.h"
#include "core/parameters.h"

namespace idealgas {

namespace {

nlohmann::ordered_json pressures_json(const PressurePair& pair) {
  return {{"P1", pair.wall}, {"P2", pair.gas_law}, {"difference", pair.wall - pair.gas_law}};
}

// A whole-number parameter's numbers as JSON integers, a real one's as numbers.
nlohmann::ordered_json number_json(const Parameter& p, double value) {
  // The cast makes 1000.0 print as 1000. It drops any fraction, and the value must fit a long
  // long, or the conversion is undefined.
  if (p.whole()) return static_cast<long long>(value);
  return value;
}

nlohmann::ordered_json parameter_row_json(const Parameter& p) {
  nlohmann::ordered_json row = {
      {"name", p.name},
      {"option", p.option},
      {"option_value", p.option_value},
      {"option_values", option_value_count(p.option)},
      {"metavar", p.metavar},
      {"record_key", p.record_key},
      {"type", p.whole() ? "integer" : "number"},
      {"unit", p.unit},
      {"min", number_json(p, p.range.min)},
      {"max", number_json(p, p.range.max)},
      {"min_open", p.range.min_open},
      {"max_open", p.range.max_open},
      {"default", p.has_default() ? number_json(p, p.default_value()) : nullptr},
  };
  if (!p.has_default()) row["default_text"] = p.default_text;
  row["help"] = p.help;
  row["sweepable"] = p.sweepable;
  row["moves_gas_law"] = p.moves_gas_law;
  // Assigning to keys already there replaces the type and the default without moving them. The
  // default is read without asking has_default(), so a choice row must have one.
  if (p.is_choice()) {
    row["type"] = "choice";
    row["default"] = choice_name(p, p.default_value());
    nlohmann::ordered_json choices = nlohmann::ordered_json::array();
    for (const Choice& c : p.choices) choices.push_back({{"name", c.name}, {"help", c.help}});
    row["choices"] = choices;
  }
  // These two keys are left out, not set to null or false, where they do not apply.
  if (p.is_keyed()) row["option_key"] = p.option_key;
  if (p.recorded_when_set) row["recorded_when_set"] = true;
  return row;
}

}  // namespace

nlohmann::ordered_json parameter_table_json() {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Parameter& p : parameters) rows.push_back(parameter_row_json(p));
  return {
      {"program", "idealgas"},
      {"units",
       "the program's own: box 10 x 10 x 100 lengths, particle mass 0.01, time step 1; k and q "
       "are SI"},
      {"parameters", rows},
      {"constraints",
       {{{"names", {"radius", "box-x", "box-y", "box-z"}},
         {"rule", "2 radius < the smallest box extent"}}}},
  };
}

// In the table's order; the rows of one option (the box) form an array.
nlohmann::ordered_json parameters_json(const GasParameters& gas, const RunParameters& run,
                                       std::uint32_t seed) {
  const RunSetup setup{seed, gas, run};
  // An explicit object, so that a run with no recorded rows gives {} and not null.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const Parameter& p : parameters) {
    if (!is_recorded(p, setup)) continue;  // a run without it reads as before
    const double v = p.field.get(setup);
    // The value arrives as a double and the row decides what it becomes: a 1 is true for a
    // boolean, a name for a choice, and a number otherwise. The wrappers give the branches one
    // type.
    nlohmann::ordered_json value = p.field.boolean ? nlohmann::ordered_json(v != 0)
                                   : p.is_choice() ? nlohmann::ordered_json(choice_name(p, v))
                                                   : number_json(p, v);
    // push_back on a key not yet there makes an array of it, so box rows of 10, 10 and 100 under
    // one record key become [10, 10, 100]. The option's own value count decides this, not how many
    // of its rows were recorded.
    if (option_value_count(p.option) == 1)
      json[p.record_key] = std::move(value);
    else
      json[p.record_key].push_back(std::move(value));
  }
  return json;
}

nlohmann::ordered_json run_json(const GasParameters& gas, const RunParameters& run,
                                std::uint32_t seed, const RunResult& result,
                                const RunSummary& summary) {
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const PressurePair& block : result.blocks) blocks.push_back(pressures_json(block));
  const Provenance made_by = this_program(gas);
  return {
      {"program", "idealgas"},
      {"version", made_by.version},
      {"kernel", made_by.kernel},
      {"parameters", parameters_json(gas, run, seed)},
      {"generator", "mt19937 seeded with the seed; each draw is gen() >> 17, over 0..32767"},
      {"blocks", blocks},
      {"final", pressures_json(result.run)},
      {"summary",
       {{"P1_standard_error", summary.wall_error},
        {"ratio", summary.ratio},
        {"ratio_standard_error", summary.ratio_error},
        {"expected_ratio", summary.expected_ratio},
        {"expected_P1", summary.expected_wall},
        {"relative_difference", summary.relative_difference},
        {"standard_errors_apart", summary.standard_errors_apart},
        {"block_P1_standard_error", summary.block_wall_error},
        {"verdict", verdict_name(summary.judgement.verdict)},
        {"reason", summary.judgement.reason}}},
  };
}

nlohmann::ordered_json physics_report_json(const PhysicsReport& report, double gas_law_pressure,
                                           int particles, double volume) {
  // From P V = N k T: a pressure of 2 in a volume of 10000 with 1000 particles gives a kT of 20.
  // The particle count must not be zero.
  const double kT = gas_law_pressure * volume / particles;
  nlohmann::ordered_json json = {{"temperature", {{"kT", kT}, {"kelvin", kT / k}}}};
  nlohmann::ordered_json walls = nlohmann::ordered_json::array();
  for (const WallFigures& w : report.walls) {
    // A null name marks an unused slot, skipped before the object is built because a null pointer
    // cannot become a JSON string.
    if (w.name == nullptr) continue;
    walls.push_back({{"name", w.name},
                     {"kind", w.heat_bath ? "heat bath" : "specular"},
                     {"kT", w.kT},
                     {"impulse", w.impulse},
                     {"heat", w.heat},
                     {"pressure", w.pressure},
                     {"heat_flux", w.heat_flux}});
  }
  // The walls key is left out when there are none, while checks is written even when empty.
  if (!walls.empty()) json["walls"] = walls;
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const Check& c : report.checks)
    checks.push_back({{"check", c.key},
                      {"measured", c.measured},
                      {"expected", c.expected},
                      {"error", c.error},
                      {"standard_errors_apart", c.standard_errors_apart()},
                      {"verdict", verdict_name(c.judgement.verdict)},
                      {"reason", c.judgement.reason}});
  json["checks"] = checks;
  return json;
}

nlohmann::ordered_json pair_sweep_json(const IdealGaz& gas) {
  const PairForces& sweep = gas.pair_sweep();
  if (!gas.has_pair_forces())
    return {{"kernel", "none"},
            {"why", "no pair forces: the charge is 0"},
            {"threads", sweep.threads()}};
  const KernelChoice& choice = measured_kernel_choice();
  // The settled choice's reason fits the sweep only if both name the same kernel; a sweep running
  // another one is reported as asked for.
  const bool chosen = sweep.kernel() == choice.kernel;
  return {{"kernel", pair_kernel_name(sweep.kernel())},
          {"why", !chosen || choice.asked_for ? "asked for with --kernel" : choice.why(false)},
          {"threads", sweep.threads()}};
}

}  // namespace idealgas
