// Runs as JSON lines, one object per run: the unit by which ensembles and
// sweeps are sharded over machines and merged again.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ensemble.h"

namespace idealgas {

nlohmann::ordered_json record_json(const RunRecord& record);

// Throws std::invalid_argument naming the file and line of a bad record.
std::vector<RunRecord> read_records(const std::vector<std::string>& paths);

// Records that share every parameter but the seed, in order of first
// appearance; within a group, sorted by seed. Throws std::invalid_argument if
// one seed appears twice with the same parameters.
std::vector<std::vector<RunRecord>> group_by_parameters(std::vector<RunRecord> records);

}  // namespace idealgas
