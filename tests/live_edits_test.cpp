// Particles added to a gas between two steps take their place in every
// per-particle pass: the pair sweep (on one thread and on a team), the kinds,
// the hole's bookkeeping and the ledger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/constants.h"
#include "core/ideal_gaz.h"
#include "core/live_edits.h"
#include "core/pair_force.h"
#include "core/sphere_placement.h"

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
  EXPECT_EQ(gas.particle_count(), 100);
}

// The closest two centres, and the farthest a centre is past its contact planes.
struct Clearance {
  double nearest_pair = 1e300, past_planes = -1e300;
};
Clearance clearance(const IdealGaz& gas) {
  Clearance c;
  const double extent[3] = {gas.xmax, gas.ymax, gas.zmax};
  for (int i = 0; i < gas.particle_count(); ++i) {
    const double x[3] = {gas.r.x[i], gas.r.y[i], gas.r.z[i]};
    for (int a = 0; a < 3; ++a)
      c.past_planes = std::max({c.past_planes, gas.R - x[a], x[a] - (extent[a] - gas.R)});
    for (int j = 0; j < i; ++j) {
      const double dx = gas.r.x[j] - x[0], dy = gas.r.y[j] - x[1], dz = gas.r.z[j] - x[2];
      c.nearest_pair = std::min(c.nearest_pair, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  }
  return c;
}

// Hard spheres pumped between two steps, of either kind, between heat-bath
// walls: each lands clear of every sphere and wall, the flight takes them at
// once, and the ledger's energy and momentum balances still close to
// rounding; a gas with no room left refuses, unchanged.
TEST(PumpedHardSpheres, FindRoomAndKeepTheLedger) {
  GasParameters params;
  params.collisions = true, params.charge = 0;
  params.wall_kT = {.x_low = 0.9, .z_high = 0.3};
  IdealGaz gas(3, params);
  for (long t = 0; t < 200; ++t) gas.step(t);
  pump_particles(gas, 0, 60, 0.7, gas.mass, 3, 200);
  pump_particles(gas, 1, 40, 0.2, 2 * gas.mass, 3, 200);
  ASSERT_EQ(gas.particle_count(), 200);
  EXPECT_EQ(gas.second_kind_from, 160);
  Clearance after_pump = clearance(gas);
  EXPECT_GE(after_pump.nearest_pair, 2 * gas.R);
  EXPECT_LE(after_pump.past_planes, 0);
  for (long t = 200; t < 1200; ++t) gas.step(t);
  EXPECT_GE(clearance(gas).nearest_pair, 2 * gas.R * (1 - 1e-9));
  EXPECT_GT(gas.last_flight.pair_collisions, 0);
  const PhysicsLedger& ledger = gas.physics->ledger;
  double heat = 0, scale = ledger.start_kinetic_energy + gas.Ek;
  for (double h : ledger.heat) heat += h, scale += std::abs(h);
  EXPECT_NEAR(gas.Ek - ledger.start_kinetic_energy, heat + ledger.force_work, 1e-13 * scale);
  const std::vector<double>* velocity[3] = {&gas.v.x, &gas.v.y, &gas.v.z};
  for (int a = 0; a < 3; ++a) {
    double momentum = 0;
    for (int i = 0; i < gas.particle_count(); ++i) momentum += gas.mass_of(i) * (*velocity[a])[i];
    EXPECT_NEAR(momentum - ledger.start_momentum[a],
                ledger.wall_momentum[a] + ledger.kick_momentum[a],
                1e-12 * (1 + ledger.impulse[2 * a]))
        << "axis " << a;
  }

  GasParameters tight;
  tight.collisions = true, tight.charge = 0;
  tight.xmax = tight.ymax = tight.zmax = 4, tight.radius = 0.5, tight.particles = 20;
  IdealGaz full(1, tight);
  const long densest = most_spheres_placed({4, 4, 4}, 0.5, 100000);
  for (const long more : {densest - 20, densest}) {  // past random addition's jam; past the lattice
    try {
      pump_particles(full, 0, static_cast<int>(more), 0.5, full.mass, 1, 0);
      ADD_FAILURE() << "a box of 20 spheres took " << more << " more";
    } catch (const std::invalid_argument& refusal) {
      EXPECT_NE(std::string(refusal.what()).find("too dense for " + std::to_string(more) + " more hard spheres"),
                std::string::npos)
          << refusal.what();
    }
  }
  EXPECT_EQ(full.particle_count(), 20);
}

}  // namespace
}  // namespace idealgas
