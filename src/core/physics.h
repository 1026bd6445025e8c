// The place for physics beyond a closed box of specular walls.
//
// A run's physics is put together from the parameter table's rows by
// make_physics: a kind for each of the six walls (what happens to a particle
// that meets it), an external field (what acts in flight, through the kick),
// and the theories that judge the run. The step (IdealGaz::step) never names a
// particular kind: it asks each wall kind for the velocity a particle leaves
// with, at the contact's own time within the step, and each field for its
// kick. A new wall kind or field is one file behind these interfaces plus one
// row of the table (core/parameters.h) and a line in make_physics.
//
// The plain gas (every wall specular, no field, the standard mass) takes the
// step's fast path, which never comes here, so that its outputs stay as they
// were to the last bit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/moving_wall.h"

namespace idealgas {

struct GasParameters;
struct RunParameters;
struct bit;
class IdealGaz;

// Walls by index 2 * axis + side (side 0 the wall at 0, 1 the wall at the
// extent), as the hard spheres' tallies: x-low, x-high, y-low, y-high, z-low
// (the floor), z-high (the ceiling).
inline constexpr int wall_count = 6;
inline constexpr std::array<const char*, wall_count> wall_names{"x-low",  "x-high", "y-low",
                                                                "y-high", "z-low",  "z-high"};
constexpr int wall_of(int axis, int side) { return 2 * axis + side; }

// The draws of physics that needs them during a run (heat-bath walls), from
// an mt19937_64 of its own, so that the initial state is the same with or
// without them. Uniforms take 53 bits of one output and normals come from
// Box-Muller, so the sequence does not depend on the standard library's
// distributions (which differ between libraries).
class PhysicsRandom {
 public:
  explicit PhysicsRandom(std::uint64_t seed) : gen_(seed) {}
  double uniform_above_zero();  // in (0, 1]
  double normal();              // mean 0, variance 1

 private:
  std::mt19937_64 gen_;
  bool has_spare_ = false;
  double spare_ = 0;
};

// What happens to a particle whose centre meets a wall's contact plane.
class WallKind {
 public:
  virtual ~WallKind() = default;
  // `v` arrives with v[axis] toward the wall (side 0 at 0, side 1 at the
  // extent); on return it is the velocity the particle leaves with, v[axis]
  // away from the wall (or zero).
  virtual void reemit(std::array<double, 3>& v, int axis, int side, double mass,
                      PhysicsRandom& random) const = 0;
  // Only reverses the normal component, exactly.
  virtual bool is_specular() const { return false; }
  // The heat bath's k T, where the wall is one.
  virtual double bath_kT() const { return 0; }
  // The wall's velocity along its axis over the last drift (a piston's);
  // the wall pass finds each contact with the plane where it then was.
  virtual double velocity() const { return 0; }
};

// The piston (the z-high wall under --piston): specular in its own frame,
// v' = 2u - v in the lab's, u its velocity over the drift that led to the
// contact, which the step sets before its wall pass (moving_wall.h).
class PistonWall final : public WallKind {
 public:
  void reemit(std::array<double, 3>& v, int axis, int, double, PhysicsRandom&) const override {
    v[axis] = 2 * velocity_ - v[axis];
  }
  double velocity() const override { return velocity_; }
  void set_velocity(double u) { velocity_ = u; }

 private:
  double velocity_ = 0;
};

class SpecularWall final : public WallKind {
 public:
  void reemit(std::array<double, 3>& v, int axis, int, double, PhysicsRandom&) const override {
    v[axis] = -v[axis];
  }
  bool is_specular() const override { return true; }
};

// A field acting on every particle in flight: the step's kick adds its
// acceleration to the pair forces' (a step is one time unit).
class ExternalField {
 public:
  virtual ~ExternalField() = default;
  virtual std::array<double, 3> acceleration() const = 0;
};

// What the walls and the kicks did to the gas, summed over every step since
// the start (the physics step keeps it; the plain step does not).
struct PhysicsLedger {
  std::array<double, wall_count> impulse{};  // normal momentum given, m (|v_in| + v_out)
  std::array<double, wall_count> heat{};     // kinetic energy given to the gas
  std::array<double, wall_count> hits{};
  std::array<double, 3> wall_momentum{};        // momentum all the walls gave, per axis (signed)
  std::array<double, 3> tangential_momentum{};  // of it, given by walls of the other axes
  std::array<double, 3> kick_momentum{};        // momentum the kicks gave (pair forces and field)
  double force_work = 0;                        // kinetic energy the kicks gave
  double start_kinetic_energy = 0;
  std::array<double, 3> start_momentum{};
  // Impulse each kind gave the walls of each axis, m (|v_in| + v_out) per hit
  // (without collisions; core/species.h).
  std::array<std::array<double, 3>, 2> kind_impulse{};
  // Particles of each kind that left through the hole (core/effusion.h).
  std::array<long, 2> exits{};
  long steps = 0;  // kicks so far, each one time unit

  // The ledger where no contact is pending: after the last wall pass (a
  // drift may leave centres past their contact planes, whose momentum the
  // next pass would turn), or after the step with collisions (whose flight
  // meets every wall in it). The weight check balances momentum there.
  struct Settled {
    std::array<double, wall_count> impulse{};
    std::array<double, 3> tangential_momentum{}, kick_momentum{};
    double momentum_z = 0, momentum_z_squares = 0;  // sum m v_z, sum (m v_z)^2
    long flights = 0;                               // of one time unit each, before it
  } settled;
};

// The physics of one run, from its parameters.
struct Physics {
  std::array<std::unique_ptr<WallKind>, wall_count> walls;
  std::unique_ptr<ExternalField> field;  // none: no field
  double mass;
  PhysicsRandom random;
  PhysicsLedger ledger;
  // With --piston: its protocol, and its wall (one of `walls`, z-high).
  std::optional<PistonProtocol> piston = std::nullopt;
  PistonWall* piston_wall = nullptr;
  // The state at the start, z and v_z, which the adiabat's expectation
  // rests on (each particle's invariant, piston_theory.h).
  std::vector<double> start_z = {}, start_vz = {};
  // With --hole-area: the hole, a square on one wall's contact plane around
  // the wall's centre, and whether each particle is still inside the box.
  struct Hole {
    int wall;
    double half_side;
    std::array<double, 3> centre;  // of the wall's contact plane
  };
  std::optional<Hole> hole = std::nullopt;
  std::vector<char> inside = {};

  bool any_heat_bath() const;
  // k T of the walls where every wall is a heat bath at that one k T (the gas
  // then relaxes to equilibrium at it), else 0.
  double common_bath_kT() const;
};

// Whether a run with these parameters needs the physics step at all.
bool needs_physics(const GasParameters& gas);

// The physics step follows each wall contact of a flight one by one: more
// than this for one particle in one step is a gas too fast for its box, and
// the run stops rather than hang.
inline constexpr int most_wall_contacts_per_step = 1000000;
Physics make_physics(const GasParameters& gas, std::uint32_t seed);

// k T of each wall's heat bath by index, 0 for a specular wall.
std::array<double, wall_count> wall_temperatures(const GasParameters& gas);

// Normal draws from the initial state's mt19937: 53-bit uniforms of two
// outputs each, Box-Muller, both values used in turn.
class NormalDraws {
 public:
  explicit NormalDraws(std::mt19937& gen) : gen_(gen) {}
  double next();

 private:
  std::mt19937& gen_;
  bool has_spare_ = false;
  double spare_ = 0;
};

// A Maxwell-Boltzmann start at `kT` (energy units) for particles of `mass`
// has each component normal with variance kT / m (drawn particle by
// particle, x, y, z); then the mean velocity is subtracted, so that the gas
// does not drift as a whole, and with `exact` the velocities are scaled so
// that the kinetic energy is (3/2) N k T (to rounding).
void remove_drift_and_rescale(bit& v, double kT, double mass, bool exact);

}  // namespace idealgas
