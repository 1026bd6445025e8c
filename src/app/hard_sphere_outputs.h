// The hard spheres' outputs: their JSON object, the speed histogram as CSV,
// the run's picture with the speeds, and a sweep's compressibility factor.
#pragma once

#include <nlohmann/json.hpp>
#include <limits>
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

// Columns: the bin's distances from the nearest contact plane (in length
// units and in diameters), the density of centres there, and that over the
// bulk density measured in the middle (empty without a middle).
std::string profile_csv(const HardSphereResults& hs);

// Left, the running mean of P1 from the per-step CSV with both expectations;
// right, the speed histograms of the start and the last block against
// Maxwell-Boltzmann.
// (The CSV is `csv_name` in `scratch`, where the picture is drawn.)
void plot_run_hard_spheres(const std::string& csv_name, const HardSphereResults& hs,
                           double expected_hard, double expected_ideal, double gas_law,
                           const std::string& png_path, ScratchDirectory& scratch);

// A sweep's point as a compressibility factor at its packing fraction: from
// the runs' own bulk measurements (the bulk's Z from the collisions' virial,
// which judges each run, or in older records Z on the walls' central patches,
// at the density in the middle) pooled as an ensemble's (hard_sphere_ensemble): Z,
// and Z - EOS with the pooled error, which is also Z's error against the
// equation of state. Where the box has no middle, from P1 at the first-order
// bulk density, with the runs' scatter, and no Z - EOS.
struct ZPoint {
  double value;    // the swept parameter
  double packing;  // at the bulk density
  double z, z_error;
  double eos_z;  // hard_sphere_z, mean over the runs at their own bulk densities
  double carnahan_starling;
  double difference;   // Z - EOS, pooled (NaN where not judged)
  bool measured_bulk;  // from the middle of the box (or the first-order estimate)
  bool from_virial = false;  // the bulk's Z from the collisions' virial (else the walls')
  // hard_sphere_z_closed for the runs' N spheres, mean over the runs: what
  // `difference` is judged against.
  double closed_box_z = std::numeric_limits<double>::quiet_NaN();
  int particles = 0;
  double floor = 0;          // the systematic floor z_error carries (0: none, one run)
};
std::vector<ZPoint> z_points(const std::vector<SweepPoint>& points,
                             const std::vector<std::vector<RunRecord>>& groups);

// The equation of state tested point by point: the chi-square of Z - EOS
// over the points with their errors and its p-value (points degrees of
// freedom). It applies where every point is judged (a Z - EOS with an error)
// and none lies beyond hard_sphere_packing_limit, where the verdict is not
// calibrated; the chi-square is over the judged points either way.
struct EquationOfStateTest {
  double chi_square = 0;
  int points = 0;
  double p_value = 0;
  bool every_point_judged = true;
  bool beyond_calibration = false;
  bool applies() const { return every_point_judged && !beyond_calibration; }
  bool describes() const { return !(p_value < 0.01); }  // where it applies
};
bool is_judged(const ZPoint& point);
EquationOfStateTest equation_of_state_test(const std::vector<ZPoint>& points);

// One line per point and the test's line.
std::string hard_sphere_sweep_text(const std::vector<ZPoint>& points);
std::string hard_sphere_sweep_csv(const std::vector<ZPoint>& points, const std::string& parameter);
// Each row of a sweep's table, with the Z columns of its point appended.
std::string with_z_columns(const std::string& table, const std::vector<ZPoint>& z);
void plot_hard_sphere_sweep(const std::vector<ZPoint>& points, const std::string& parameter,
                            const std::string& png_path, ScratchDirectory& scratch);

}  // namespace idealgas
