// The gas: every particle's position and velocity, the box, the per-step wall
// tallies and the pressure quantities of the measurement run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/constants.h"
#include "core/hard_spheres.h"
#include "core/pair_force.h"
#include "core/physics.h"

namespace idealgas {

// A coordinate triple held as a structure of arrays: index i of x, y and z
// together is particle i.
struct bit {
  std::vector<double> x, y, z;

  explicit bit(int n = 0) : x(n), y(n), z(n) {}
  int size() const { return static_cast<int>(x.size()); }
};

// k T of each wall's heat bath, in program energy units (mass x length^2 /
// time^2); 0 leaves that wall specular. z-low is the floor.
struct WallTemperatures {
  double x_low = 0, x_high = 0, y_low = 0, y_high = 0, z_low = 0, z_high = 0;
};

// Whether the piston stops at its end or comes back (a choice row).
enum class PistonStroke { one_way, returns };

// How a Maxwell-Boltzmann start meets its temperature (a choice row).
enum class TemperatureStart { drawn, exact };

// The conditions of one experiment; the defaults are the standard experiment.
struct GasParameters {
  int particles = N;
  double xmax = 10, ymax = 10, zmax = 100;  // box extents, length units
  double radius = 0.39;                     // particle radius, enters only the walls
  double speed = 10;                        // initial components uniform over [0, speed]
  bool collisions = false;                  // hard spheres of diameter 2R (hard_spheres.h)
  // Charge of each particle, C. At 0 the pair force is exactly zero and its
  // sweep is skipped (forces of +0, as the sweep would compute them).
  double charge = q;
  double mass = m;                          // of one particle, program mass units
  // k T of a Maxwell-Boltzmann start, energy units; 0 keeps the uniform
  // components over [0, speed].
  double temperature = 0;
  int temperature_start = static_cast<int>(TemperatureStart::drawn);
  WallTemperatures wall_kT = {};  // heat-bath walls (core/heat_bath.h)
  double gravity = 0;             // acceleration along -z, length / time^2 (core/gravity.h)
  // The piston (core/moving_wall.h): the z-high wall moves at piston_speed from
  // zmax to piston_end, and with the return stroke back; speed 0 is no piston.
  double piston_speed = 0;  // length / time
  double piston_end = 0;    // z extent at the end of the stroke, length
  int piston_stroke = static_cast<int>(PistonStroke::one_way);
  // Two kinds (core/species.h): the last second_kind particles have mass
  // second_mass (0: the same as `mass`); the rest are the first kind.
  int second_kind = 0;
  double second_mass = 0;  // program mass units
  // Effusion (core/effusion.h): a square hole of this area at the centre of
  // wall hole_wall (by physics index, wall_of); 0 is no hole.
  double hole_area = 0;  // length^2
  int hole_wall = 5;     // z-high
};

struct RunParameters {
  int blocks = 10;
  int steps_per_block = 1000;
};

// Averages of one block of steps, or of the whole run.
struct PressurePair {
  double wall;     // P1: from the momentum delivered to the walls
  double gas_law;  // P2: N k T / V with T from the kinetic energy
};

struct RunResult {
  std::vector<PressurePair> blocks;
  PressurePair run;
};

class IdealGaz;

// The state stopped being finite (two particles came so close that their
// Coulomb force overflowed, say): the run cannot go on and must not report.
class NonFiniteStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hooks into the measurement run, for outputs beyond the report. Step indices
// count from 0 across the whole run.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // Right after the wall pass: every particle is within its contact planes or
  // moving back toward them.
  virtual void after_wall_pass(long /*step*/, const IdealGaz& /*gas*/) {}
  // Whether after_wall_pass looks at the gas. A step whose observer does not
  // never stops between the wall pass and the advance, so a gas with threads
  // takes the sweep, the wall pass and the advance in one hand-over to them.
  // An observer that overrides only step_done or run_done may say false.
  virtual bool watches_wall_pass() const { return true; }
  // After the step's pressures: `wall` and `gas_law` are the step's own values.
  virtual void step_done(long /*step*/, const IdealGaz& /*gas*/, double /*wall*/,
                         double /*gas_law*/) {}
  // After the last step's advance, before the wall pass the next step would
  // make: some particles may lie past a contact plane.
  virtual void run_done(long /*steps*/, const IdealGaz& /*gas*/) {}
};

class IdealGaz {
 public:
  // Scatters the particles uniformly over the closed box with velocity
  // components uniform over [0, speed], from an mt19937 seeded with `seed`:
  // six draws per particle, in the order r.x, r.y, r.z, v.x, v.y, v.z.
  // `sweep` says how the pair forces are computed, which does not change the
  // report.
  explicit IdealGaz(std::uint32_t seed, const GasParameters& params = {},
                    const PairSweepOptions& sweep = {});

  IdealGaz(const IdealGaz&) = delete;
  IdealGaz& operator=(const IdealGaz&) = delete;

  // One time step is, in this order and always all three:
  //   changeforce()      reads r;           writes F1x, F1y, F1z (per particle)
  //   changespeedwall()  reads r, v, box;   reflects r and v, adds to the six tallies
  //   Verle()            reads v, F1;       writes r, v; adds to Ek
  // The sweep and the wall pass see the positions of the previous advance;
  // the advance moves with the velocities the wall pass left, then kicks them
  // with this step's forces. Tallies and Ek must be zeroed before the step
  // (zero_step_tallies); afterwards Ek is the kinetic energy after the kick.
  //
  // step() is the one place that takes a step, for the run and the benchmarks
  // alike: it zeroes the tallies, runs the three operations, hands the state
  // after the wall pass to `observer` (as step `t`) if it watches the wall
  // pass, and returns the step's wall and gas-law pressures. Without such an
  // observer (and without collisions) each particle's wall pass and advance
  // follow each other at once, which gives the same bits. Throws
  // NonFiniteStateError if the state is no longer finite, before any pressure
  // is computed from it.
  PressurePair step(long t = 0, RunObserver* observer = nullptr);
  void changeforce();
  void changespeedwall();
  void Verle();
  void zero_step_tallies();

  // Wall pressure and gas-law pressure of the step just taken.
  double step_wall_pressure() const;
  double step_gas_law_pressure();  // also sets temp

  // The measurement run: blocks of steps, one report line per block and a
  // final line, written to `out`. Throws ReportWriteError if `out` fails.
  RunResult cycle(std::ostream& out, const RunParameters& run = {},
                  RunObserver* observer = nullptr);

  // Adds particles of `kind` (0 or 1), each of mass `kind_mass`, at the
  // positions `at` with the velocities `with`, between two steps: the first
  // kind's go before the second kind's first particle, the second kind's
  // after the last, so that each kind stays one run of indices. They are in
  // the box (a hole's wall counts them inside), their forces are the next
  // step's, and the ledger's start counts their energy and momentum as brought
  // in, so that its balances still close. A second kind of the first kind's
  // mass still gets `masses`, which says there are two kinds. With collisions
  // the flight is set up again from the spheres as they are (the caller places
  // the new ones clear of the others and of the walls), on the cell grid over
  // the piston's reach if there is a piston. Throws
  // std::invalid_argument for a kind that is not 0 or
  // 1, a first-kind mass other than `mass`, a mass that is not positive and
  // finite, or arrays of different sizes. Without physics, a second kind
  // needs the physics step first (its mass enters the kick): see
  // core/live_edits.h.
  void add_particles(int kind, double kind_mass, const bit& at, const bit& with);

  // With collisions, sets the flight up again from the spheres as they are,
  // on the cell grid a moving plane needs and over a z extent up to
  // `farthest`, for a high z plane (the piston) that starts to move during
  // the run; nothing without collisions.
  void fly_with_moving_ceiling(double farthest);

  // The first particle with a non-finite position or velocity, or -1.
  int first_non_finite_particle() const;

  int particle_count() const { return r.size(); }
  const PairForces& pair_sweep() const { return *pair_forces; }  // its kernel and threads
  bool has_pair_forces() const { return pair_force_; }          // false at charge 0
  double volume() const { return xmax * ymax * zmax; }

  std::vector<double> F1x, F1y, F1z;  // force on each particle this step
  double py1 = 0, px1 = 0, pz1 = 0;   // impulse tallies of the y-low, x-high, z-high walls
  double Ek = 0;                      // kinetic energy after the current step
  double py2 = 0, px2 = 0, pz2 = 0;   // impulse tallies of the y-high, x-low, z-low walls
  double xmax, ymax, zmax;            // box [0, xmax] x [0, ymax] x [0, zmax]
  double R;                           // particle radius: contact planes at R and L - R
  double mass;                        // of each particle (of the first kind), program mass units
  // With two kinds, each particle's mass (core/species.h); empty otherwise.
  std::vector<double> masses;
  double mass_of(int i) const { return masses.empty() ? mass : masses[static_cast<std::size_t>(i)]; }
  int second_kind_from;  // index of the first particle of the second kind (the count: none)
  int kind_of(int i) const { return i < second_kind_from ? 0 : 1; }
  // Particles still in the box: all, unless some left through a hole.
  int inside_count() const;
  bool is_inside(int i) const;
  double P1 = 0, P2 = 0;              // block accumulators, then block averages
  double Psum = 0, Psum2 = 0;         // run accumulators, then run averages
  // Temperature of the current step, 2 Ek / (3 N k): program energy units per
  // J/K (kelvin only if the program's energy unit were the joule).
  double temp = 0;
  bit r;  // positions
  bit v;  // velocities, length per unit time

  // With collisions: the advance's drift is the hard spheres' exact flight
  // (walls as events within it, tallied in the step they happen), and the
  // particles start without overlap, every centre at least R from each wall.
  bool has_collisions() const { return hard_spheres.has_value(); }
  std::optional<HardSphereFlight> hard_spheres;
  FlightCounts last_flight;     // events of the current step's flight
  WallImpulses6 last_impulses;  // the walls' impulses in it

  // The walls' kinds, the field and their ledger (core/physics.h), where the
  // run has any physics beyond specular walls and the standard mass; the
  // plain gas has none and takes the fast step.
  bool has_physics() const { return physics != nullptr; }
  std::unique_ptr<Physics> physics;

 private:
  // The step with physics (physics_step.cpp): the pair forces; the wall pass,
  // each contact at its own time within the last drift, in time order, the
  // wall's kind choosing the velocity the particle leaves with and flies the
  // rest of the drift with; the drift (or the hard spheres' flight); the kick
  // with the pair forces and the field. Every change of velocity goes into
  // the ledger.
  void physics_step(long t, RunObserver* observer);
  void physics_wall_pass();
  void physics_advance();
  void start_ledger();
  void settle_ledger();
  void move_piston(long t);
  bool leaves_through_hole(const Physics& p, int w, const std::array<double, 3>& x) const;
  void leave_through_hole(int i, int w, std::array<double, 3>& x, std::array<double, 3>& u);

  // The drift with collisions; adds the walls' impulses. `wall_rule` says what
  // the walls that are not mirrors do (none: every wall is one).
  void fly_hard_spheres(SphereWallRule* wall_rule = nullptr);
  // The flight set up again from the spheres as they are, over a z extent of
  // `z_extent`, keeping its inner margin and its virial tally's bins (from 0).
  void fly_again(double z_extent, PartnerSearch search);
  // Impulse each particle delivers to each wall in the current wall pass,
  // indexed like `walls`; summed into the tallies in particle order.
  struct WallImpulses {
    std::vector<double> per_wall[6];
    explicit WallImpulses(int n) {
      for (auto& impulses : per_wall) impulses.assign(n, 0.0);
    }
  };

  void forces_and_wall_pass();          // changeforce() and changespeedwall() in one hand-over
  void forces_wall_pass_and_advance();  // and Verle() too, without collisions
  void wall_pass_over(std::size_t begin, std::size_t end);
  void advance_over(std::size_t begin, std::size_t end, bool drift);
  void add_up_wall_tallies(std::size_t begin, std::size_t end, bool and_kinetic_energy = false);
  void add_up_kinetic_energy();

  double coupling_;        // C of the pair force, h Q^2
  bool pair_force_;        // false at charge 0: F1 stays zero and the sweep is skipped
  // Fills F1x, F1y, F1z in changeforce(); its threads share the passes. Set
  // up for the particle count, and again when particles are added.
  PairSweepOptions sweep_options_;
  std::optional<PairForces> pair_forces;
  WallImpulses wall_impulses;
  std::vector<double> kinetic_energies;  // each particle's in Verle(), summed into Ek in order
};

}  // namespace idealgas
