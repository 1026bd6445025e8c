// Two kinds of particle in one box: their masses, their start at one
// temperature, what a run measures of each, and the theories that judge it
// (Dalton's law per kind with the contact distance, equipartition).
//
// The kinds have equal radii. Without collisions each kind is an ideal gas of
// its own: its partial pressure on the walls is kinetic theory's for its own
// velocities and mass (the free width L - 2R per axis, 1 - 1/T for the first
// wall pass), with the same calibrated error from the bounce phases, and the
// partial pressures add up to the wall pressure (Dalton). Each kind keeps its
// own kinetic energy for ever, whatever the other's (walls only flip signs).
// With collisions (the unequal-mass rule, elastic_collision.h) the kinds
// exchange energy until every particle has the same mean kinetic energy,
// (3/2) k T, whatever its mass (equipartition).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/hard_sphere_watch.h"
#include "core/ideal_gaz.h"
#include "core/physics_theory.h"

namespace idealgas {

// Each particle's mass with two kinds (the last second_kind of them of
// second_mass, or of `mass` where that is 0); empty with one kind.
std::vector<double> particle_masses(const GasParameters& gas);
double second_kind_mass(const GasParameters& gas);

// A Maxwell-Boltzmann start at k T for each kind: each kind's own mean
// velocity subtracted (so that neither drifts), and with `exact` each
// kind's kinetic energy scaled to (3/2) N_i k T.
void remove_drift_and_rescale_each_kind(IdealGaz& gas, double kT, bool exact);

// Kinetic theory's partial pressure of one kind over a run of `steps`, and
// the relative error of one run's from the bounce phases (kinetic_theory.h).
struct KindPressure {
  double expected;        // P1 of the kind alone
  double relative_error;  // of one run's measured partial P1
  double slow_share;      // carried by components crossing their width less than once
  double gas_law;         // N_i k T_i / V from the kind's kinetic energy
};
KindPressure kind_pressure_expectation(const IdealGaz& gas, int kind, long steps);

// Records each kind's mean kinetic energy per particle in batches of steps
// after the relaxation (the first block of a run of several), and each
// kind's energy at the start.
class SpeciesWatch final : public RunObserver {
 public:
  SpeciesWatch(const IdealGaz& gas, const RunParameters& run);
  bool watches_wall_pass() const override { return false; }
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override;

  // [kind][batch], each the mean over the batch's steps
  const std::array<std::vector<double>, 2>& batches() const { return batch_means_; }
  std::array<double, 2> start_energy_per_particle() const { return start_; }
  double start_kT() const { return start_kT_; }  // the gas's sum m v^2 / (3 N) at the start
  std::array<KindPressure, 2> expectations() const { return expectations_; }
  // The whole run: each of its first path_frames steps, then frames of
  // steps / path_frames, each with its middle step and the kinds' mean
  // energies per particle over it.
  struct Frame {
    double time;
    std::array<double, 2> energy;
  };
  const std::vector<Frame>& path() const { return path_; }
  static constexpr int path_frames = 100;

  // Each kind's speeds at the start, and at the end of each block after the
  // relaxation (none in a run of one block, or with a hole), with the gas's
  // k T = sum m v^2 / (3 N) at each of those instants.
  const std::array<std::vector<double>, 2>& start_speeds() const { return start_speeds_; }
  const std::array<std::vector<std::vector<double>>, 2>& speed_snapshots() const {
    return snapshots_;
  }
  const std::vector<double>& snapshot_kT() const { return snapshot_kT_; }

 private:
  long steps_, relaxation_, steps_per_block_;
  bool snapshots_taken_;
  int batches_;
  std::array<std::vector<double>, 2> sums_, batch_means_;
  std::vector<long> counts_;
  std::array<double, 2> start_{};
  double start_kT_ = 0;
  std::array<KindPressure, 2> expectations_{};
  long frame_steps_;
  Frame frame_{};
  long in_frame_ = 0;
  std::vector<Frame> path_;
  std::array<std::vector<double>, 2> start_speeds_;
  std::array<std::vector<std::vector<double>>, 2> snapshots_;
  std::vector<double> snapshot_kT_;
};

// Mean kinetic energy per particle of each kind now.
std::array<double, 2> energy_per_particle(const IdealGaz& gas);

// k T = sum m v^2 / (3 N): the gas's temperature by equipartition, now.
double mixture_kT(const IdealGaz& gas);

// Each kind's speeds now (of every particle: with a hole, those that left too).
std::array<std::vector<double>, 2> speeds_by_kind(const IdealGaz& gas);

// Where each kind's speeds are judged against Maxwell-Boltzmann, the k T they
// are judged at: the baths' where every wall is one bath (no field, no
// piston), or, with collisions between specular walls, the kind's own at each
// instant (the gas's energy is kept, and the kinds trade it: the shape is
// judged); not Maxwellian elsewhere, and `why_not`.
struct MaxwellianReference {
  double bath_kT;       // 0: the gas's own k T at each instant
  bool maxwellian;
  std::string why_not;  // where not
};
// A kind's speeds disagree with Maxwell-Boltzmann below this combined p-value:
// the false-alarm rate of a Maxwellian gas.
inline constexpr double maxwell_least_p_value = 0.01;
MaxwellianReference maxwellian_reference(const IdealGaz& gas, const SpeciesWatch& watch);

// The kinds' lines and checks, added to a physics report.
void report_species(const IdealGaz& gas, const SpeciesWatch& watch, long steps,
                    PhysicsReport& report);

// Hard spheres of two kinds, equal diameters, between specular walls: the
// mixture's equilibrium structure is the one-kind fluid's whatever the masses,
// so each kind's partial pressure is x_i n k T Z(packing) and they add up to
// n k T Z (Dalton with the hard-sphere correction), k T = sum m v^2 / (3 N).
// Judged as one kind's run is (hard_sphere_verdict.h): the central patches' Z
// block by block against the equation of state at the block's bulk density,
// with the mixture's k T in place of one mass's. Added to `report`.
void report_hard_sphere_mixture(const IdealGaz& gas, const SpeciesWatch& watch,
                                const HardSphereResults& hs, PhysicsReport& report);

}  // namespace idealgas
