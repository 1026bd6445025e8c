// The run as one JSON object: parameters, seed, generator, blocks, finals and
// the summary's figures.
#pragma once

#include "core/physics_theory.h"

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

// A run's physics beyond the plain box: its k T both ways, each wall's
// impulse, pressure and heat, and the checks against theory.
nlohmann::ordered_json physics_report_json(const PhysicsReport& report, double gas_law_pressure,
                                           int particles, double volume);

nlohmann::ordered_json run_json(const GasParameters& gas, const RunParameters& run,
                                std::uint32_t seed, const RunResult& result,
                                const RunSummary& summary);

// How the run's pair forces were computed: the kernel, why it was chosen
// (without the timings, which vary from run to run) and the threads. It
// never changes the run's numbers.
nlohmann::ordered_json pair_sweep_json(const IdealGaz& gas);

}  // namespace idealgas
