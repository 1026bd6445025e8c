// The hard spheres' verdict from a run's own series: Z = P / (n k T) on the
// walls' central patches against the equation of state at the bulk density
// measured in the middle, judged block by block so that the error carries the
// density's noise (the expectation's) as well as the pressure's.
#pragma once

#include <limits>
#include <span>
#include <vector>

#include "core/statistics.h"

namespace idealgas {

// The judgement's blocks: this many where the run is long enough for blocks
// of independent length; never fewer than the least (a block error from fewer
// is itself too rough to judge by: Student's t with 7 degrees of freedom has
// an sd of 1.18).
inline constexpr int judged_blocks = 20;
inline constexpr int fewest_judged_blocks = 8;
// A block is independent of the next once it is this many times the lag over
// which the per-step autocorrelation sums to its limit (the window below).
inline constexpr double block_over_window = 2;
// The relaxation from the start left out: at least this many of the
// shortest independent blocks (4 windows of the autocorrelation; measured, the
// all-positive start's excess is gone within 10 to 20 steps in a 14^3 box at
// packing 0.05 to 0.35), and at least `least_relaxation` steps.
inline constexpr long relaxation_blocks = 4;
// Sokal's automatic window: the smallest lag W with W >= c tau(W), tau the
// integrated autocorrelation time summed to W.
inline constexpr double sokal_window_factor = 6;

// Per step: a pressure over k T (on the walls' central patches, impulse per
// unit area per unit time over k T, the program's k T = m kT/m; or in the bulk
// window from the collisions' virial), and the number density of centres in
// the bulk window at the step's end. Z over a stretch is the pressure's sum
// over the sum of `thermal`, the window's n k_B T_local / k T (its kinetic
// energy density, 2/3 of it, over k T), where the pressure is the window's
// own; empty, the density (the whole gas's k T).
struct BulkSeries {
  std::vector<double> pressure_over_kT;
  std::vector<double> density;
  std::vector<double> thermal;
};

// The autocorrelation of a series, measured where it is stationary: the
// integrated autocorrelation time tau = 1/2 + sum_k rho_k over the window.
struct Autocorrelation {
  long window;  // lags summed
  double tau;   // in steps; 1/2 for independent steps, below for anti-correlated ones
};
Autocorrelation autocorrelation(std::span<const double> series);

struct ZVerdictFigures {
  bool judged;       // enough steps for the blocks (else the fields below are NaN / 0)
  long relaxation;   // steps left out at the start
  long block_steps;  // steps per judged block
  int blocks;        // judged blocks
  Autocorrelation correlation;
  MeanAndError z;           // mean of the blocks' Z
  MeanAndError density;     // of the blocks' bulk densities
  double expected_z;        // mean of the blocks' hard_sphere_z(n_block)
  MeanAndError difference;  // Z - hard_sphere_z(n_block), block by block
};

// Lays out the judgement (autocorrelation measured over the run's second half
// on the linearised Z - EOS(n) of each step; the relaxation is
// relaxation_blocks of the shortest independent length, and at least
// `least_relaxation` steps) and judges.
// The EOS is hard_sphere_z_closed with `particles` spheres in the box (0: the
// open system's).
ZVerdictFigures judge_bulk_series(const BulkSeries& series, double diameter, long least_relaxation,
                                  double particles = 0);

// The same blocks' Z - EOS(n_block) against an expectation scaled by
// `scale` (for the calibration's test of power: an EOS a little off).
MeanAndError difference_against(const BulkSeries& series, const ZVerdictFigures& layout,
                                double diameter, double scale, double particles = 0);

// Runs pooled (an ensemble, or a sweep's point): each run's Z - EOS with its
// block error and the number of its blocks.
struct RunZ {
  double difference, error;
  int blocks;
};
// The mean of the runs' Z - EOS, and its error from the variance of one run's
// difference estimated twice and pooled by degrees of freedom: from the runs'
// scatter about their mean (runs - 1) and from each run's own blocks
// (blocks - 1 each). The scatter alone, with the few runs of an ensemble,
// would make the pulls follow Student's t (sd 1.18 for 8 runs); the blocks
// alone would not see a spread between runs that the blocks miss.
struct PooledZ {
  int runs;
  double difference;
  double error;          // of the mean, pooled (with `floor`, where one is added)
  double scatter_error;  // of the mean, from the runs' scatter alone (NaN for one run)
  double blocks_error;   // of the mean, from the runs' own block errors alone
  double statistical_error = std::numeric_limits<double>::quiet_NaN();  // pooled, before the floor
  double floor = 0;      // the systematic floor in `error` (0: none)
};
PooledZ pool_runs(std::span<const RunZ> runs);

// What stays in the mean of Z - EOS however many runs pool it: the walls'
// layers are not wholly averaged out of the bulk window, and the walls'
// patches see the box's edges. Each as a fraction of the EOS's excess Z - 1
// (layers and edges alike vanish with the collisions' share of the pressure),
// set from the residues measured over hundreds of runs (tools/
// calibrate_hard_spheres, the README's table): large enough that no number of
// runs makes a residue of that size "does not agree", small enough that
// ensembles of a few 2,000-step runs keep their z scatter near 1.
inline constexpr double bulk_floor_of_excess = 2e-4;
inline constexpr double walls_floor_of_excess = 4e-4;
// The floors in Z for an expected Z (the EOS at the runs' bulk density).
double bulk_z_floor(double expected_z);
double walls_z_floor(double expected_z);
// `pooled` with `floor` added to its error in quadrature (runs that pool
// average their noise down, never a systematic residue).
PooledZ with_floor(PooledZ pooled, double floor);

}  // namespace idealgas
