// What a run with the piston measures of it, and the report that judges it
// (piston_theory.h): the P-V path in frames of steps, the z energy when the
// piston stops, and the checks and summary lines.
#pragma once

#include <vector>

#include "core/ideal_gaz.h"
#include "core/physics_theory.h"
#include "core/piston_theory.h"

namespace idealgas {

// Means over one frame of steps of the path.
struct PistonFrame {
  double time;         // the frame's middle step
  double extent;       // z extent of the box, length
  double volume;       // of the box, x y z
  double pressure;     // on the piston: its impulse per unit area and time
  double kinetic_z;    // (m/2) sum v_z^2
  double kinetic_xy;   // (m/2) sum (v_x^2 + v_y^2)
};

// Frames per stroke of the piston; a frame is at least one step, and a run
// long after the piston stopped keeps at most most_piston_frames.
inline constexpr int piston_frames_per_stroke = 40;
inline constexpr int most_piston_frames = 400;

class PistonWatch final : public RunObserver {
 public:
  explicit PistonWatch(const IdealGaz& gas);
  bool watches_wall_pass() const override { return false; }
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override;
  void run_done(long steps, const IdealGaz& gas) override;

  const std::vector<PistonFrame>& path() const { return path_; }
  // With collisions, through the stroke: each step's K_z / K - 1/3 (the
  // anisotropy, which the collisions keep near 0), K and the z extent (the
  // error of the hard spheres' adiabat, piston_theory.h).
  const std::vector<double>& anisotropy() const { return anisotropy_; }
  const std::vector<double>& stroke_kinetic() const { return kinetic_; }
  const std::vector<double>& stroke_extent() const { return extent_; }
  double kinetic_z_end() const { return kinetic_z_end_; }
  long steps() const { return steps_; }

 private:
  long frame_steps_;
  PistonFrame sum_{};
  long in_frame_ = 0;
  std::vector<PistonFrame> path_;
  double kinetic_z_end_ = 0;
  long steps_ = 0;
  long stroke_steps_;
  std::vector<double> anisotropy_, kinetic_, extent_;
};

// The energies (m/2) sum v_z^2 and (m/2) sum (v_x^2 + v_y^2).
double kinetic_z(const IdealGaz& gas);
double kinetic_xy(const IdealGaz& gas);

// The piston's expectation from the run's start (each particle's invariant).
AdiabatExpectation piston_expectation(const IdealGaz& gas);

// The piston's lines and checks, added to a physics report: the protocol and
// the work done, the free adiabat judged (one way) or the cycle's excess
// shown (return), the naive and the isotropic adiabats beside it.
void report_piston(const IdealGaz& gas, const PistonWatch& watch, PhysicsReport& report);

}  // namespace idealgas
