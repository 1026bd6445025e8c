// Walls that are heat baths: a particle that meets one leaves with a velocity
// drawn from the wall's flux-weighted Maxwell-Boltzmann distribution, and the
// theory of a gas between such walls.
#pragma once

#include "core/physics.h"

namespace idealgas {

struct PhysicsReport;
struct PhysicsMeasurements;
class IdealGaz;

// A diffuse, fully accommodating wall at k T (energy units). The normal
// component, away from the wall, has density (m v / kT) exp(-m v^2 / 2 kT):
// v = sqrt(-2 (kT / m) ln U) with U uniform on (0, 1]; each tangential
// component is normal with variance kT / m.
class HeatBathWall final : public WallKind {
 public:
  explicit HeatBathWall(double kT) : kT_(kT) {}
  void reemit(std::array<double, 3>& v, int axis, int side, double mass,
              PhysicsRandom& random) const override;
  double bath_kT() const override { return kT_; }

 private:
  double kT_;
};

// A gas without collisions between a hot and a cold wall facing each other,
// the other walls specular: two half-Maxwellian streams with
// n_h sqrt(T_h) = n_c sqrt(T_c). Per unit wall area and time.
struct FreeMolecularFlow {
  double pressure;   // on either wall, n k sqrt(T_h T_c)
  double flux;       // particles each way
  double heat_flux;  // 2 (kT_h - kT_c) x flux, from the hot wall to the cold
};
FreeMolecularFlow free_molecular_flow(double number_density, double kT_hot, double kT_cold,
                                      double mass);

// The standard errors of the free-molecular pressure and heat flux measured
// over `duration` by `particles` particles between walls of area `area`, a
// free length `free_length` apart. Each particle is a renewal process (a
// cycle: emitted hot, across, emitted cold, back), so the run's mean has
// variance N Var(R - mu C) / (E[C] A^2 tau) for a reward R per cycle of
// length C and mu = E[R] / E[C]. E[C^2] diverges logarithmically (slow
// emissions take long), so the transits are cut where one lasts the whole
// run: v > W / tau. Both errors are at the theory's own rates.
struct FreeMolecularErrors {
  double pressure, heat_flux;
};
FreeMolecularErrors free_molecular_errors(int particles, double area, double free_length,
                                          double kT_hot, double kT_cold, double mass,
                                          double duration);

// E1(x), the exponential integral, for x > 0.
double exponential_integral_e1(double x);

// The dilute hard-sphere conductivity in k T units (first Chapman-Enskog
// approximation): q = kappa (kT_h - kT_c) / L with kappa = (75 / 64)
// sqrt(kT / (pi m)) / s^2, s the diameter.
double hard_sphere_conductivity(double kT, double mass, double diameter);
// Fourier's law across a gap W between walls at kT_hot and kT_cold with that
// conductivity, which grows as sqrt(T): q = (1 / W) integral of kappa dT, no
// temperature jumps at the walls.
double fourier_heat_flux(double kT_hot, double kT_cold, double mass, double diameter, double gap);
// The dilute gas's mean free path, 1 / (sqrt 2 pi n s^2).
double mean_free_path(double number_density, double diameter);

// The heat baths' checks and lines: every wall at one k T (relaxation and
// P = n k T_w), or one hot and one cold wall facing each other (the
// free-molecular pressure and heat flux; with collisions, shown against
// Fourier's law).
void report_heat_baths(const IdealGaz& gas, const PhysicsMeasurements& measured,
                       PhysicsReport& report);

}  // namespace idealgas
