// Walls that are not mirrors inside the hard spheres' flight: a hand-worked
// contact whose new course meets a sphere the mirror's course would miss, the
// exact energy and momentum bookkeeping of heat-bath walls with collisions,
// and the theory that judges such runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/hard_spheres.h"
#include "core/heat_bath.h"
#include "core/ideal_gaz.h"
#include "core/physics_theory.h"
#include "core/piston_theory.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

constexpr double mass = 0.01;

// The x-high wall sends every sphere off along (-2, 0, 4); the rest are mirrors.
struct TurningWall final : SphereWallRule {
  bool is_mirror(int wall) const override { return wall != 1; }
  bool leave(int, int axis, int side, double m, const std::array<double, 3>& r,
             std::array<double, 3>& v) override {
    calls.push_back({axis, side});
    EXPECT_EQ(m, mass);
    EXPECT_EQ(r[axis], 9.5);  // on the plane
    EXPECT_GT(v[axis], 0);    // arriving toward the high wall
    v = {-2, 0, 4};
    return false;
  }
  std::vector<std::array<int, 2>> calls;
};

class EachSearch : public ::testing::TestWithParam<PartnerSearch> {};
INSTANTIATE_TEST_SUITE_P(SphereWalls, EachSearch,
                         ::testing::Values(PartnerSearch::cell_grid, PartnerSearch::spans),
                         [](const auto& info) {
                           return info.param == PartnerSearch::cell_grid ? "CellGrid" : "Spans";
                         });

// R = 0.5 in 10 x 10 x 20: A at (5, 5, 5) moving (9, 0, 0) meets the x-high
// plane (9.5) at t = 0.5 and leaves along (-2, 0, 4); at t = 0.75 it is at
// (9, 5, 6), one diameter below B resting at (9, 5, 7): they exchange their
// z components. At t = 1: A (8.5, 5, 6) moving (-2, 0, 0), B (9, 5, 8) moving
// (0, 0, 4). A mirror would have sent A back along z = 5, 2 from B: the
// contact is found only if the new course is predicted afresh (and, without
// a grid, its span along z widened).
TEST_P(EachSearch, ASphereLeavesAWallAtTheContactsOwnTimeAndMeetsWhatItsNewCourseMeets) {
  bit r(2), v(2);
  r.x = {5, 9}, r.y = {5, 5}, r.z = {5, 7};
  v.x = {9, 0}, v.y = {0, 0}, v.z = {0, 0};
  HardSphereFlight flight(2, {10, 10, 20}, 0.5, mass, GetParam());
  TurningWall wall;
  WallImpulses6 impulses;
  const FlightCounts counts = flight.fly(r, v, 1, impulses, &wall);
  ASSERT_EQ(wall.calls.size(), 1u);
  EXPECT_EQ(wall.calls[0], (std::array<int, 2>{0, 1}));
  EXPECT_EQ(counts.wall_hits, 1);
  EXPECT_EQ(counts.pair_collisions, 1);
  const double expected[2][6] = {{8.5, 5, 6, -2, 0, 0}, {9, 5, 8, 0, 0, 4}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("sphere " + std::to_string(i));
    const double got[6] = {r.x[i], r.y[i], r.z[i], v.x[i], v.y[i], v.z[i]};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], expected[i][k], 1e-12) << k;
  }
  // The wall gave m times the change of the normal component, m (-2 - 9).
  EXPECT_NEAR(impulses.total[1], -11 * mass, 1e-15);
  for (int w : {0, 2, 3, 4, 5}) EXPECT_EQ(impulses.total[w], 0) << w;
}

// The high z plane moving down at u = -1 from 19.5 (R = 0.5, box z 20), over
// a flight of 5, spheres far apart in x. A at z 10 rising at 3.5 meets it at
// t = 9.5 / 4.5 (at 19.5 - t) and leaves at 2u - v = -5.5: at t = 5, z 1.5.
// B at rest at 15 is caught at t = 4.5 and leaves at -2: z 14. C at 3 falling
// at 5 bounces off the low plane at t = 0.5, meets the piston at t = 21.5 / 6
// and leaves at -7: z 6. Each piston hit gives the wall m (v' - v) and the
// sphere the work 2 m u (u - v).
TEST(SphereWalls, APlaneMovingThroughTheFlightMirrorsInItsOwnFrame) {
  bit r(3), v(3);
  r.x = {5, 15, 25}, r.y = {5, 5, 5}, r.z = {10, 15, 3};
  v.x = {0, 0, 0}, v.y = {0, 0, 0}, v.z = {3.5, 0, -5};
  HardSphereFlight flight(3, {40, 10, 20}, 0.5, mass, PartnerSearch::cell_grid);
  flight.move_high_plane(2, 19.5, -1);
  WallImpulses6 impulses;
  const bit v_start = v;
  const FlightCounts counts = flight.fly(r, v, 5, impulses);
  EXPECT_EQ(counts.wall_hits, 4);
  EXPECT_EQ(counts.pair_collisions, 0);
  const double z_end[3] = {1.5, 14, 6}, vz_end[3] = {-5.5, -2, -7};
  double work = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(r.z[i], z_end[i], 1e-12) << i;
    EXPECT_NEAR(v.z[i], vz_end[i], 1e-12) << i;
    work += 0.5 * mass * (v.z[i] * v.z[i] - v_start.z[i] * v_start.z[i]);
  }
  // 2 m u (u - v) at each hit: v = 3.5, 0 and 5 at the piston.
  EXPECT_NEAR(work, 2 * mass * (-1) * ((-1 - 3.5) + (-1 - 0) + (-1 - 5)), 1e-14);
  EXPECT_NEAR(impulses.total[5], mass * ((-5.5 - 3.5) + (-2 - 0) + (-7 - 5)), 1e-14);
  EXPECT_NEAR(impulses.total[4], 2 * mass * 5, 1e-15);
  HardSphereFlight spans(3, {40, 10, 20}, 0.5, mass, PartnerSearch::spans);
  EXPECT_THROW(spans.move_high_plane(2, 19.5, -1), std::logic_error);
}

// A hole of side 2 at the centre of the z-high wall (R = 0.5, 10 x 10 x 20);
// the rest of that wall a mirror.
struct HoleInTheCeiling final : SphereWallRule {
  bool is_mirror(int wall) const override { return wall != 5; }
  bool leave(int sphere, int axis, int, double, const std::array<double, 3>& r,
             std::array<double, 3>& v) override {
    if (std::abs(r[0] - 5) <= 1 && std::abs(r[1] - 5) <= 1) {
      gone.push_back(sphere);
      return true;
    }
    v[axis] = -v[axis];
    return false;
  }
  std::vector<int> gone;
};

// A from (3, 5, 15) moving (4, 0, 9) reaches the ceiling's plane at t = 0.5
// at x = 5, in the hole, and leaves; mirrored, it would have met C, resting
// at (7, 5, 17.25), one diameter away at t = 0.75. B, moving up at (2, 2),
// outside the hole, is mirrored. A is parked at rest a million beyond the
// wall, C is never touched, and the wall's impulse is B's alone.
TEST_P(EachSearch, ASphereThatMeetsTheHoleLeavesTheFlight) {
  bit r(3), v(3);
  r.x = {3, 2, 7}, r.y = {5, 2, 5}, r.z = {15, 15, 17.25};
  v.x = {4, 0, 0}, v.y = {0, 0, 0}, v.z = {9, 9, 0};
  HardSphereFlight flight(3, {10, 10, 20}, 0.5, mass, GetParam());
  HoleInTheCeiling hole;
  WallImpulses6 impulses;
  const FlightCounts counts = flight.fly(r, v, 1, impulses, &hole);
  EXPECT_EQ(hole.gone, std::vector<int>{0});
  EXPECT_EQ(counts.pair_collisions, 0);
  EXPECT_NEAR(r.x[0], 5, 1e-12);
  EXPECT_NEAR(r.z[0], 19.5 + SphereWallRule::parking_distance, 1e-6);
  EXPECT_EQ(v.z[0], 0);
  EXPECT_NEAR(r.z[1], 15, 1e-12);
  EXPECT_NEAR(v.z[1], -9, 1e-12);
  EXPECT_EQ(r.x[2], 7);
  EXPECT_EQ(r.z[2], 17.25);
  EXPECT_EQ(v.x[2], 0);
  EXPECT_NEAR(impulses.total[5], -18 * mass, 1e-15);
  // The parked sphere meets nothing in the flights that follow.
  const FlightCounts next = flight.fly(r, v, 1, impulses, &hole);
  EXPECT_EQ(hole.gone.size(), 1u);
  EXPECT_EQ(next.pair_collisions, 0);
  EXPECT_NEAR(r.z[0], 19.5 + SphereWallRule::parking_distance, 1e-6);
}

// Hard spheres through a hole: every exit counted by kind, the spheres
// inside are the rest, and the energy they took out is booked exactly.
TEST(SphereWalls, ExitsAreCountedByKindAndTheEnergyBalanceStaysExact) {
  GasParameters gas;
  gas.collisions = true;
  gas.particles = 200;
  gas.second_kind = 100;
  gas.second_mass = 0.04;
  gas.hole_area = 1;
  IdealGaz g(3, gas);
  for (long t = 0; t < 3000; ++t) g.step(t);
  const PhysicsLedger& ledger = g.physics->ledger;
  EXPECT_GT(ledger.exits[0], ledger.exits[1]);  // the light kind leaves faster
  EXPECT_GT(ledger.exits[1], 0);
  EXPECT_EQ(g.inside_count(), gas.particles - ledger.exits[0] - ledger.exits[1]);
  int parked = 0;
  for (int i = 0; i < g.particle_count(); ++i)
    parked += g.r.z[i] > gas.zmax + SphereWallRule::parking_distance / 2 && g.v.z[i] == 0;
  EXPECT_EQ(parked, ledger.exits[0] + ledger.exits[1]);
  double heat = 0, scale = ledger.start_kinetic_energy + g.Ek;
  for (double h : ledger.heat) heat += h, scale += std::abs(h);
  EXPECT_NEAR(g.Ek - ledger.start_kinetic_energy, heat + ledger.force_work, 1e-13 * scale);
}

GasParameters spheres_between(WallTemperatures walls) {
  GasParameters gas;
  gas.collisions = true;
  gas.wall_kT = walls;
  return gas;
}

// Heat-bath walls with collisions: the kinetic energy changes by exactly the
// heat the walls gave plus the kicks' work, the momentum by exactly what the
// walls (normal and tangential) and the kicks gave, and a second run of the
// same seed is the same to the last bit (the walls' draws come in event order
// from the physics' own stream).
TEST(SphereWalls, HeatBathBookkeepingIsExactAndRunsAreReproducible) {
  const GasParameters gas = spheres_between({.x_low = 2, .y_high = 0.1, .z_low = 0.6});
  IdealGaz g(4, gas), again(4, gas);
  for (long t = 0; t < 2000; ++t) g.step(t);
  for (long t = 0; t < 2000; ++t) again.step(t);
  const PhysicsLedger& ledger = g.physics->ledger;
  double heat = 0, scale = ledger.start_kinetic_energy + g.Ek;
  for (double h : ledger.heat) heat += h, scale += std::abs(h);
  EXPECT_NEAR(g.Ek - ledger.start_kinetic_energy, heat + ledger.force_work, 1e-13 * scale);
  EXPECT_GT(ledger.hits[0] + ledger.hits[3] + ledger.hits[4], 1000);
  EXPECT_GT(std::abs(ledger.heat[0]), 1);  // the hot wall did give heat
  const std::vector<double>* velocity[3] = {&g.v.x, &g.v.y, &g.v.z};
  for (int a = 0; a < 3; ++a) {
    SCOPED_TRACE("axis " + std::to_string(a));
    double momentum = 0, given = 0;
    for (double u : *velocity[a]) momentum += mass * u;
    given = ledger.wall_momentum[a] + ledger.kick_momentum[a];
    EXPECT_NEAR(momentum - ledger.start_momentum[a], given, 1e-12 * (1 + ledger.impulse[2 * a]));
  }
  EXPECT_NE(ledger.tangential_momentum[2], 0);  // the baths gave tangential momentum too
  EXPECT_EQ(g.v.x, again.v.x);
  EXPECT_EQ(g.r.z, again.r.z);
}

// Every wall at k T_w: hard spheres started far from it relax to it; the
// same run against a k T 3% off does not agree.
TEST(SphereWalls, EveryWallAtOneTemperature_SpheresRelaxToIt) {
  const double kT = 0.8;
  GasParameters gas = spheres_between({kT, kT, kT, kT, kT, kT});
  gas.temperature = 0.3;
  IdealGaz g(12, gas);
  const RunParameters run{};
  auto watch = make_physics_watch(g, run);
  std::ostringstream discard;
  g.cycle(discard, run, &as_observer(*watch));
  const PhysicsReport report = physics_report(g, measurements(*watch));
  const auto relaxation =
      std::find_if(report.checks.begin(), report.checks.end(),
                   [](const Check& c) { return c.key == "relaxation"; });
  ASSERT_NE(relaxation, report.checks.end());
  EXPECT_EQ(relaxation->judgement.verdict, Verdict::agrees);
  Check wrong = *relaxation;
  wrong.expected *= 1.03;
  EXPECT_EQ(judged(wrong).judgement.verdict, Verdict::disagrees);
}

// The program: between walls at one k T the hard-sphere verdict takes the
// walls' k T (the start's is another); between a hot and a cold wall it stands
// aside, and the heat flux is shown against both limits with the Knudsen number.
TEST(SphereWalls, TheProgramJudgesTheEquationOfStateAtTheWallsTemperature) {
  using testing_support::run_idealgas;
  const auto one = run_idealgas({"--seed", "5", "--collisions", "--wall-temperature", "all=0.5",
                                 "--temperature", "0.25", "--json", "-", "--quiet"});
  ASSERT_EQ(one.exit_status, 0) << one.err;
  EXPECT_NE(one.out.find("\"kT_over_m\": 50.0"), std::string::npos);
  EXPECT_NE(one.out.find("\"check\": \"relaxation\""), std::string::npos);
  const auto two = run_idealgas({"--seed", "5", "--collisions", "--wall-temperature", "z-low=1",
                                 "--wall-temperature", "z-high=0.25", "--blocks", "3", "--summary"});
  ASSERT_EQ(two.exit_status, 0) << two.err;
  EXPECT_NE(two.out.find("Hard spheres between heat-bath walls that are not all at one k T"),
            std::string::npos)
      << two.out;
  EXPECT_NE(two.out.find("  Knudsen number:   mean free path "), std::string::npos) << two.out;
  EXPECT_EQ(two.out.find("The run agrees with the hard-sphere"), std::string::npos);
}

// The piston with collisions: the spheres end on the hard spheres' adiabat
// (the ideal gas's is further off than the run's error), and the free
// adiabat, which collisions break, stands aside.
TEST(SphereWalls, SpheresUnderThePistonFollowTheHardSphereAdiabat) {
  using testing_support::run_idealgas;
  const auto run = run_idealgas({"--seed", "7", "--collisions", "--piston-speed", "0.05",
                                 "--piston-end", "50", "--temperature", "0.5", "--blocks", "2",
                                 "--steps", "1100", "--summary"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find("Hard spheres under the piston"), std::string::npos) << out;
  EXPECT_EQ(out.find("against the free adiabat (each particle's"), std::string::npos) << out;
  const std::string label = "against the hard spheres' adiabat (P V^(5/3) with the excess entropy): ";
  const auto at = out.find(label);
  ASSERT_NE(at, std::string::npos) << out;
  double measured = 0, expected = 0, bound = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at + label.size(), "%lf against %lf +- %lf", &measured,
                        &expected, &bound),
            3);
  EXPECT_LT(std::abs(measured - expected), 3 * bound);
  EXPECT_LT(bound / expected, 0.005);
  EXPECT_NE(out.find("standard errors apart: agrees", at), std::string::npos);
  // The ideal gas's adiabat is further off than the bound: the excess entropy matters.
  EXPECT_GT(hard_sphere_adiabat_factor(100, {10, 10, 100}, {10, 10, 50}, 0.39) /
                isotropic_adiabat_factor(9.22 * 9.22 * 99.22, 9.22 * 9.22 * 49.22),
            1.005);
}

// The adiabat's error and its verdict, by hand: Var(a) 4 (0.1)^2 / 3 over
// four independent steps of weight 1 at u = 2 is 2 sqrt(2 (1/2) Var(a) 4);
// point particles take the ideal adiabat; and the cases it stands aside.
TEST(SphereWalls, TheAdiabatsErrorAndWhereItStandsAside) {
  const std::vector<double> a{0.1, -0.1, 0.1, -0.1}, w{1, 1, 1, 1};
  EXPECT_NEAR(piston_work_error(2, a, w, 0.5), 2 * std::sqrt(4 * 0.01 / 3 * 4), 1e-15);
  EXPECT_NEAR(hard_sphere_adiabat_factor(100, {10, 10, 100}, {10, 10, 50}, 0),
              std::cbrt(4.0), 1e-12);
  const struct {
    double speed_ratio, collisions;
    bool stopped, returns;
    Verdict verdict;
  } cases[] = {
      {0.01, 100, true, false, Verdict::agrees},
      {0.01, 100, true, true, Verdict::not_applicable},
      {0.01, 100, false, false, Verdict::not_applicable},
      {0.2, 100, true, false, Verdict::not_applicable},
      {0.01, 5, true, false, Verdict::not_applicable},
  };
  for (const auto& c : cases) {
    const IsotropicAdiabat j =
        judge_isotropic_adiabat(10, 20.5, 0.2, 2, c.speed_ratio, c.collisions, c.stopped, c.returns);
    EXPECT_EQ(j.kinetic_expected, 20);
    EXPECT_EQ(j.verdict, c.verdict) << j.reason;
  }
  EXPECT_EQ(judge_isotropic_adiabat(10, 20.7, 0.2, 2, 0.01, 100, true, false).verdict,
            Verdict::disagrees);
}

// Many runs of hard spheres are judged by the equation of state at one k T
// and bulk density: runs it cannot judge are refused, not misjudged.
TEST(SphereWalls, ManyRunsTheEquationOfStateCannotJudgeAreRefused) {
  using testing_support::run_idealgas;
  const std::vector<std::vector<std::string>> refused{
      {"--collisions", "--hole-area", "0.5", "--sweep", "speed=1:2:2"},
      {"--collisions", "--wall-temperature", "z-low=1", "--runs", "3"},
      {"--collisions", "--sweep", "wall-temperature-z-low=0.5:1:2", "--runs", "2"},
      {"--collisions", "--piston-end", "50", "--sweep", "piston-speed=0.01:0.02:2"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[1]);
    const auto run = run_idealgas(args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("many runs of hard spheres are judged by the equation of state"),
              std::string::npos)
        << run.err;
  }
  // Under gravity a sweep is refused, and an ensemble stands the equation of
  // state aside (it "disagreed" by some 6 standard errors) and pools the weight.
  for (const char* sweep : {"gravity=0.05:0.1:2", "speed=1:2:2"}) {
    const auto run = run_idealgas({"--collisions", "--gravity", "0.1", "--sweep", sweep});
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("does not judge a gas under gravity"), std::string::npos) << run.err;
  }
  const auto ensemble = run_idealgas({"--seed", "1", "--runs", "4", "--collisions", "--radius",
                                      "0.15", "--gravity", "0.1", "--temperature", "0.5"});
  ASSERT_EQ(ensemble.exit_status, 0) << ensemble.err;
  EXPECT_NE(ensemble.out.find("not applicable: under gravity the density varies with height"),
            std::string::npos)
      << ensemble.out;
  EXPECT_EQ(ensemble.out.find("disagrees"), std::string::npos) << ensemble.out;
  EXPECT_EQ(ensemble.out.find("does not agree"), std::string::npos) << ensemble.out;
}

class SphereWallRecords : public testing_support::ScratchDirectoryTest {};

// Single runs of the piston and the hole with collisions record their own
// checks, so that --combine judges their records by those checks, as an
// ensemble of the same runs does, line for line; the equation of state stands
// aside. Records at several parameter values make a sweep, which is refused.
TEST_F(SphereWallRecords, PistonAndHoleRunsRecordTheirChecksForCombine) {
  using testing_support::run_idealgas;
  using testing_support::with;
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* check;
  } cases[] = {
      {"piston",
       {"--collisions", "--piston-speed", "0.05", "--piston-end", "50", "--temperature", "0.5",
        "--blocks", "2", "--steps", "1100"},
       "isotropic_adiabat"},
      {"hole",
       {"--collisions", "--particles", "400", "--hole-area", "0.5", "--temperature", "0.33",
        "--blocks", "10", "--steps", "400"},
       "effusion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> records;
    for (const char* seed : {"1", "2"}) {
      records.push_back(file(std::string(c.name) + seed + ".jsonl"));
      const auto run = run_idealgas(with(c.args, {"--seed", seed, "--jsonl", records.back()}));
      ASSERT_EQ(run.exit_status, 0) << run.err;
      EXPECT_NE(read(records.back()).find(std::string("\"") + c.check + "\""), std::string::npos);
    }
    const auto combined = run_idealgas({"--combine", records[0], records[1]});
    ASSERT_EQ(combined.exit_status, 0) << combined.err;
    EXPECT_NE(combined.out.find(std::string("physics ") + c.check + " over 2 runs: measured/"),
              std::string::npos)
        << combined.out;
    EXPECT_NE(combined.out.find("not by the equation of state"), std::string::npos);
    const auto ensemble = run_idealgas(with(c.args, {"--seed", "1", "--runs", "2"}));
    ASSERT_EQ(ensemble.exit_status, 0) << ensemble.err;
    EXPECT_EQ(ensemble.out, combined.out);

    // Another radius: the records of two points of a sweep.
    const std::string other = file(std::string(c.name) + "-other.jsonl");
    ASSERT_EQ(
        run_idealgas(with(c.args, {"--seed", "3", "--radius", "0.35", "--jsonl", other}))
            .exit_status,
        0);
    const auto sweep = run_idealgas({"--combine", records[0], other});
    EXPECT_EQ(sweep.exit_status, 1);
    EXPECT_NE(sweep.err.find("a sweep of them is not judged"), std::string::npos) << sweep.err;
  }
}

// Fourier's law with kappa growing as sqrt(T): for nearly equal walls the
// constant-kappa value kappa(T) dT / W; and the mean free path by hand.
TEST(SphereWalls, FourierFluxAndMeanFreePathByHand) {
  const double s = 0.78, W = 50, kT = 0.5, dT = 1e-4;
  const double constant = hard_sphere_conductivity(kT, mass, s) * dT / W;
  EXPECT_NEAR(fourier_heat_flux(kT + dT / 2, kT - dT / 2, mass, s, W) / constant, 1, 1e-8);
  EXPECT_EQ(fourier_heat_flux(kT, kT, mass, s, W), 0);
  EXPECT_NEAR(mean_free_path(0.01, 1), 1 / (std::sqrt(2.0) * 3.141592653589793 * 0.01), 1e-12);
}

}  // namespace
}  // namespace idealgas
