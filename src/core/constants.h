// Physical constants of the gas and the fixed sizes of the default experiment.
//
// No units are converted anywhere: k and q carry the SI values of Boltzmann's
// constant and the elementary charge, while lengths, masses, velocities and time
// are in the program's own units (box of 10 x 10 x 100, time step of 1).
#pragma once

namespace idealgas {

inline constexpr int N = 100;          // particles in the default experiment
inline constexpr double m = 0.01;      // mass of one particle, program mass units
inline constexpr double k = 1.38e-23;  // Boltzmann's constant, J/K
// Coulomb's constant in the pair force h q^2 r / |r|^3, in program force units
// (mass x length / time^2) x length^2 / C^2.
inline constexpr double h = 0.00899211;
inline constexpr double q = 1.6e-19;  // charge of one particle, C

// C of the pair force C r / |r|^3: program force units x length^2.
inline constexpr double coupling = h * q * q;
inline constexpr double two_m = 2 * m;  // impulse of a unit-speed reflection, mass x length / time

// The draw behind every initial coordinate and velocity component: an integer
// uniform over 0 ... draw_max inclusive (the top 15 bits of one mt19937 output).
inline constexpr int draw_max = 32767;

}  // namespace idealgas
