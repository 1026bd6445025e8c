// What theory expects of two kinds of particle in one box, and of a gas
// leaking through a hole in a wall (effusion).
#pragma once

#include <span>
#include <string>

#include "core/kinetic_theory.h"

namespace idealgas {

// Equipartition: with collisions every kind's mean kinetic energy per particle
// is (3/2) k T, whatever its mass. Measured as the ratio of the two kinds'
// means over the blocks after the gas has relaxed; the blocks, each many mean
// free times long, are independent samples, whose scatter gives the error.
struct EquipartitionMeasurement {
  double ratio;  // <E_1> / <E_2> over the blocks
  double error;  // standard error of the ratio from the blocks' scatter (delta method)
  int blocks;
};
inline constexpr std::size_t min_equipartition_blocks = 20;
EquipartitionMeasurement equipartition_ratio(std::span<const double> kind1_block_means,
                                             std::span<const double> kind2_block_means);

// Effusion through a hole of area a in a wall, centres crossing the hole's
// patch of the contact plane leaving the box: for a Maxwellian gas the flux
// through unit area of a plane is n <v> / 4, <v> = sqrt(8 k T / (pi m)), so
// each particle leaves at the rate a <v> / (4 V_free) (V_free the volume its
// centre may take) and N(t) = N0 exp(-t a <v> / (4 V_free)) at constant T.
double mean_speed(double kT_over_m);  // sqrt(8 kT / (pi m))
double effusion_rate_per_particle(double kT_over_m, double hole_area, double free_volume);

// Graham: two kinds at one temperature leave at rates per particle in the
// ratio sqrt(m2 / m1).
double graham_ratio(double mass1, double mass2);

// The exits of one kind against the count the rate predicts. The expected
// count is the rate summed over the run's steps at each step's own N and T
// (a gas that loses its fastest particles cools, and the rate with it). Given
// the run's history, the exits are a counting process whose intensity is that
// rate, so the count less its expectation has variance the expectation:
// z = (exits - expected) / sqrt(expected).
struct EffusionJudgement {
  double expected;
  long exits;
  double sigmas;
  Verdict verdict;
  std::string reason;
};
// `maxwellian`: collisions or heat-bath walls keep the gas Maxwellian; without
// either the particles leave in the order of their orbits and the rate does
// not apply.
EffusionJudgement judge_exits(long exits, double expected, bool maxwellian);

// The fewest expected exits for which the count's error is taken as normal.
inline constexpr double min_expected_exits = 20;

// The measured ratio of two kinds' rates per particle (exits over the
// particle-time each spent inside), with its Poisson error.
struct RateRatio {
  double ratio, error;
};
RateRatio exit_rate_ratio(long exits1, double exposure1, long exits2, double exposure2);

// Maxwell-Boltzmann per kind. The speeds of n particles at one instant of a
// Maxwellian gas are n independent draws from f(v) at the kind's own k T / m;
// their Kolmogorov-Smirnov distance D to its distribution function has the
// upper tail Q(lambda) = 2 sum_j (-1)^(j-1) exp(-2 j^2 lambda^2), with
// lambda = (sqrt n + 0.12 + 0.11 / sqrt n) D (Stephens' form, close for n from
// a few on). Instants many collision (or wall) times apart are independent,
// and their p-values combine by Fisher's method: -2 sum ln p_i is chi-square
// with 2 K degrees of freedom for K instants.
double kolmogorov_p_value(double distance, long samples);

// The same distance where k T / m is the sample's own, mean v^2 / 3 (a gas
// whose energy is kept, and a kind's whose share of it moves: its shape is
// judged, not its temperature). An estimated scale makes the distance smaller
// than Kolmogorov's law says (as Lilliefors found for the normal law); its tail
// here is drawn once per sample size from ks_null_draws samples of
// Maxwell-Boltzmann speeds (a fixed seed, so every run gives the same), as
// (1 + draws at least as far) / (1 + draws).
inline constexpr int ks_null_draws = 4000;
double ks_p_value_own_temperature(double distance, long samples);
struct FisherCombination {
  double statistic;  // -2 sum ln p_i
  int degrees;       // 2 K
  double p_value;
};
FisherCombination fisher_combination(std::span<const double> p_values);

}  // namespace idealgas
