// Runs as JSON lines, one object per run: the unit by which ensembles and
// sweeps are sharded over machines and merged again.
//
// A record says what it belongs to, so that --combine can tell a whole
// experiment from a part of one or from a mixture: its physics (which kind of
// gas: "physics", an object of named choices), the program that made it
// ("version") and, for a run of a sweep, the whole sweep's definition and the
// run's point in it ("sweep").
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/ensemble.h"
#include "app/sweep.h"

namespace idealgas {

// The sweep a run belongs to: the whole sweep as asked for (its range, runs a
// point and first seed) and the run's point in it.
struct SweepMembership {
  SweepRange range;
  long runs_per_point;
  std::uint32_t first_seed;
  int point;

  bool same_sweep(const SweepMembership& other) const;
  // "speed=1:10:20, 8 runs a point from seed 1"
  std::string describe() const;
};

// The physics choices of a gas, as records carry them: {"collisions": true}.
// Every choice is written, so that two records of different physics always
// differ here.
nlohmann::ordered_json physics_json(const GasParameters& gas);

nlohmann::ordered_json record_json(const RunRecord& record,
                                   const std::optional<SweepMembership>& sweep = {});

// A record read back, with what it belongs to and where it was read
// ("runs.jsonl:3", "-:3" for standard input).
struct ReadRecord {
  RunRecord run;
  std::optional<SweepMembership> sweep;  // none: a run of an ensemble, or an older record
  std::string physics;                   // physics_json(...).dump()
  std::string version;                   // empty in records older than the field
  std::string where;
};

// The records of the files in order; "-" is standard input. Throws
// std::invalid_argument naming the file and line of a bad record.
std::vector<ReadRecord> read_records(const std::vector<std::string>& paths);

// Records that share every parameter but the seed, in order of first
// appearance; within a group, sorted by seed. Throws std::invalid_argument if
// one seed appears twice with the same parameters.
std::vector<std::vector<RunRecord>> group_by_parameters(std::vector<RunRecord> records);

// What --combine merges: the records as the groups of one experiment. A
// sweep's records (all of one sweep) are grouped by their point, in the
// sweep's order, and `parameter` is the swept one; other records by their
// parameters (group_by_parameters), `parameter` null. Throws
// std::invalid_argument, naming records, if they mix physics, mix sweeps (or
// a sweep with other runs), disagree with the sweep they name, or leave points
// of their sweep (or runs of a point) missing, unless `allow_missing_points`.
// `notes` holds lines for standard error: what was left out, and a mixture of
// program versions.
struct CombinedRecords {
  std::vector<std::vector<RunRecord>> groups;
  const Parameter* parameter = nullptr;
  std::vector<std::string> notes;
};
CombinedRecords combine_records(std::vector<ReadRecord> records, bool allow_missing_points);

}  // namespace idealgas
