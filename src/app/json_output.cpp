#include "app/json_output.h"

namespace idealgas {

namespace {

nlohmann::ordered_json pressures_json(const PressurePair& pair) {
  return {{"P1", pair.wall}, {"P2", pair.gas_law}, {"difference", pair.wall - pair.gas_law}};
}

}  // namespace

nlohmann::ordered_json parameters_json(const GasParameters& gas, const RunParameters& run,
                                       std::uint32_t seed) {
  return {{"particles", gas.particles},
          {"blocks", run.blocks},
          {"steps_per_block", run.steps_per_block},
          {"box", {gas.xmax, gas.ymax, gas.zmax}},
          {"radius", gas.radius},
          {"speed", gas.speed},
          {"seed", seed}};
}

nlohmann::ordered_json run_json(const GasParameters& gas, const RunParameters& run,
                                std::uint32_t seed, const RunResult& result,
                                const RunSummary& summary) {
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  for (const PressurePair& block : result.blocks) blocks.push_back(pressures_json(block));
  return {
      {"program", "idealgas"},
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

}  // namespace idealgas
