// The physics beyond the closed specular box: heat-bath walls, gravity, the
// Maxwell-Boltzmann start, and the program's lines for them, each against
// kinetic theory worked by hand (PHYSICS.md) or a conservation law.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/gravity.h"
#include "core/heat_bath.h"
#include "core/ideal_gaz.h"
#include "core/physics_theory.h"
#include "program_runner.h"

namespace idealgas {
namespace {

// A run of `gas` with its physics watched, and the report of its theories.
struct PhysicsRun {
  PhysicsReport report;
  const Check& check(const std::string& key) const {
    for (const Check& c : report.checks)
      if (c.key == key) return c;
    throw std::logic_error("no check " + key);
  }
};

PhysicsRun run_physics(const GasParameters& gas, std::uint32_t seed, RunParameters run = {}) {
  IdealGaz g(seed, gas);
  auto watch = make_physics_watch(g, run);
  std::ostringstream discard;
  g.cycle(discard, run, &as_observer(*watch));
  return {physics_report(g, measurements(*watch))};
}

GasParameters with_walls(WallTemperatures walls) {
  GasParameters gas;
  gas.wall_kT = walls;
  return gas;
}

// The Kolmogorov-Smirnov distance of `samples` to the continuous `cdf`.
template <class Cdf>
double ks_distance(std::vector<double> samples, Cdf cdf) {
  std::sort(samples.begin(), samples.end());
  const double n = static_cast<double>(samples.size());
  double d = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double f = cdf(samples[i]);
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  return d;
}

TEST(HeatBathWall, DrawsTheFluxWeightedMaxwellBoltzmannDistribution) {
  const double kT = 0.7, mass = 0.02, variance = kT / mass;
  const HeatBathWall wall(kT);
  PhysicsRandom random(12345);
  constexpr int draws = 200000;
  std::vector<double> normal, tangential;
  double normal_sum = 0, normal_squares = 0, tangential_squares = 0;
  for (int i = 0; i < draws; ++i) {
    std::array<double, 3> v{1, 2, 3};
    const int side = i % 2;
    wall.reemit(v, 2, side, mass, random);
    const double out = side == 0 ? v[2] : -v[2];  // away from the wall
    ASSERT_GE(out, 0);
    normal.push_back(out), tangential.push_back(v[0]);
    normal_sum += out, normal_squares += out * out, tangential_squares += v[0] * v[0] + v[1] * v[1];
  }
  // <v> = sqrt(pi kT / 2m), <v^2> = 2 kT / m; tangential <v^2> = kT / m each.
  // Five sigma of the sample means of these spreads.
  const double mean = std::sqrt(std::numbers::pi * variance / 2);
  EXPECT_NEAR(normal_sum / draws, mean,
              5 * std::sqrt((2 - std::numbers::pi / 2) * variance / draws));
  EXPECT_NEAR(normal_squares / draws, 2 * variance, 5 * 2 * variance / std::sqrt(draws));
  EXPECT_NEAR(tangential_squares / (2 * draws), variance,
              5 * variance * std::sqrt(2.0 / (2 * draws)));
  // KS at the 0.1% level: 1.95 / sqrt(n).
  const double limit = 1.95 / std::sqrt(draws);
  EXPECT_LT(ks_distance(normal, [&](double v) { return -std::expm1(-v * v / (2 * variance)); }),
            limit);
  EXPECT_LT(ks_distance(tangential,
                        [&](double v) { return 0.5 * std::erfc(-v / std::sqrt(2 * variance)); }),
            limit);
}

TEST(FreeMolecularFlow, ReducesToTheEquilibriumValuesForEqualTemperatures) {
  const double n = 0.3, kT = 0.5, mass = 0.01;
  const FreeMolecularFlow same = free_molecular_flow(n, kT, kT, mass);
  EXPECT_DOUBLE_EQ(same.pressure, n * kT);
  EXPECT_DOUBLE_EQ(same.flux, n * std::sqrt(kT / (2 * std::numbers::pi * mass)));
  EXPECT_EQ(same.heat_flux, 0);
  // Worked by hand: T_h = 4 T_c, sqrt ratio 2: F = n sqrt(2 / (pi m)) 2 kT_c / 3 sqrt(kT_c).
  const FreeMolecularFlow hot = free_molecular_flow(n, 4 * kT, kT, mass);
  EXPECT_DOUBLE_EQ(hot.pressure, n * 2 * kT);
  EXPECT_NEAR(hot.flux, n * std::sqrt(2 / (std::numbers::pi * mass)) * 2 * std::sqrt(kT) / 3,
              1e-15);
  EXPECT_NEAR(hot.heat_flux, 2 * 3 * kT * hot.flux, 1e-15);
}

TEST(MaxwellBoltzmannStart, HasNoDriftAndWithExactTheTemperatureToRounding) {
  GasParameters gas;
  gas.particles = 2000;
  gas.temperature = 0.4;
  for (TemperatureStart start : {TemperatureStart::drawn, TemperatureStart::exact}) {
    SCOPED_TRACE(static_cast<int>(start));
    gas.temperature_start = static_cast<int>(start);
    const IdealGaz g(3, gas);
    double px = 0, py = 0, pz = 0, energy = 0;
    for (int i = 0; i < gas.particles; ++i) {
      px += g.v.x[i], py += g.v.y[i], pz += g.v.z[i];
      energy += 0.5 * gas.mass * (g.v.x[i] * g.v.x[i] + g.v.y[i] * g.v.y[i] + g.v.z[i] * g.v.z[i]);
    }
    for (double p : {px, py, pz}) EXPECT_NEAR(p, 0, 1e-10);  // 2000 components of ~6
    const double kT = energy / (1.5 * gas.particles);
    if (start == TemperatureStart::exact)
      EXPECT_NEAR(kT, gas.temperature, 1e-14);
    else  // the drawn kT has relative sd sqrt(2 / 3N) = 1.8%
      EXPECT_NEAR(kT, gas.temperature, 5 * 0.018 * gas.temperature);
  }
}

// With every wall specular the physics step is the plain step: the same
// motion, to rounding (the physics step mirrors through the contact time).
TEST(PhysicsStep, WithSpecularWallsFollowsThePlainStep) {
  GasParameters plain;
  GasParameters physics = plain;
  physics.gravity = 1e-300;  // takes the physics step; too weak to change a bit of the motion
  IdealGaz a(5, plain), b(5, physics);
  ASSERT_FALSE(a.has_physics());
  ASSERT_TRUE(b.has_physics());
  double wall_a = 0, wall_b = 0;
  for (long t = 0; t < 2000; ++t) wall_a += a.step(t).wall, wall_b += b.step(t).wall;
  EXPECT_NEAR(wall_b / wall_a, 1, 1e-12);
  for (int i = 0; i < a.particle_count(); ++i) {
    ASSERT_NEAR(b.r.z[i], a.r.z[i], 1e-9) << i;
    ASSERT_NEAR(b.v.x[i], a.v.x[i], 1e-12) << i;
  }
}

TEST(HeatBaths, EveryWallAtOneTemperature_TheGasRelaxesToItAndPIsNkTw) {
  const double kT = 0.5;
  const PhysicsRun run = run_physics(with_walls({kT, kT, kT, kT, kT, kT}), 11);
  for (const char* key : {"relaxation", "bath_pressure"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(run.check(key).judgement.verdict, Verdict::agrees);
  }
  EXPECT_NEAR(run.check("relaxation").measured, kT, 0.01 * kT);
  EXPECT_EQ(run.check("energy_balance").judgement.verdict, Verdict::agrees);
}

// A hot floor and a cold ceiling: the free-molecular pressure and heat flux;
// the same run judged against a theory 5% off does not agree.
TEST(HeatBaths, HotAndColdWall_FreeMolecularPressureAndHeatFlux) {
  GasParameters gas = with_walls({.z_low = 1, .z_high = 0.25});
  gas.temperature = 0.5;
  const PhysicsRun run = run_physics(gas, 21);
  for (const char* key : {"hot_wall_pressure", "cold_wall_pressure", "heat_flux"}) {
    SCOPED_TRACE(key);
    const Check& c = run.check(key);
    EXPECT_EQ(c.judgement.verdict, Verdict::agrees);
    Check wrong = c;
    wrong.expected *= 1.05;
    EXPECT_EQ(judged(wrong).judgement.verdict, Verdict::disagrees);
  }
}

// Heat bookkeeping: the kinetic energy changes by exactly the heat the walls
// gave plus the kicks' work.
TEST(HeatBaths, EnergyBalanceIsExactToRounding) {
  GasParameters gas = with_walls({.x_low = 2, .y_high = 0.1, .z_low = 0.6});
  gas.gravity = 0.01;
  IdealGaz g(4, gas);
  for (long t = 0; t < 3000; ++t) g.step(t);
  const PhysicsLedger& ledger = g.physics->ledger;
  double heat = 0, scale = ledger.start_kinetic_energy + g.Ek;
  for (double h : ledger.heat) heat += h, scale += std::abs(h);
  EXPECT_NEAR(g.Ek - ledger.start_kinetic_energy, heat + ledger.force_work, 1e-13 * scale);
  double exchanged = 0;
  for (double h : ledger.heat) exchanged += std::abs(h);
  EXPECT_GT(exchanged, 1);  // the walls did exchange heat
}

TEST(Gravity, BarometricFractionsSumToOneAndFollowTheScaleHeight) {
  const std::vector<double> f = barometric_fractions(10, 30, 3);
  double sum = 0;
  for (double x : f) sum += x;
  EXPECT_NEAR(sum, 1, 1e-15);
  // Hand-worked: slices of width H: the weights 1, 1/e, 1/e^2 over their sum.
  const double e = std::exp(-1.0), total = 1 + e + e * e;
  EXPECT_NEAR(f[0], 1 / total, 1e-15);
  EXPECT_NEAR(f[2], e * e / total, 1e-15);
  for (double x : barometric_fractions(1e12, 1, 4)) EXPECT_NEAR(x, 0.25, 1e-11);  // no field
}

// The weight check: floor less ceiling = N m g tau + the change of p_z, for
// a specular box (not barometric) and with a heat-bath floor (barometric).
TEST(Gravity, WeightCheckAndTheBarometricProfileWhereTheGasIsMaxwellian) {
  GasParameters specular;
  specular.gravity = 0.05;
  const PhysicsRun bouncing = run_physics(specular, 8);
  EXPECT_EQ(bouncing.check("weight").judgement.verdict, Verdict::agrees);
  EXPECT_FALSE(std::any_of(bouncing.report.checks.begin(), bouncing.report.checks.end(),
                           [](const Check& c) { return c.key == "barometric"; }));
  const bool says_why = std::any_of(
      bouncing.report.lines.begin(), bouncing.report.lines.end(),
      [](const std::string& line) { return line.find("not barometric") != std::string::npos; });
  EXPECT_TRUE(says_why);

  GasParameters floor = specular;
  floor.gravity = 0.2;
  floor.wall_kT.z_low = 0.33;
  const PhysicsRun heated = run_physics(floor, 9);
  EXPECT_EQ(heated.check("weight").judgement.verdict, Verdict::agrees);
  EXPECT_EQ(heated.check("barometric").judgement.verdict, Verdict::agrees);
  // A weight 1% off does not agree.
  Check heavier = heated.check("weight");
  heavier.expected *= 1.01;
  EXPECT_EQ(judged(heavier).judgement.verdict, Verdict::disagrees);
}

// With collisions the profile is judged where the kick's bias and the spheres'
// size are below a tenth of the run's error (small spheres, a weak field), and
// shown with the reason where they are not (the default spheres, whose size
// lowers m g / k T by about 8 x packing, 2%, against a run's error of 0.5% at
// g = 1). The weight check is judged either way.
TEST(Gravity, WithCollisionsTheProfileIsJudgedOnlyWhereItsBiasesAreSmall) {
  GasParameters small;
  small.collisions = true;
  small.radius = 0.15;
  small.gravity = 0.1;
  small.temperature = 0.5;
  small.wall_kT.z_low = 0.5;
  const PhysicsRun judged_run = run_physics(small, 3);
  EXPECT_EQ(judged_run.check("barometric").judgement.verdict, Verdict::agrees);
  EXPECT_EQ(judged_run.check("weight").judgement.verdict, Verdict::agrees);

  GasParameters strong = small;
  strong.radius = GasParameters{}.radius;
  strong.gravity = 1;
  const PhysicsRun shown = run_physics(strong, 3);
  const Check& profile = shown.check("barometric");
  EXPECT_EQ(profile.judgement.verdict, Verdict::not_applicable);
  EXPECT_NE(profile.judgement.reason.find("not below a tenth of the run's error"),
            std::string::npos);
  EXPECT_EQ(shown.check("weight").judgement.verdict, Verdict::agrees);
}

// The profile's test: the run's own scale height passes, one 10% off does not (at 5% it is
// borderline for one default-length run).
TEST(Gravity, ProfileTestTellsAScaleHeightTenPercentOff) {
  GasParameters gas;
  gas.gravity = 0.2;
  gas.wall_kT.z_low = 0.33;
  IdealGaz g(9, gas);
  const RunParameters run;
  auto watch = make_physics_watch(g, run);
  std::ostringstream discard;
  g.cycle(discard, run, &as_observer(*watch));
  const PhysicsMeasurements m = measurements(*watch);
  const double H = 0.33 / (gas.mass * gas.gravity), height = gas.zmax - 2 * gas.radius;
  EXPECT_GT(barometric_profile_test(m, H, height).p_value, 0.01);
  EXPECT_LT(barometric_profile_test(m, 1.1 * H, height).p_value, 0.01);
  EXPECT_LT(barometric_profile_test(m, H / 1.1, height).p_value, 0.01);
}

TEST(PhysicsStatistics, FAndNormalTailsAgainstHandWorkedValues) {
  // F(2, d2): P(F > f) = (1 + 2 f / d2)^(-d2 / 2), closed form.
  for (double f : {0.1, 1.0, 3.0, 10.0})
    EXPECT_NEAR(f_upper_tail(f, 2, 31), std::pow(1 + 2 * f / 31, -15.5), 1e-12) << f;
  EXPECT_NEAR(normal_deviate_above(0.5), 0, 1e-12);
  EXPECT_NEAR(normal_deviate_above(0.01), 2.3263478740408408, 1e-9);
  EXPECT_NEAR(normal_deviate_above(0.975), -1.959963984540054, 1e-9);
  // E1 against its series' first terms and a tabulated value.
  EXPECT_NEAR(exponential_integral_e1(1.0), 0.21938393439552029, 1e-14);
  EXPECT_NEAR(exponential_integral_e1(5.0), 0.0011482955912753257, 1e-16);
  EXPECT_NEAR(exponential_integral_e1(1e-6), -0.5772156649015329 - std::log(1e-6) + 1e-6, 1e-12);
}

TEST(Gravity, ExactMomentumIdentityOverARun) {
  GasParameters gas;
  gas.gravity = 0.05;
  gas.wall_kT.x_low = 0.4;  // tangential z momentum from a side wall too
  IdealGaz g(2, gas);
  constexpr long steps = 4000;
  for (long t = 0; t < steps; ++t) g.step(t);
  const PhysicsLedger& ledger = g.physics->ledger;
  double end_z = 0;  // after the last drift and kick
  for (double vz : g.v.z) end_z += gas.mass * vz;
  const double floor = ledger.impulse[wall_of(2, 0)], ceiling = ledger.impulse[wall_of(2, 1)];
  const double weight = g.particle_count() * gas.mass * gas.gravity * steps;
  EXPECT_NEAR(floor - ceiling + ledger.tangential_momentum[2] - weight,
              end_z - ledger.start_momentum[2], 1e-11 * (floor + ceiling));
  EXPECT_NE(ledger.tangential_momentum[2], 0);
  // Settled after the last wall pass: one flight fewer, the same balance.
  const PhysicsLedger::Settled& s = ledger.settled;
  EXPECT_EQ(s.flights, steps - 1);
  EXPECT_NEAR(s.impulse[wall_of(2, 0)] - s.impulse[wall_of(2, 1)] + s.tangential_momentum[2] -
                  weight * (steps - 1) / steps,
              s.momentum_z - ledger.start_momentum[2], 1e-11 * (floor + ceiling));
}

// Placement ignores the radius, so a centre may start below the floor's
// contact plane; one moving up too slowly to leave that zone against the
// field must still meet the floor, not fall on through it (seed 1 at g = 100
// lost a particle so, and a hundredth of the gas's weight on the floor with
// it). Between specular walls a particle's v^2 + 2 g z is kept: in the box no
// speed exceeds the fastest start's fall through the box and two steps' pull (the
// last flight is not yet met by the walls).
TEST(Gravity, ACentreStartingInTheFloorsContactZoneStaysInTheBox) {
  for (const double g : {100.0, 1e4}) {
    SCOPED_TRACE(g);
    GasParameters gas;
    gas.gravity = g;
    IdealGaz box(1, gas);
    box.r.z[0] = 0.25 * gas.radius;
    box.v.z[0] = 0.5 * std::sqrt(2 * g * 0.75 * gas.radius);  // rises a quarter of the way
    double fastest = 0;
    for (int i = 0; i < box.particle_count(); ++i)
      fastest = std::max(fastest, std::hypot(box.v.x[i], box.v.y[i], box.v.z[i]));
    const double bound = std::sqrt(fastest * fastest + 2 * g * gas.zmax) + 2 * g;
    for (long t = 0; t < 50; ++t) box.step(t);
    for (int i = 0; i < box.particle_count(); ++i)
      EXPECT_LE(std::abs(box.v.z[i]), bound) << "particle " << i;
  }
}

TEST(PhysicsOptions, WallTemperatureTakesWallsByNameAndAll) {
  const auto parse = [](std::vector<std::string> args, std::string& err) {
    args.insert(args.begin(), "idealgas");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, errors;
    CommandLine c = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, errors);
    err = errors.str();
    return c;
  };
  std::string err;
  CommandLine c = parse({"--wall-temperature", "all=0.5", "--wall-temperature", "z-low=2"}, err);
  ASSERT_FALSE(c.exit_status) << err;
  EXPECT_EQ(c.options.gas.wall_kT.x_high, 0.5);
  EXPECT_EQ(c.options.gas.wall_kT.z_low, 2);
  c = parse({"--temperature", "0.3", "--temperature-start", "exact", "--mass", "0.02"}, err);
  ASSERT_FALSE(c.exit_status) << err;
  EXPECT_EQ(c.options.gas.temperature_start, static_cast<int>(TemperatureStart::exact));
  EXPECT_EQ(c.options.gas.mass, 0.02);
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
      {{"--wall-temperature", "floor=1"},
       "--wall-temperature: 'floor=1' is not WALL=KT with WALL one of x-low, x-high, y-low, "
       "y-high, z-low, z-high, or all"},
      {{"--wall-temperature", "z-low=-1"},
       "--wall-temperature: 'z-low=-1' is not a temperature k T from 0 below 1e+100"},
      {{"--temperature-start", "hot"}, "--temperature-start: 'hot' is not one of drawn or exact"},
      {{"--gravity", "-1"}, "--gravity: '-1' is not an acceleration from 0 below 1e+100"},
      {{"--collisions", "--mass", "0.02"},
       "--mass: hard spheres (--collisions) take only the standard mass, 0.01"},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(message);
    c = parse(args, err);
    EXPECT_EQ(c.exit_status, exit_usage_error);
    EXPECT_EQ(err, "idealgas: " + message + "\n");
  }
}

// The program's summary and JSON for a heat-bath run, and its records read back.
TEST(PhysicsProgram, SummaryAndJsonCarryTheWallsTheTemperatureAndTheChecks) {
  using testing_support::run_idealgas;
  const auto run = run_idealgas({"--seed", "3", "--blocks", "4", "--steps", "500", "--summary",
                                 "--wall-temperature", "all=0.4", "--json", "-", "--quiet"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("\"wall_temperature\": [\n      0.4,"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"kelvin\""), std::string::npos);
  EXPECT_NE(run.out.find("\"check\": \"relaxation\""), std::string::npos);
  const auto summary = run_idealgas({"--seed", "3", "--blocks", "4", "--steps", "500", "--summary",
                                     "--wall-temperature", "all=0.4"});
  EXPECT_NE(summary.out.find(" K through k = 1.38e-23 J/K"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("relaxation, the gas's k T against the walls'"), std::string::npos);
  // Kinetic theory of specular walls does not describe the run: it shows no
  // expectation, nor standard errors from one, in the text or the JSON.
  EXPECT_NE(summary.out.find("  expected P1         undefined\n"), std::string::npos);
  EXPECT_NE(summary.out.find("undefined relative, undefined standard errors"), std::string::npos);
  EXPECT_NE(run.out.find("\"standard_errors_apart\": null"), std::string::npos);
}

// A sweep's records carry each run's physics checks; --combine of them gives
// the sweep's own lines of theory, and the kinetic verdict stands aside.
TEST(PhysicsProgram, SweepRecordsCombineToTheSameChecks) {
  using testing_support::run_shell;
  const std::string dir = ::testing::TempDir();
  // With the CSV on standard output, the lines of theory go to standard error.
  const auto run = run_shell(
      "\"$IDEALGAS\" --seed 3 --sweep gravity=0.05:0.2:2 --runs 3 --blocks 4 --steps 500 "
      "--wall-temperature z-low=0.33 --jsonl g.jsonl > sweep.csv 2> sweep.err && "
      "\"$IDEALGAS\" --combine g.jsonl > combined.csv 2> combined.err && "
      "grep -e '^# physics' -e '^#   ' -e 'kinetic theory' sweep.err && echo --- && "
      "grep -e '^# physics' -e '^#   ' -e 'kinetic theory' combined.err && "
      "cmp sweep.csv combined.csv",
      dir);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::size_t split = run.out.find("---\n");
  ASSERT_NE(split, std::string::npos) << run.out;
  const std::string swept = run.out.substr(0, split), combined = run.out.substr(split + 4);
  EXPECT_EQ(swept, combined);
  EXPECT_NE(swept.find("# physics weight against theory over 2 points"), std::string::npos)
      << swept;
  EXPECT_NE(swept.find("# physics barometric against theory over 2 points"), std::string::npos);
  EXPECT_NE(swept.find("kinetic theory of the closed specular box does not judge"),
            std::string::npos);
}

}  // namespace
}  // namespace idealgas
