// A constant field g along -z, and the theory of a gas that has weight.
#pragma once

#include "core/physics.h"

namespace idealgas {

struct PhysicsReport;
struct PhysicsMeasurements;
class IdealGaz;

class Gravity final : public ExternalField {
 public:
  explicit Gravity(double g) : g_(g) {}
  std::array<double, 3> acceleration() const override { return {0, 0, -g_}; }

 private:
  double g_;  // length / time^2
};

// The fraction of a barometric gas, n(z) proportional to exp(-z / H) over the
// free height [0, W], in each of `slices` equal slices (H = kT / (m g)).
std::vector<double> barometric_fractions(double scale_height, double free_height, int slices);

// The profile measured in slices against the barometric one, by Hotelling's
// T^2 over the batches (10 slices, the last left out): its p-value, and the
// run's estimate of m g / k T (1 / H) relative to the expected, less one,
// and its relative error, from the same batches by
// generalised least squares on the slices.
struct ProfileTest {
  double T2, p_value;
  double inverse_height_relative_deviation, inverse_height_relative_error;
};
ProfileTest barometric_profile_test(const PhysicsMeasurements& measured, double scale_height,
                                    double free_height);

// The weight check (floor impulse less ceiling impulse = N m g tau + the
// change of the total z momentum, exact; the floor's pressure less the
// ceiling's judged against N m g / A with its bounded term) and, where the
// gas is Maxwellian (collisions or a heat-bath floor), the density profile
// against the barometric formula.
void report_gravity(const IdealGaz& gas, const PhysicsMeasurements& measured,
                    PhysicsReport& report);

}  // namespace idealgas
