// What theory expects of hard spheres: the equation of state, the contact
// value of the pair distribution, the collision rate, the walls' excess, and
// the Maxwell-Boltzmann speeds. s is the diameter 2R, n a number density of
// centres, e = n pi s^3 / 6 the packing fraction, kT/m = <v^2> / 3.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace idealgas {

// Beyond this bulk packing the verdict is not given: it is calibrated over
// 100 runs each up to a bulk packing of 0.35 (tools/calibrate_hard_spheres.cpp,
// the README's table), and the layers against the walls reach further in as
// the packing rises.
inline constexpr double hard_sphere_packing_limit = 0.355;

double packing_fraction(double density, double diameter);
double density_at_packing(double packing, double diameter);

// Z = P / (n k T).
double carnahan_starling(double packing);  // (1 + e + e^2 - e^3) / (1 - e)^3
// (1 + e + e^2 - (2/3) e^3 (1 + e)) / (1 - e)^3: virial coefficients 18.33 and
// 28.33 against the exact 18.365 and 28.22 (Carnahan-Starling's 18 and 28),
// within a few 1e-4 of simulations' Z over the fluid. The verdict's equation.
double kolafa_labik_malijevsky(double packing);
// The equation of state the verdicts judge by, and its name for the outputs.
inline double hard_sphere_z(double packing) { return kolafa_labik_malijevsky(packing); }
inline constexpr const char* equation_of_state_name = "Kolafa-Labik-Malijevsky";
// Z of `particles` spheres in a closed box at bulk packing e: the equation of
// state's, less what the fixed number takes. A mean at fixed N is the open
// system's at the same density less (1/2) A''(n) <dn^2>, <dn^2> = n^2 S(0) / N
// (Lebowitz and Percus), and the collisions' share of the pressure goes with
// the pair density at contact, n^2 g(s): Z_N = Z - e b''(e) S(0) / (2 N), with
// b = e (Z - 1) and S(0) = 1 / (d(e Z)/de). For the ideal gas's pairs it is the
// N (N - 1) / 2 of them in place of N^2 / 2. Some -0.0007 to -0.0009 in Z at
// 217 to 2100 spheres and packing 0.05 to 0.35 (-0.07% to -0.013% of Z):
// measured, -0.067% +- 0.010% at 0.05 with 217 (tools/calibrate_hard_spheres).
// `particles` 0: the open system's Z.
double hard_sphere_z_closed(double packing, double particles);
double second_virial(double diameter);  // B2 = 2 pi s^3 / 3
double third_virial(double diameter);   // B3 = 5 pi^2 s^6 / 18
// 1 + B2 n, or with `terms` = 3 also + B3 n^2.
double virial_z(double density, double diameter, int terms);

// g(s) in Carnahan-Starling's approximation, (1 - e/2) / (1 - e)^3.
double contact_value(double packing);

// Collisions per particle per unit time (Enskog): 4 n s^2 g(s) sqrt(pi kT/m).
double enskog_collision_rate(double density, double diameter, double kT_over_m);

// The region the centres can reach, [R, L - R] on each axis.
struct FreeBox {
  std::array<double, 3> width;  // L_a - 2R
  double volume() const { return width[0] * width[1] * width[2]; }
  double area() const;         // its six faces
  double edge_length() const;  // its twelve edges
};
FreeBox free_box(std::array<double, 3> extent, double radius);

// The bulk density of N spheres in a closed box, to first order in the walls'
// excess: a hard wall holds (pi s^4 / 4) n^2 extra centres per unit of free
// area, and each edge takes back (2 s^5 / 15) n^2 per unit length (the part of
// a sphere's exclusion beyond both walls, counted twice by the faces). Solves
//   N = n V_free + n^2 ((pi s^4 / 4) A_free - (2 s^5 / 15) E_free).
double bulk_density(double particles, const FreeBox& box, double diameter);

// The tension of a hard wall against the gas, per unit area of its contact
// plane (the plane the centres reach), over k T: scaled-particle theory's
//   beta gamma s^2 = -(9 / 2 pi) e^2 (1 + e) / (1 - e)^3,
// negative (the gas presses harder where the walls meet). Its first order,
// -(pi s^4 / 8) n^2, is the walls' excess above (Gibbs: d gamma = -Gamma d mu).
double wall_tension_over_kT(double packing, double diameter);

// Hard spheres in the closed box, as the theory sees them.
struct HardSphereExpectation {
  double mean_density;  // N / V_free
  double bulk_density;  // bulk_density() above
  double packing;       // at the bulk density
  double z;             // hard_sphere_z at the bulk density (Kolafa-Labik-Malijevsky)
  double carnahan_starling_z;
  double collision_rate;
  // The wall pressure P1 as the program measures it (impulse over the whole
  // wall area L_b L_c, averaged over the three axes), over N k T / V: each wall
  // feels the pressure of N spheres in a closed box (hard_sphere_z_closed) on
  // its free area W_b W_c, and the extra contacts near its edges, -gamma per
  // unit edge length (wall_tension_over_kT): the force on a wall is -dOmega/dL,
  // Omega = -P V + gamma A + ..., and A grows by 2 (W_b + W_c) dL. What it leaves
  // out, the line tension where two walls meet (their corners' share), and
  // scaled-particle theory's error in gamma, are measured
  // (p1_estimate_accuracy, hard_sphere_watch.h): P1 lies 0.2 to 0.3% above it
  // at bulk packing 0.15 to 0.35 (to first order in the edges, 4% at 0.26).
  double pressure_ratio;
  bool applicable;  // packing at most hard_sphere_packing_limit
};
HardSphereExpectation hard_sphere_expectation(double particles, std::array<double, 3> extent,
                                              double radius, double kT_over_m);
// The same at a given bulk density (one measured in the middle of the box).
HardSphereExpectation hard_sphere_expectation_at(double bulk_density, double particles,
                                                 std::array<double, 3> extent, double radius,
                                                 double kT_over_m);

// The compressibility factor that makes hard_sphere_expectation's P1 / P2
// equal `pressure_ratio`: the wall pressure read back as Z at the first-order
// bulk density (what a sweep, which keeps only P1 and P2, can measure), to be
// set beside hard_sphere_z_closed.
double z_from_pressure_ratio(double pressure_ratio, double particles, std::array<double, 3> extent,
                             double radius);

// The ideal gas's P1 / P2 in the same box, by the same route: N / V_free on
// the free area of each wall, isotropic speeds; (1/3) sum_a L_a / W_a.
double ideal_pressure_ratio(std::array<double, 3> extent, double radius);

// Maxwell-Boltzmann: the cumulative distribution and density of the speed.
double maxwell_boltzmann_cdf(double speed, double kT_over_m);
double maxwell_boltzmann_pdf(double speed, double kT_over_m);

// The Kolmogorov-Smirnov distance sup |F_sample - F_MB| of the speeds.
double ks_distance(std::vector<double> speeds, double kT_over_m);

struct SpeedHistogram {
  double bin_width;
  std::vector<double> counts;    // samples per bin, bin b = [b w, (b + 1) w)
  std::vector<double> expected;  // what Maxwell-Boltzmann expects of as many samples
};
// `bins` bins of width `bin_width`; samples beyond the last bin are left out
// of the counts (and of the expectation).
SpeedHistogram speed_histogram(std::span<const double> speeds, double kT_over_m, int bins,
                               double bin_width);

}  // namespace idealgas
