// What theory expects of a gas compressed or expanded by the piston (the
// high-z wall, moving_wall.h), and how far one run may stray from it.
//
// Without collisions each particle's z motion is its own: it bounces between
// the fixed low wall and the piston, and at every hit of the piston the
// product of the free length W = L_z - 2R then and the mean of its speeds
// before and after the hit is the same, exactly:
//   I = W_n (|v_n| - u_n) ... for a compression (u < 0) or an expansion,
// since a leg of duration 2 W_n / (|v_n| + u) ... ends where the next hit is
// (moving_wall.h's v' = 2u - v). So v_z W is an adiabatic invariant and
// T_z goes as W^-2 (P_z as W^-3: gamma = 3 for one degree of freedom),
// while T_x and T_y do not change.
//
// At any moment between hits a particle's speed is I / W times 1 + a xi,
// a = |u| / v, xi the phase within its leg (uniform over [-1, 1] for a
// particle that hit the piston several times): the end of the stroke finds
// each particle at its own phase, which is one run's noise. The start phase
// is no noise: each particle's invariant follows from where it starts and
// how it moves (first_hit_invariant), and the initial components, all
// non-negative, head for the piston, which biases the naive v_z W0 by a
// first-order term the invariant removes.
//
// With collisions the gas stays isotropic: T goes as V^(-2/3) and P V^(5/3)
// is constant (gamma = 5/3).
#pragma once

#include <array>
#include <span>
#include <string>

#include "core/kinetic_theory.h"
#include "core/moving_wall.h"

namespace idealgas {

// One particle at free-length coordinate y = z - R (in [0, W0]) with z
// velocity v, and a piston whose free length is W0 + u t. Its invariant
// I = W1 (c - u), W1 the free length at its first hit and c its speed
// toward the piston then (a particle heading down bounces off the fixed wall
// first, which changes only the sign). `meets` is false when the piston
// never catches it (an expansion faster than the particle): I is then c W0.
struct FirstHit {
  double invariant;  // length^2 / time
  double time;       // of the first hit, from the start
  bool meets;
};
FirstHit first_hit_invariant(double y, double v, double free_length, double u);

// The gas's z kinetic energy when the piston stops, against the adiabat. With
// a return stroke the turn is a phase too: a particle between hits when the
// piston turns meets it next at a free length W' with W' / W_turn uniform over
// [p, 1/p], p = (1 - a) / (1 + a) (from a hit just before the turn to one due
// just after it), and its invariant is multiplied by that ratio: on average
// its energy by about 1 + 8 a^2 / 3. That mean, second order in a, rests on
// the phases at the turn and at the end being independent and uniform, which
// a gas of similar speeds does not give to that order: the return's error is
// calibrated, its mean is shown (the cycle's excess), not judged.
struct AdiabatExpectation {
  double kinetic_z_start;     // (m/2) sum v_z^2 at the start
  double kinetic_z_naive;     // that times (W0 / W_end)^2: the adiabat from the start's T_z
  double kinetic_z_expected;  // sum (m/2) (I_i / W_end)^2 (1 + a_i^2 / 3): each particle's invariant
  double relative_error;      // of one run's end K_z against kinetic_z_expected: the end phases
  double slow_share;  // share of the expected K_z in particles the piston is not slow against
                      // (a_i = |u| / v_i above max_piston_speed_ratio) or that cross their free
                      // length fewer than min_piston_crossings times in the stroke
  double free_length_start, free_length_end;  // W0 and W_end
  bool returns;                               // the piston came back to the start
};
AdiabatExpectation free_adiabat_expectation(std::span<const double> z, std::span<const double> vz,
                                            double radius, const PistonProtocol& piston,
                                            double mass);

// The piston counts as slow against a particle while |u| / v is below this,
// and the phase model needs a few crossings of the free length in the stroke.
inline constexpr double max_piston_speed_ratio = 0.1;
inline constexpr double min_piston_crossings = 4;
inline constexpr double max_piston_slow_share = 0.01;

// With collisions the isotropic adiabat: K_end = K_start (V0 / V_end)^(2/3),
// V the free volume.
double isotropic_adiabat_factor(double free_volume_start, double free_volume_end);

// Hard spheres along a reversible adiabat, from the free box `start` to
// `end` (the extents): the entropy per sphere (3/2) ln T + ln(V_free / N) -
// s_ex(e) is kept, s_ex the excess of Carnahan-Starling's fluid,
// (4e - 3e^2) / (1 - e)^2, at the bulk packing e; so
//   T_end / T_start = (V_start / V_end)^(2/3) exp((2/3)(s_ex(e_end) - s_ex(e_start))).
// For point particles it is isotropic_adiabat_factor.
double hard_sphere_adiabat_factor(double particles, std::array<double, 3> start,
                                  std::array<double, 3> end, double radius);

// The spheres' kinetic energy when the piston stops, against that adiabat.
// The kinetic energy changes by the work, -u times the piston's impulse
// (2 m u (u - v) a hit), and the impulse comes at 2 K_z / W per unit time
// (the virial along z; the collisions' share, Z - 1 of it, and the end
// terms of sum m z v_z are left out). Its noise is that of the anisotropy
// a = K_z / K - 1/3, which the collisions keep near 0 and decorrelate; and
// energy the piston gives at step t is heated by the rest of the stroke as
// the gas is, by g_t = T_end / T_t along the adiabat. So
//   Var(K_end) = u^2 Var(a) 2 tau sum_t (g_t 2 K_t / W_t)^2
// over the stroke's steps, tau the anisotropy's integrated autocorrelation
// time (1/2 for independent steps). (Over 60 seeds the end's K against the
// adiabat followed u sum_t (2 K_t / W_t) a_t with a correlation of 0.97 and a
// slope of 1.22, the mean g_t of that compression. The hits' shot noise, the
// root of the sum of their squared work, overstates the scatter 1.5 times:
// the hits follow K_z.) Not applicable where the piston is not slow
// (|u| above max_piston_speed_ratio of the z speed at the end), where the
// spheres collide fewer than min_stroke_collisions times each in the stroke
// (they would keep their own v_z W), or where the run ended before the
// piston stopped or it came back.
inline constexpr double min_stroke_collisions = 20;
struct IsotropicAdiabat {
  double kinetic_start, kinetic_expected, error;
  Verdict verdict;
  std::string reason;
};
double piston_work_error(double speed, std::span<const double> anisotropy,
                         std::span<const double> weight, double tau);
IsotropicAdiabat judge_isotropic_adiabat(double kinetic_start, double kinetic_end, double error,
                                         double factor, double speed_ratio,
                                         double stroke_collisions, bool piston_stopped,
                                         bool returns);

// One run's verdict on the free adiabat: "agrees" within agreement_sigmas of
// the calibrated error, "not applicable" (with the reason) where the piston
// is not slow, particles barely move in the stroke, or the run ended before
// the piston stopped, or it came back (the cycle's excess is not judged).
struct AdiabatJudgement {
  double relative_difference;  // measured K_z / expected - 1
  double sigmas;
  Verdict verdict;
  std::string reason;
};
AdiabatJudgement judge_free_adiabat(const AdiabatExpectation& expected, double kinetic_z_end,
                                    bool piston_stopped);

}  // namespace idealgas
