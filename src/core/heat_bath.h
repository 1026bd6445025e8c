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
  double pressure;      // on either wall, n k sqrt(T_h T_c)
  double flux;          // particles each way
  double heat_flux;     // 2 (kT_h - kT_c) x flux, from the hot wall to the cold
};
FreeMolecularFlow free_molecular_flow(double number_density, double kT_hot, double kT_cold,
                                      double mass);

// The dilute hard-sphere conductivity in k T units (first Chapman-Enskog
// approximation): q = kappa (kT_h - kT_c) / L with kappa = (75 / 64)
// sqrt(kT / (pi m)) / s^2, s the diameter.
double hard_sphere_conductivity(double kT, double mass, double diameter);

// The heat baths' checks and lines: every wall at one k T (relaxation and
// P = n k T_w), or one hot and one cold wall facing each other (the
// free-molecular pressure and heat flux; with collisions, shown against
// Fourier's law).
void report_heat_baths(const IdealGaz& gas, const PhysicsMeasurements& measured,
                       PhysicsReport& report);

}  // namespace idealgas
