// Effusion through a hole in a wall: what a run measures of the particles
// leaving, and the checks (mixture_theory.h): each kind's exits against the
// count n <v> a / 4 predicts, and Graham's ratio between two kinds.
//
// A centre that crosses the hole's square on the contact plane of its wall
// leaves the box (physics_step.cpp); the gas-law pressure and the
// temperature are then those of the particles still inside. The rate holds
// for a Maxwellian gas: every wall a heat bath at one temperature, whose
// re-emitted streams make the gas Maxwellian at that temperature everywhere,
// or hard spheres, whose collisions do (at a temperature that falls as the
// faster particles leave: each step's own).
// With specular walls the gas never re-randomises and the particles leave in
// the order of their orbits: N(t) is shown, not judged.
#pragma once

#include <array>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/physics_theory.h"

namespace idealgas {

// The rate takes the hole small against its wall: a larger hole starves the
// walls near it of the particles it does not send back, and fewer arrive.
// (A hole of 4 in a free patch of 85 leaves 8% fewer than the rate.)
inline constexpr double max_hole_share = 0.01;

class EffusionWatch final : public RunObserver {
 public:
  EffusionWatch(const IdealGaz& gas, const RunParameters& run);
  bool watches_wall_pass() const override { return false; }
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override;

  struct Frame {
    double time;
    std::array<double, 2> inside;  // of each kind, at the frame's step
  };
  const std::vector<Frame>& path() const { return path_; }
  std::array<double, 2> expected() const { return expected_; }  // exits after the relaxation
  std::array<long, 2> exits() const { return exits_; }          // after the relaxation
  std::array<double, 2> exposure() const { return exposure_; }  // particle-steps inside, same
  std::array<int, 2> start_counts() const { return start_counts_; }
  long relaxation_steps() const { return relaxation_; }
  double kT() const { return kT_; }  // the baths' k T, or 0 where the walls are not all one bath
  // Hard spheres without heat-bath walls or a field: collisions keep the gas
  // Maxwellian, at a k T that falls as the faster particles leave, so the
  // rate is taken at each step's k T of each kind inside.
  bool collisional() const { return collisional_; }
  bool maxwellian() const { return kT_ > 0 || collisional_; }
  // Hard spheres leave at their density of contact with the wall, n Z.
  std::array<double, 2> rate_per_particle() const { return rate_; }  // a <v> / (4 V_free)

 private:
  std::array<double, 2> rates_at_present_kT(const IdealGaz& gas) const;

  long relaxation_, frame_steps_;
  double kT_;
  bool collisional_, spheres_;
  std::array<double, 2> rate_{};
  std::array<double, 2> pending_inside_{}, expected_{}, exposure_{};
  std::array<long, 2> exits_{}, last_exits_{};
  std::array<int, 2> start_counts_{};
  std::vector<Frame> path_;
};

// The baths' common k T where every wall is a heat bath at one temperature
// and no field acts (the gas is then Maxwellian at it everywhere), else 0.
double common_bath_kT(const IdealGaz& gas);

// Particles of each kind inside now.
std::array<int, 2> inside_by_kind(const IdealGaz& gas);

void report_effusion(const IdealGaz& gas, const EffusionWatch& watch, PhysicsReport& report);

}  // namespace idealgas
