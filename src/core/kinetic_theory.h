// What kinetic theory expects of a run, from the gas's own velocities, and how
// far one run's wall pressure may stray from it.
#pragma once

#include <array>
#include <limits>
#include <string>

#include "core/ideal_gaz.h"

namespace idealgas {

// The expected wall pressure over the gas-law pressure N k T / V for a run of
// `steps` unit steps with specular walls. A particle's centre moves in the free
// width L - 2R of each axis, so it meets a wall of that axis |v_a| / (L_a - 2R)
// times per unit time; weighting the axes by S_a = sum_i v_ia^2 gives
//   sum_a S_a L_a / (L_a - 2R) / sum_a S_a,
// less one step in T: the first wall pass sees the particles before they move.
// The speeds |v_ia| are constants of the motion, so any moment of the run will do.
// Velocities are scaled by the largest before squaring, so no speed the program
// accepts overflows or underflows; NaN only if no component moves at all.
// With collisions, the hard spheres' instead: expected_hard_sphere_ratio.
double expected_pressure_ratio(const IdealGaz& gas, long steps);

// The hard-sphere equation of state (hard_sphere_z_closed) at the first-order
// estimate of the bulk density, on each wall's free area, with the walls'
// edges by scaled-particle theory (hard_sphere_theory.h).
// With walls as events within each step, a run of T steps measures T time
// units of motion: no 1 - 1/T.
double expected_hard_sphere_ratio(const IdealGaz& gas);

// Kinetic theory's expectation for one run and the calibrated error of the run.
struct KineticExpectation {
  double ratio;           // expected P1 / P2, as expected_pressure_ratio
  double speed_scale;     // the largest |v_ia|: P1 / speed_scale stays representable
  double wall_per_speed;  // expected P1 / speed_scale
  double wall_relative;   // standard error of one run's P1, relative to the expected P1
  // The same with each component's bias squared on its own, as records written
  // before the biases were added up hold it (run_records.cpp reads them back).
  double wall_relative_biases_apart = std::numeric_limits<double>::quiet_NaN();
  double slow_share;      // share of the expected P1 carried by components that cross
                          // their free width fewer than min_crossings times in the run
  long steps;             // T
  // With collisions: ratio and wall_per_speed are the hard spheres'
  // (expected_hard_sphere_ratio), and a run's error has no model here.
  bool hard_spheres = false;

  double expected_wall() const { return wall_per_speed * speed_scale; }
  // measured P1 / expected P1 - 1, without forming squares of the speeds
  double relative_difference(double wall) const { return wall / speed_scale / wall_per_speed - 1; }
};

// The error of one run's P1 comes from where each particle's bounce cycle
// stands when the run starts and ends. A centre placed at u0 = x0 - R (the
// draw spans the whole box, so u0 is uniform over [-R, W + R], W = L - 2R)
// travels D = (T - 1) |v| across the T wall passes and hits a wall of its axis
// n = max(0, floor((u0 + D) / W)) times: a start in the high contact zone is
// an early hit, one in the low zone a late start, one that has not yet reached
// the free width hits nothing. Kinetic theory counts c = D / W hits. Each hit
// is worth 2 m |v| / (6 A T) of P1 (A the area of that axis's walls), so the
// mean square of P1 - expected P1 over placements at these velocities is
//   sum over particles i and axes a of w_ia^2 Var(n_ia) + (sum of w_ia b_ia)^2,
// w_ia = 2 m |v_ia| / (6 A_a T), b_ia = E[n_ia] - c_ia, with the expectations
// over u0 worked exactly (CountDeviations). Without contact zones Var(n) is
// f (1 - f), f the fractional part of c, and b is 0; the zones widen the spread
// of the start phase by 2R / W and add the placements' bias, which is the same
// for every component in a gas too slow to cross its box (all early hits), so
// the biases add before they are squared. Block means do not estimate it: a hit
// missing from one block turns up in the next, so their deviations cancel.
KineticExpectation kinetic_expectation(const IdealGaz& gas, long steps);

// E[(n - c)^2] for n = max(0, floor(y)), y uniform over [c - rho, c + 1 + rho],
// rho = R / W; the exact mean square deviation of one component's hit count.
double mean_square_count_deviation(double c, double rho);
// E[n] - c for the same n: the placements' bias of one component's hit count.
double mean_count_deviation(double c, double rho);

// The mean square of sum_i w_i (n_i - c_i) over independent placements.
class CountDeviations {
 public:
  void add(double weight, double c, double rho) {
    const double bias = mean_count_deviation(c, rho);
    spread_ += weight * weight * (mean_square_count_deviation(c, rho) - bias * bias);
    bias_ += weight * bias;
    squared_biases_ += weight * bias * weight * bias;
  }
  double mean_square() const { return spread_ + bias_ * bias_; }
  double mean_square_biases_apart() const { return spread_ + squared_biases_; }

 private:
  double spread_ = 0;          // sum of w^2 Var(n)
  double bias_ = 0;            // sum of w b
  double squared_biases_ = 0;  // sum of (w b)^2
};

// Crossings of the free width below which a component no longer counts as one
// that kinetic theory's expectation can rely on, and the share of the expected
// P1 such components may carry before the theory no longer applies.
inline constexpr double min_crossings = 1;
inline constexpr double max_slow_share = 0.01;

// Root mean square change of the speeds |v_ia| between two states of the same
// gas, relative to their root mean square: walls only flip signs, so anything
// else is the Coulomb kicks.
double relative_speed_change(const bit& before, const bit& after);

// Coulomb kicks are negligible while they change the speeds by less than this
// fraction of the run's relative error, and by less than max_speed_change.
inline constexpr double max_kick_share_of_error = 0.1;
inline constexpr double max_speed_change = 1e-3;

enum class Verdict { agrees, disagrees, not_applicable };
const char* verdict_name(Verdict verdict);  // "agrees", "disagrees", "not applicable"

// Standard errors within which a measurement counts as agreeing.
inline constexpr double agreement_sigmas = 3;

struct Judgement {
  Verdict verdict;
  std::string reason;  // why the theory does not apply; empty otherwise
};

// Whether the Coulomb kicks changed the speeds too much for the free-flight
// theory to describe the run (the limits above).
bool kicks_swamp_the_theory(double speed_change, double relative_error);

// The theory's verdict on a measured relative difference with its error:
// not applicable where its assumptions fail, otherwise agrees within
// agreement_sigmas. Never agrees with an error that is not finite and positive.
Judgement judge(const KineticExpectation& expectation, double speed_change,
                double relative_difference, double relative_error);

}  // namespace idealgas
