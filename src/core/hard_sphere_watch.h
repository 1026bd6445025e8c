// What a run of hard spheres shows beyond the report: the density profile
// against the distance from the walls, the bulk density in the middle of the
// box where that profile is flat, the collision rate, the pressure on the
// walls' central patches judged against the equation of state, and the speeds
// relaxing to Maxwell-Boltzmann.
#pragma once

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_verdict.h"
#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/statistics.h"
#include "core/summary.h"

namespace idealgas {

// The walls' central patches (where Z is read) lie this many diameters from
// their edges, and the collision rate is read as far inside every contact
// plane: near an edge a sphere feels two walls, and the layers against a hard
// wall decay over several diameters. 3 diameters in a dilute gas, 4 from a
// mean packing (N / V_free) of 0.1. Measured through the windows below
// (tools/calibrate_hard_spheres.cpp `patch 4`): the same patches, judged with
// smooth windows from 2 to 3.5 diameters, leave Z - EOS within 0.1% of zero
// at bulk packing 0.26, 0.30 and 0.35, so the patches carry no bias at that
// level.
inline constexpr double inner_margin_diameters_dilute = 3;
inline constexpr double inner_margin_diameters_dense = 4;
inline constexpr double dense_mean_packing = 0.1;
double inner_margin_diameters(int particles, std::array<double, 3> extent, double radius);
double inner_margin_diameters(const IdealGaz& gas);

// The bulk density is read through a smooth window on the distance d of a
// centre from its nearest contact plane: weight 0 up to `from`, 1 beyond
// full_from(), between them the mean of two quadratic splines of `width`, one
// rising from `from` and one from `from + shift` (each spline two ramps of
// width / 2, convolved). A density read in a sharp cube picks up the layers
// where its faces cut them: measured over 60 runs at bulk 0.347 in a 14^3
// box, Z - EOS swings with the cube's margin, -1.0%, +0.74%, -0.36%, +0.32%,
// -0.21% at 3, 3.5, 4, 4.5, 5 diameters (density 3x less). A spline's
// transform vanishes at a period of one diameter and falls as its square
// beyond, but the layers' period is a little shorter: at 0.347 the collisions'
// virial Z against the EOS at the density of one spline still swung with its
// start, +0.09%, -0.03%, -0.07%, +0.02%, +0.05% from 2, 2.25, 2.5, 2.75, 3
// diameters (+- 0.01 to 0.02%). Two splines half a diameter apart cancel
// that residue (-0.03% and +0.02% from 2.25 and 2.75; -0.07% and +0.05% from
// 2.5 and 3), at nearly a single spline's noise; from 2.25 rather than 2.5,
// the window holds more spheres (the bulk's error 0.11% of Z at 0.26 in a
// 14^3 box in 2,000 steps, against 0.12%).
struct BulkWindow {
  double from = 2.25;  // diameters
  double width = 2;
  double shift = 0.5;
  constexpr double full_from() const { return from + shift + width; }
};
inline constexpr BulkWindow bulk_window{};
// The weight at a distance from the nearest contact plane, in diameters.
double bulk_window_weight(double distance_diameters);
// The window's volume, the integral of the weight over the free box.
double bulk_window_volume(std::array<double, 3> extent, double radius);

// The density profile's bins, in diameters, up to half the smallest free width.
inline constexpr double profile_bin_diameters = 0.05;
int profile_bins(std::array<double, 3> extent, double radius);

// The density against the distance from the nearest contact plane (the
// distance of a centre from the plane its centre touches a wall at), over
// the judged steps: bin b covers [b w, (b + 1) w), up to half the smallest
// free width. Each bin's count per step over the bin's volume.
struct DensityProfile {
  double bin_width = 0;
  std::vector<double> density;
  long steps = 0;  // the steps averaged
};

// Collisions per sphere below which a run has not reached the equilibrium
// the theory describes (the speeds relax in a few; the structure in a few more).
inline constexpr double min_collisions_per_particle = 10;
// The verdict leaves out at least the steps in which the spheres collide this
// many times each (the speeds' relaxation takes a few).
inline constexpr double relaxation_collisions_per_particle = 20;

// Bins of the speed histogram, over [0, 5 sqrt(kT/m)): Maxwell-Boltzmann
// leaves 0.0015% of the speeds beyond.
inline constexpr int speed_bins = 50;
inline constexpr double speed_range_in_thermal_speeds = 5;

struct HardSphereResults {
  double kT_over_m;                // <v^2> / 3, a constant of the motion
  double collision_rate;           // collisions per particle per unit time, whole box
  double collisions_per_particle;  // over the whole run
  bool has_inner_region;           // the box is wide enough for the patches and the window
  double margin_diameters;         // inner_margin_diameters
  MeanAndError inner_density;      // the bulk density through bulk_window (judged blocks)
  MeanAndError inner_rate;         // collisions per particle per unit time there
  MeanAndError central_z;          // pressure on the central patches over n_inner k T
  ZVerdictFigures verdict;         // Z - EOS(n) block by block (judged: enough steps for it)
  BulkSeries series;               // per step, what the verdict was made from
  // The pressure in the bulk window from the collisions' virial (n k T plus
  // the weighted virial over 3 V_w), per step, with the window's density, and
  // its Z - EOS judged over the same layout as the walls'.
  BulkSeries virial_series;
  ZVerdictFigures virial_verdict;
  // The walls' pressure less the bulk's (the virial's), over n k T, block by
  // block over the walls' layout: mechanical equilibrium, the momentum the
  // walls receive against the momentum the collisions carry in the middle.
  MeanAndError walls_minus_bulk;
  DensityProfile profile;
  double enskog_rate;            // at the inner density (the estimate's if no inner region)
  HardSphereExpectation theory;  // at the first-order estimate of the bulk density
  HardSphereExpectation measured_theory;  // the same at the inner density, if there is one
  int particles;
  double closed_box_z;  // the EOS for these N spheres in a closed box (hard_sphere_z_closed)
  double ks_start,
      ks_end;  // KS distances to Maxwell-Boltzmann: the start's speeds, the last block's
  SpeedHistogram start, end;        // the start's histogram is what a run without collisions keeps
  long start_samples, end_samples;  // speeds in each histogram, including any beyond its bins
};

// A run observer for a gas with collisions: attach it to cycle() and read the
// results after the run. The speeds of the last block are sampled at its
// steps, at most about 200,000 of them.
class HardSphereWatch : public RunObserver {
 public:
  HardSphereWatch(const IdealGaz& gas, const RunParameters& run);
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override;
  bool watches_wall_pass() const override { return false; }
  HardSphereResults results() const;

 private:
  struct Block {
    double inner_count = 0, inner_collisions = 0;
  };
  double weighted_virial(const IdealGaz& gas) const;
  DensityProfile profile_after(long relaxation) const;

  RunParameters run_;
  int particles_;
  std::array<double, 3> extent_;
  double radius_, margin_;
  bool has_inner_;
  double kT_over_m_;
  std::vector<double> start_speeds_, end_speeds_;
  long sample_every_;
  double collisions_ = 0;
  std::vector<Block> blocks_;
  double inner_volume_ = 0, window_volume_ = 0, patch_area_ = 0;
  BulkSeries series_;
  std::vector<double> step_collisions_;
  std::vector<std::vector<double>> profile_counts_;  // per block of the run
  std::vector<double> virial_weights_;  // the window's weight at each virial bin
  double virial_sum_ = 0;               // the weighted virial up to the last step
  BulkSeries virial_series_;
  double profile_bin_ = 0;
};

// Without a middle, P1 is judged against the expectation at the first-order
// bulk density only up to this mean packing N / V_free: in an 8^3 box (free
// width 7 diameters) over 60 runs of 2,000 steps, "does not agree" in 0%,
// 1.7%, 3.3% and 50% at mean packing 0.008, 0.015, 0.03 and 0.06 (mean z
// +0.49, +0.76, +0.94, +3.3), and P1 10% above it at 0.3.
inline constexpr double first_order_packing_limit = 0.02;

// How close the whole walls' P1 comes to the hard spheres' expected P1 (the
// equation of state on the walls' free area, scaled-particle theory's wall
// tension at their edges), as a fraction: measured over 36 runs a set of
// 2,000 steps, P1 / expected - 1 is +0.28%, +0.29%, +0.20% (+- 0.04 to
// 0.08%) at bulk packing 0.15, 0.26, 0.35 in a 14^3 box, +0.24%, +0.22%,
// +0.14% at 0.15, 0.26, 0.34 in 12 x 12 x 24 (tools/calibrate_hard_spheres):
// scaled-particle theory's tension falls 2 to 8% short of the edges' excess,
// and the run's relaxation counts in P1. Not a verdict: the summary states it
// beside the line.
inline constexpr double p1_estimate_accuracy = 0.004;

// The summary's block for hard spheres: both the ideal-gas and the
// hard-sphere expectation of P1, the verdict on Z against the equation of
// state (or "not applicable" beyond hard_sphere_packing_limit), the bulk
// density, the collision rate against Enskog, and the relaxation of the speeds.
std::string hard_sphere_summary_text(const RunResult& result, double ideal_ratio, double diameter,
                                     const HardSphereResults& hs);

// The expected P1 / P2 of the hard spheres, the one value every output shows:
// the equation of state at the inner density where there is an inner region,
// else at the first-order estimate.
double judged_ratio(const HardSphereResults& hs);

// The verdict of a run with collisions. Where the box has a middle, three
// differences over the judged blocks, each within agreement_sigmas: the bulk's
// Z (the collisions' virial in the window) against the EOS, which judges the
// equation of state with the least noise; the walls' Z against the EOS (the
// experiment); and the walls' pressure against the bulk's. Else on P1 against
// the first-order expectation. Not applicable beyond the packing limit, before
// equilibrium, or in a run too short for the judged blocks.
struct HardSphereJudgement {
  Judgement judgement;
  double apart;      // signed standard errors of the judging difference (NaN if not applicable)
  double error;      // of the judging difference
  std::string what;  // "Z in the bulk" or "P1"
  double walls_apart = std::numeric_limits<double>::quiet_NaN();       // walls' Z - EOS
  double mechanical_apart = std::numeric_limits<double>::quiet_NaN();  // walls - bulk
};
HardSphereJudgement hard_sphere_judgement(const RunResult& result, const HardSphereResults& hs);

// The run's summary as --json has it with collisions, the same numbers as the
// text: the expectation at the measured bulk (judged_ratio), P1's block error,
// and the hard spheres' verdict with its standard errors.
RunSummary hard_sphere_run_summary(const RunResult& result, const KineticExpectation& expectation,
                                   double speed_change, const HardSphereResults& hs);

// The mean of a profile over [from, to) diameters from the contact planes,
// over `bulk`: how flat the profile is where the inner region starts.
double profile_over_bulk(const DensityProfile& profile, double diameter, double from, double to,
                         double bulk);

// The hard spheres' expectation moved to judged_ratio: what a run records.
KineticExpectation at_measured_bulk(KineticExpectation expectation, const HardSphereResults& hs);

}  // namespace idealgas
