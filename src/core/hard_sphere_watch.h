// What a run of hard spheres shows beyond the report: the bulk density in the
// middle of the box, the collision rate, the pressure on the walls' central
// patches, and the speeds relaxing to Maxwell-Boltzmann.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/hard_sphere_theory.h"
#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/statistics.h"

namespace idealgas {

// The inner region lies this many diameters inside every contact plane: there
// the layering of the spheres against a wall has all but died away (measured
// at packing 0.3, tests/hard_sphere_physics_test.cpp).
inline constexpr double inner_margin_diameters = 2;

// Collisions per sphere below which a run has not reached the equilibrium
// the theory describes (the speeds relax in a few; the structure in a few more).
inline constexpr double min_collisions_per_particle = 10;

// Bins of the speed histogram, over [0, 5 sqrt(kT/m)): Maxwell-Boltzmann
// leaves 0.0015% of the speeds beyond.
inline constexpr int speed_bins = 50;
inline constexpr double speed_range_in_thermal_speeds = 5;

struct HardSphereResults {
  double kT_over_m;                // <v^2> / 3, a constant of the motion
  double collision_rate;           // collisions per particle per unit time, whole box
  double collisions_per_particle;  // over the whole run
  bool has_inner_region;           // the box is wide enough for one
  MeanAndError inner_density;      // centres per unit volume in the inner region (block means)
  MeanAndError inner_rate;         // collisions per particle per unit time there
  MeanAndError central_z;          // pressure on the central patches over n_inner k T
  double enskog_rate;              // at the inner density (the estimate's if no inner region)
  HardSphereExpectation theory;    // at the first-order estimate of the bulk density
  HardSphereExpectation measured_theory;  // the same at the inner density, if there is one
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
    double inner_count = 0, inner_collisions = 0, central_impulse = 0;
  };
  bool in_inner_region(const IdealGaz& gas, int i) const;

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
};

// The summary's block for hard spheres: both the ideal-gas and the
// hard-sphere expectation of P1, the verdict against the latter (or "not
// applicable" beyond hard_sphere_packing_limit), the bulk density, the
// collision rate against Enskog, and the relaxation of the speeds.
std::string hard_sphere_summary_text(const RunResult& result, double ideal_ratio, double diameter,
                                     const HardSphereResults& hs);

// The expected P1 / P2 the summary judges by: Carnahan-Starling at the inner
// density where there is an inner region, else at the first-order estimate.
double judged_ratio(const HardSphereResults& hs);

// The hard spheres' expectation moved to judged_ratio: what a run records.
KineticExpectation at_measured_bulk(KineticExpectation expectation, const HardSphereResults& hs);

}  // namespace idealgas
