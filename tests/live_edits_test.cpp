// Particles added to a gas between two steps take their place in every
// per-particle pass: the pair sweep (on one thread and on a team), the kinds,
// the hole's bookkeeping and the ledger.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/constants.h"
#include "core/ideal_gaz.h"
#include "core/live_edits.h"
#include "core/pair_force.h"

namespace idealgas {
namespace {

bit some(int n, double scale, double offset) {
  bit b(n);
  for (int i = 0; i < n; ++i) {
    b.x[i] = offset + scale * (0.13 + 0.071 * i);
    b.y[i] = offset + scale * (0.57 - 0.043 * i);
    b.z[i] = 10 * offset + 7 * scale * (0.31 + 0.097 * i);
  }
  return b;
}

// After the addition the sweep covers every particle: its forces are the
// reference loop's on the same positions, and the first kind's go in
// before the second kind's.
TEST(AddedParticles, TakeTheirPlaceInTheSweepAndTheKinds) {
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    GasParameters params;
    params.particles = 40, params.second_kind = 10, params.second_mass = 0.02;
    IdealGaz gas(5, params, {.threads = threads});
    gas.step(0);
    gas.add_particles(0, gas.mass, some(7, 1, 2), some(7, 0.5, 0));
    gas.add_particles(1, 0.02, some(5, 1.1, 3), some(5, 0.3, 0));
    ASSERT_EQ(gas.particle_count(), 52);
    EXPECT_EQ(gas.second_kind_from, 37);
    EXPECT_EQ(gas.mass_of(36), gas.mass);
    EXPECT_EQ(gas.mass_of(37), 0.02);
    EXPECT_EQ(gas.r.x[30], some(7, 1, 2).x[0]);  // the first added of the first kind
    EXPECT_EQ(gas.r.x[47], some(5, 1.1, 3).x[0]);
    gas.changeforce();
    bit f(52);
    coulomb_forces_reference({gas.r.x, gas.r.y, gas.r.z}, coupling, {f.x, f.y, f.z});
    for (int i = 0; i < 52; ++i)
      ASSERT_NEAR(gas.F1x[i], f.x[i], 1e-9 * std::abs(f.x[i]) + 1e-300) << i;
    gas.step(1);
    EXPECT_EQ(gas.first_non_finite_particle(), -1);
  }
}

// The ledger's start counts what the added particles brought, so that its
// energy balance closes; a hole's wall counts them inside.
TEST(AddedParticles, AreInTheLedgerAndInside) {
  GasParameters params;
  params.hole_area = 4, params.charge = 0;
  IdealGaz gas(2, params);
  for (long t = 0; t < 3000; ++t) gas.step(t);
  const int inside = gas.inside_count();
  ASSERT_LT(inside, 100);
  pump_particles(gas, 0, 25, 0.4, gas.mass, 2, 3000);
  EXPECT_EQ(gas.inside_count(), inside + 25);
  for (long t = 3000; t < 3500; ++t) gas.step(t);
  const PhysicsLedger& ledger = gas.physics->ledger;
  double given = ledger.force_work;
  for (double heat : ledger.heat) given += heat;
  EXPECT_NEAR(gas.Ek, ledger.start_kinetic_energy + given, 1e-9 * gas.Ek);
}

TEST(AddedParticles, WhatTheGasCannotTakeIsRefused) {
  IdealGaz gas(1);
  EXPECT_THROW(gas.add_particles(0, 2 * gas.mass, some(1, 1, 1), some(1, 1, 0)), std::invalid_argument);
  EXPECT_THROW(gas.add_particles(1, 0, some(1, 1, 1), some(1, 1, 0)), std::invalid_argument);
  EXPECT_THROW(gas.add_particles(0, gas.mass, some(2, 1, 1), some(1, 1, 0)), std::invalid_argument);
  GasParameters spheres;
  spheres.collisions = true;
  IdealGaz with_spheres(1, spheres);
  EXPECT_THROW(pump_particles(with_spheres, 0, 1, 0.5, with_spheres.mass, 1, 0), std::invalid_argument);
  EXPECT_EQ(gas.particle_count(), 100);
}

}  // namespace
}  // namespace idealgas
