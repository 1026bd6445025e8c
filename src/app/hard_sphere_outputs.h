// The hard spheres' outputs: their JSON object, the speed histogram as CSV,
// the run's picture with the speeds, and a sweep's compressibility factor.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/atomic_file.h"
#include "app/sweep.h"
#include "core/hard_sphere_watch.h"

namespace idealgas {

nlohmann::ordered_json hard_sphere_json(const HardSphereResults& hs, double ideal_ratio);

// Columns: the bin's speeds, then per bin the fraction of the last block's
// samples, of the start's speeds, and Maxwell-Boltzmann's fraction.
std::string speeds_csv(const HardSphereResults& hs);

// Left, the running mean of P1 from the per-step CSV with both expectations;
// right, the speed histograms of the start and the last block against
// Maxwell-Boltzmann.
// (The CSV is `csv_name` in `scratch`, where the picture is drawn.)
void plot_run_hard_spheres(const std::string& csv_name, const HardSphereResults& hs,
                           double expected_hard, double expected_ideal, double gas_law,
                           const std::string& png_path, ScratchDirectory& scratch);

// A sweep's point as a compressibility factor at its packing fraction: from
// the runs' own bulk measurements (Z on the walls' central patches at the
// density in the middle), the error from the scatter of the runs; where the
// box has no middle, from P1 at the first-order bulk density.
struct ZPoint {
  double value;    // the swept parameter
  double packing;  // at the bulk density
  double z, z_error;
  double carnahan_starling;
  bool measured_bulk;  // from the middle of the box (or the first-order estimate)
};
std::vector<ZPoint> z_points(const std::vector<SweepPoint>& points,
                             const std::vector<std::vector<RunRecord>>& groups);
std::string hard_sphere_sweep_csv(const std::vector<ZPoint>& points, const std::string& parameter);
// Each row of a sweep's table, with the Z columns of its point appended.
std::string with_z_columns(const std::string& table, const std::vector<ZPoint>& z);
void plot_hard_sphere_sweep(const std::vector<ZPoint>& points, const std::string& parameter,
                            const std::string& png_path, ScratchDirectory& scratch);

}  // namespace idealgas
