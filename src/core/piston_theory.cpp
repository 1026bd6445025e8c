/*
 * Predicts the kinetic energy a gas should hold when a moving wall stops and turns a run's
 * departure from it into a verdict. For free particles, free_adiabat_expectation takes each
 * particle's invariant from its first hit, spreads the final speed over the unknown phases and
 * sums energies and variances, which judge_free_adiabat then reads. For colliding spheres, a
 * volume and excess-entropy factor and piston_work_error supply the figures
 * judge_isotropic_adiabat compares. The functions share no state, and the wall positions enter as
 * free lengths, one diameter less than the extents.
 */
#include "core/piston_theory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/hard_sphere_theory.h"

namespace idealgas {

// With free_length 10, u = -0.5, y = 4 and v = -2, the unfolded start is -4, the hit comes at 14 /
// 2.5 = 5.6, the free length is then 7.2 and the invariant 7.2 * 2.5 = 18.
FirstHit first_hit_invariant(double y, double v, double free_length, double u) {
  // The first wall pass, before anything moves, mirrors a particle past the
  // piston's plane at the plane, the wall still at rest.
  if (y >= free_length && v > 0) y = 2 * free_length - y, v = -v;
  // A particle heading down meets the fixed wall first: unfolded about it,
  // it starts at -y heading up at the same speed.
  const double start = v < 0 ? -y : y, c = std::abs(v);
  // A particle no faster than a receding piston is never caught; returning here also keeps c - u
  // positive in the division below.
  if (!(c > u)) return {c * free_length, HUGE_VAL, false};
  const double time = (free_length - start) / (c - u);
  return {(free_length + u * time) * (c - u), time, true};
}

namespace {

// Moments of x^2 for x uniform over [lo, hi]: E[x^2] and E[x^4].
struct SquareMoments {
  double second, fourth;
};

SquareMoments uniform_square_moments(double lo, double hi) {
  // An interval of no width, as when the piston's speed is 0, would divide by zero; the moments
  // are then those of the single value lo.
  if (!(hi > lo)) return {lo * lo, lo * lo * lo * lo};
  const auto moment = [&](int k) {
    // The integral of x^k over the interval divided by its width: from 0.9 to 1.1 the second
    // moment is 0.602 / 0.6 = 1.0033, which is 1 + a^2 / 3 for a = 0.1.
    return (std::pow(hi, k + 1) - std::pow(lo, k + 1)) / ((k + 1) * (hi - lo));
  };
  return {moment(2), moment(4)};
}

// The end phase: the speed is I / W times a factor uniform over [1 - a, 1 + a].
SquareMoments end_phase(double a) { return uniform_square_moments(1 - a, 1 + a); }

// The turn: the invariant is multiplied by a factor uniform over [p, 1/p].
SquareMoments turn_phase(double a) {
  // For a = 0.1 the factor runs from 0.818 to 1.222.
  const double p = (1 - a) / (1 + a);
  return uniform_square_moments(p, 1 / p);
}

}  // namespace

// z and vz must describe the same particles in the same order, as they were at the start of the
// run.
AdiabatExpectation free_adiabat_expectation(std::span<const double> z, std::span<const double> vz,
                                            double radius, const PistonProtocol& piston,
                                            double mass) {
  const double w0 = piston.start - 2 * radius, w1 = piston.end - 2 * radius;
  const double speed = piston.actual_speed();
  const double u = piston.end < piston.start ? -speed : speed;  // of the first stroke
  const double stroke = static_cast<double>(piston.stroke_steps());
  const double w_end = piston.returns ? w0 : w1;
  AdiabatExpectation out{0, 0, 0, 0, 0, w0, w_end, piston.returns};
  double variance = 0, slow = 0;
  for (std::size_t i = 0; i < vz.size(); ++i) {
    out.kinetic_z_start += 0.5 * mass * vz[i] * vz[i];
    const FirstHit hit = first_hit_invariant(z[i] - radius, vz[i], w0, u);
    const double at_turn = hit.invariant / w1;  // speed at the end of the first stroke
    const double a_turn = speed / at_turn;
    SquareMoments factor = end_phase(a_turn);
    if (piston.returns) {
      const SquareMoments turn = turn_phase(a_turn);
    const SquareMoments end = end_phase(speed * w0 / hit.invariant);
      // The phases at the turn and at the end are taken as independent, so the moments of the
      // product are the products of the moments.
      factor = {turn.second * end.second, turn.fourth * end.fourth};
    }
    const double energy = 0.5 * mass * (hit.invariant / w_end) * (hit.invariant / w_end);
    out.kinetic_z_expected += energy * factor.second;
    // The variance of energy * x^2 is energy^2 (E[x^4] - E[x^2]^2); particles are independent, so
    // their variances add.
    variance += energy * energy * (factor.fourth - factor.second * factor.second);
    // Crossings of the free length in the stroke, counted at its slower end.
    const double crossings = std::min(std::abs(vz[i]), at_turn) * stroke / std::max(w0, w1);
    // Such particles stay in the expected sum and only raise slow_share, since the uniform phase
    // model does not hold for them.
    const bool slow_particle = !hit.meets || hit.time > stroke || a_turn > max_piston_speed_ratio ||
                               crossings < min_piston_crossings;
    if (slow_particle) slow += energy;
  }
  out.kinetic_z_naive = out.kinetic_z_start * (w0 / w_end) * (w0 / w_end);
  // A floor of rounding size keeps the relative error above zero when the phases have no spread,
  // so that dividing by it stays meaningful.
  const double rounding = std::numeric_limits<double>::epsilon() * std::sqrt(double(vz.size()));
  out.relative_error = std::hypot(std::sqrt(variance) / out.kinetic_z_expected, rounding);
  out.slow_share = slow / out.kinetic_z_expected;
  return out;
}

// The cube root of the squared ratio is its 2/3 power: a volume cut from 8 to 1 gives the cube
// root of 64, a factor of 4.
double isotropic_adiabat_factor(double free_volume_start, double free_volume_end) {
  return std::cbrt((free_volume_start / free_volume_end) * (free_volume_start / free_volume_end));
}

double hard_sphere_adiabat_factor(double particles, std::array<double, 3> start,
                                  std::array<double, 3> end, double radius) {
  const double diameter = 2 * radius;
  // At packing 0.1 this is 0.37 / 0.81 = 0.457 and at 0.2 it is 1.0625, so compressing from one to
  // the other heats the spheres exp(0.404) = 1.50 times beyond the volume factor.
  const auto excess = [&](const FreeBox& box) {
    const double e = packing_fraction(bulk_density(particles, box, diameter), diameter);
    return (4 * e - 3 * e * e) / ((1 - e) * (1 - e));
  };
  const FreeBox from = free_box(start, radius), to = free_box(end, radius);
  return isotropic_adiabat_factor(from.volume(), to.volume()) *
         std::exp(2.0 / 3.0 * (excess(to) - excess(from)));
}

double piston_work_error(double speed, std::span<const double> anisotropy,
                         std::span<const double> weight, double tau) {
  const double n = static_cast<double>(anisotropy.size());
  // The sample variance divides by n - 1; the NaN makes judge_isotropic_adiabat answer not
  // applicable.
  if (n < 2) return std::numeric_limits<double>::quiet_NaN();
  double mean = 0, squares = 0, weights = 0;
  for (double a : anisotropy) mean += a / n;
  for (double a : anisotropy) squares += (a - mean) * (a - mean) / (n - 1);
  for (double w : weight) weights += w * w;
  return std::abs(speed) * std::sqrt(2 * tau * squares * weights);
}

IsotropicAdiabat judge_isotropic_adiabat(double kinetic_start, double kinetic_end, double error,
                                         double factor, double speed_ratio,
                                         double stroke_collisions, bool piston_stopped,
                                         bool returns) {
  IsotropicAdiabat out{kinetic_start, kinetic_start * factor, error, Verdict::not_applicable,
                       ""};
  // The first obstacle found gives the reason. The negated comparisons let a NaN ratio or count
  // fail its test instead of passing as judged.
  if (returns)
    out.reason = "the piston came back: the cycle's heating is shown, not judged";
  else if (!piston_stopped)
    out.reason = "the run ended before the piston stopped: run more steps than the strokes take";
  else if (!(speed_ratio <= max_piston_speed_ratio))
    out.reason = "the piston is not slow: |u| is more than 0.1 of the spheres' z speed";
  else if (!(stroke_collisions >= min_stroke_collisions))
    out.reason =
        "the spheres collide fewer than 20 times each in the stroke: they keep their own v_z W";
  else if (!(out.error > 0) || !std::isfinite(out.kinetic_expected))
    out.reason = "the expectation or its error is not a finite number";
  else
    out.verdict = std::abs(kinetic_end - out.kinetic_expected) <= agreement_sigmas * out.error
                      ? Verdict::agrees
                      : Verdict::disagrees;
  return out;
}

AdiabatJudgement judge_free_adiabat(const AdiabatExpectation& e, double kinetic_z_end,
                                    bool piston_stopped) {
  AdiabatJudgement out{kinetic_z_end / e.kinetic_z_expected - 1, 0, Verdict::not_applicable, ""};
  out.sigmas = out.relative_difference / e.relative_error;
  if (e.returns) {
    out.reason =
        "the piston came back: the cycle's heating is second order in |u| / v and rests on the "
        "phases at the turn, so it is shown, not judged";
  } else if (!piston_stopped) {
    out.reason = "the run ended before the piston stopped: run more steps than the strokes take";
  } else if (!(e.slow_share <= max_piston_slow_share)) {
    // A NaN share, as from an expected energy of 0, also ends here because the comparison is
    // negated.
    out.reason =
        "particles carrying more than 1% of the z energy are too slow for the piston (|u| / v "
        "above 0.1, or fewer than 4 crossings of the free length in the stroke)";
  } else if (!std::isfinite(out.sigmas)) {
    out.reason = "the expectation or its error is not a finite number";
  } else {
    out.verdict =
        std::abs(out.sigmas) <= agreement_sigmas ? Verdict::agrees : Verdict::disagrees;
  }
  return out;
}

}  // namespace idealgas
