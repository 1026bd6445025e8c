// A sweep of runs with the piston: at each point its runs' z energies when
// the piston stops against the free adiabat, paired run by run with each
// run's calibrated error, and the chi-square over the points. It reads the
// piston's check from the runs' records, so that a whole sweep and one
// combined from its points (--point, --combine) give the same table.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/atomic_file.h"
#include "app/ensemble.h"
#include "app/outputs.h"

namespace idealgas {

// Whether any of the runs moves the piston.
bool has_piston_runs(const std::vector<std::vector<RunRecord>>& groups);

// The sweep's report text: "# at U: K_z measured/expected - 1 = ... +- ..."
// per point and the chi-square line.
std::string piston_sweep_text(const std::vector<std::vector<RunRecord>>& groups,
                              const std::vector<double>& values);

// The sweep: "# at U: K_z measured/expected - 1 = ... +- ..." per point and the
// chi-square line on `report`; to `csv` (after `csv_comment`, the table's
// provenance line) a row per point, committed; with a `plot_path` measured/expected - 1
// against the parameter with its errors.
void report_piston_sweep(const std::vector<std::vector<RunRecord>>& groups,
                         const std::vector<double>& values, const std::string& parameter,
                         const std::string& csv_comment, Output& csv, std::ostream& report,
                         const std::optional<std::string>& plot_path, ScratchDirectory* scratch);

}  // namespace idealgas
