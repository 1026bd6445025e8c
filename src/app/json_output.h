// The run as one JSON object: parameters, seed, generator, blocks, finals and
// the summary's figures.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/ideal_gaz.h"
#include "core/summary.h"

namespace idealgas {

nlohmann::ordered_json parameters_json(const GasParameters& gas, const RunParameters& run,
                                       std::uint32_t seed);

// The parameter table, for front-ends that build their controls from it
// (idealgas --parameters-json).
nlohmann::ordered_json parameter_table_json();

nlohmann::ordered_json run_json(const GasParameters& gas, const RunParameters& run,
                                std::uint32_t seed, const RunResult& result,
                                const RunSummary& summary);

}  // namespace idealgas
