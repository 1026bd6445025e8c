// The page's model layer, natively, against the command-line program itself:
// the same report, the same messages for bad values, the same sweep numbers.
#include "lab.h"
#include "gauges.h"
#include "run_files.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "app/cli.h"
#include "app/experiment.h"
#include "app/json_output.h"
#include "core/format_g.h"
#include "core/summary.h"
#include "program_runner.h"

namespace idealgas::web {
namespace {

using testing_support::golden_report;

// What `idealgas args...` writes to standard output and standard error, run
// in this process through the program's own parser and modes.
struct Program {
  int status;
  std::string out, err;
};

Program run_program(std::vector<std::string> args) {
  args.insert(args.begin(), "idealgas");
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out, err;
  const CommandLine line = parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
  if (line.exit_status) return {*line.exit_status, out.str(), err.str()};
  const int status = run_experiment(line.options, out, err);
  return {status, out.str(), err.str()};
}

// Seeds for a check over seeds: `usual`, or IDEALGAS_LAB_SEEDS for a longer
// validation run.
int seeds_or(int usual) {
  const char* text = std::getenv("IDEALGAS_LAB_SEEDS");
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : usual;
}

LabSetup seed_one() {
  LabSetup setup;
  setup.seed = 1;
  return setup;
}

TEST(LabStandard, ReportIsTheGoldenOneAndSummaryThatOfTheProgram) {
  const StandardResult result = run_standard(seed_one());
  EXPECT_EQ(result.report, golden_report());
  const Program program = run_program({"--seed", "1", "--summary"});
  EXPECT_EQ(result.report + result.summary, program.out);
}

// The page's downloads are the files the command line writes for the setup,
// byte for byte (here with the same C library: every column, the
// Maxwell-Boltzmann ones too), with and without collisions.
// The page's files are the command line's, byte for byte, for the plain gas,
// hard spheres, and each kind of physics run (its Physics block and object).
TEST(LabRunFiles, AreTheProgramsCsvJsonAndSpeeds) {
  struct Case {
    const char* name;
    std::vector<std::string> options;  // beyond the seed, particles and run length
    void (*set)(GasParameters&);
  };
  const std::vector<Case> cases = {
      {"plain", {}, [](GasParameters&) {}},
      {"collisions", {"--collisions"}, [](GasParameters& g) { g.collisions = true; }},
      {"heat baths", {"--wall-temperature", "all=0.5"},
       [](GasParameters& g) { g.wall_kT = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}; }},
      {"hot and cold", {"--wall-temperature", "x-low=1", "--wall-temperature", "x-high=0.25"},
       [](GasParameters& g) { g.wall_kT.x_low = 1, g.wall_kT.x_high = 0.25; }},
      {"gravity", {"--gravity", "0.01", "--temperature", "0.4"},
       [](GasParameters& g) { g.gravity = 0.01, g.temperature = 0.4; }},
      {"piston", {"--piston-speed", "0.02", "--piston-end", "95"},
       [](GasParameters& g) { g.piston_speed = 0.02, g.piston_end = 95; }},
      {"two kinds", {"--second-kind", "80", "--second-mass", "0.04"},
       [](GasParameters& g) { g.second_kind = 80, g.second_mass = 0.04; }},
      {"hole", {"--hole-area", "4"}, [](GasParameters& g) { g.hole_area = 4; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabSetup setup;
    setup.seed = 3;
    setup.gas.particles = 200;
    c.set(setup.gas);
    setup.run = {.blocks = 2, .steps_per_block = 120};
    const RunFiles files = run_files(setup);
    EXPECT_TRUE(files.complete);
    std::vector<std::string> options = {"--seed", "3", "--particles", "200", "--blocks", "2",
                                        "--steps", "120"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const auto with = [&](std::vector<std::string> more) {
      more.insert(more.begin(), options.begin(), options.end());
      return run_program(more);
    };
    const Program program = with({"--summary"});
    ASSERT_EQ(program.status, 0) << program.err;
    EXPECT_EQ(files.report + files.summary, program.out);
    EXPECT_EQ(files.csv, with({"--quiet", "--csv", "-"}).out);
    EXPECT_EQ(files.json, with({"--quiet", "--json", "-"}).out);
    EXPECT_EQ(files.speeds, with({"--quiet", "--speeds", "-"}).out);
    const bool physics = std::string(c.name) != "plain" && std::string(c.name) != "collisions";
    EXPECT_EQ(files.summary.find("Physics:\n") != std::string::npos, physics);
  }
}

TEST(LabLive, ChunksOfAnySizeEndInTheStandardReportAndSummary) {
  LabSetup setup = seed_one();
  setup.run = {.blocks = 4, .steps_per_block = 250};
  const StandardResult standard = run_standard(setup);
  for (long chunk : {1L, 7L, 250L, 333L, 5000L}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    LiveRun live(setup);
    while (!live.finished()) ASSERT_GT(live.advance(chunk), 0);
    EXPECT_EQ(live.advance(chunk), 0);
    EXPECT_EQ(live.report(), standard.report);
    ASSERT_TRUE(live.summary());
    EXPECT_EQ(summary_text(*live.summary(), setup.gas.radius), standard.summary);
  }
}

TEST(LabLive, RunningMeansAndHitsDescribeTheStepsSoFar) {
  LiveRun live(seed_one());
  EXPECT_FALSE(live.summary());
  live.advance(1500);
  EXPECT_EQ(live.blocks_done(), 1);
  ASSERT_TRUE(live.summary());
  // The running P1 is near kinetic theory's for a run of 1500 steps (within
  // 1%: a tenth of the first block's scatter would do, this only catches a
  // wrong normalisation).
  EXPECT_NEAR(live.running_wall() / live.expected_running_wall(), 1, 0.01);
  // At speeds up to 10 in a box 10 wide, particles meet the x and y walls
  // every other step or so: dozens of hits, each on a wall.
  const std::vector<float>& hits = live.last_hits();
  ASSERT_EQ(hits.size() % 4, 0u);
  EXPECT_GT(hits.size() / 4, 20u);
  const float extent[3] = {10, 10, 100};
  for (std::size_t h = 0; h < hits.size(); h += 4) {
    const int axis = static_cast<int>(hits[h + 3]);
    const float at = hits[h + axis];
    EXPECT_TRUE(at == 0 || at == extent[axis]) << "hit " << h / 4 << " at " << at;
  }
}

// A physics run watched step by step ends in the command line's summary, its
// Physics block with its checks and verdicts included.
TEST(LabLive, PhysicsRunsEndInTheProgramsPhysicsBlock) {
  for (const auto set : {+[](GasParameters& g) { g.gravity = 0.01; },
                         +[](GasParameters& g) { g.piston_speed = 0.02, g.piston_end = 95; },
                         +[](GasParameters& g) { g.second_kind = 50, g.second_mass = 0.04; },
                         +[](GasParameters& g) { g.hole_area = 4; },
                         +[](GasParameters& g) { g.wall_kT.x_low = 1, g.wall_kT.x_high = 0.25; }}) {
    LabSetup setup = seed_one();
    setup.gas.particles = 200;
    set(setup.gas);
    setup.run = {.blocks = 2, .steps_per_block = 150};
    const RunFiles files = run_files(setup);
    LiveRun live(setup);
    live.advance(299);
    EXPECT_EQ(live.physics_text(), "");  // not before the end
    live.advance(10);
    ASSERT_TRUE(live.finished());
    EXPECT_EQ(live.report() + summary_text(*live.summary(), setup.gas.radius) + live.physics_text(),
              files.report + files.summary);
  }
}

// A wall heated between steps is the heat bath a run has from its start: made
// so before the first step, the run is the one set up with it, to the bit.
// Heated later, the gas goes to the baths' k T (within four of a reading's
// spread, sqrt(2 / 3N) k T), kinetic theory of the gas as drawn is set aside,
// and walls made specular again keep the energy the gas then has.
TEST(LabLive, WallsHeatedBetweenStepsAreHeatBaths) {
  LabSetup heated = seed_one();
  heated.gas.wall_kT = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  LiveRun from_start(heated), edited(seed_one());
  for (int w = 0; w < wall_count; ++w) edited.set_wall_temperature(w, 0.5);
  from_start.advance(700);
  edited.advance(700);
  EXPECT_EQ(edited.gas().v.x, from_start.gas().v.x);
  EXPECT_EQ(edited.gas().r.z, from_start.gas().r.z);

  LiveRun live(seed_one());
  live.advance(500);
  const double n = live.gas().particle_count();
  const auto kT = [&] { return 2 * live.gas().Ek / (3 * n); };
  EXPECT_GT(std::abs(kT() - 0.5), 0.2);  // the start is far from the baths
  for (int w = 0; w < wall_count; ++w) live.set_wall_temperature(w, 0.5);
  EXPECT_TRUE(std::isnan(live.expected_running_wall()));
  live.advance(3000);
  EXPECT_NEAR(kT(), 0.5, 4 * 0.5 * std::sqrt(2 / (3 * n)));
  ASSERT_TRUE(live.summary());
  EXPECT_EQ(live.summary()->judgement.verdict, Verdict::not_applicable);
  for (int w = 0; w < wall_count; ++w) live.set_wall_temperature(w, 0);
  EXPECT_EQ(live.setup().gas.wall_kT.z_high, 0);
  const double kept = kT();
  live.advance(500);
  EXPECT_NEAR(kT(), kept, 1e-9 * kept);  // the pair potential's share is some 1e-30
  EXPECT_NE(live.summary()->judgement.reason.find("changed during the run"), std::string::npos);
}

// A piston driven from a step on is the piston a run sets up from its start,
// begun then: from the start, the two runs are one to the bit; begun later,
// the wall moves from where it is at the speed asked and rests at the end.
TEST(LabLive, APistonDrivenBetweenStepsIsThePiston) {
  LabSetup piston = seed_one();
  piston.gas.piston_speed = 0.05, piston.gas.piston_end = 80;
  LiveRun from_start(piston), edited(seed_one());
  edited.drive_piston(0.05, 80);
  from_start.advance(500);
  edited.advance(500);
  EXPECT_EQ(edited.gas().zmax, from_start.gas().zmax);
  EXPECT_EQ(edited.gas().v.z, from_start.gas().v.z);

  LiveRun live(seed_one());
  live.advance(100);
  live.drive_piston(0.1, 90);
  live.advance(50);
  EXPECT_DOUBLE_EQ(live.gas().zmax, 100 - 0.1 * 49);  // each step begins by moving the wall
  live.advance(100);
  EXPECT_EQ(live.gas().zmax, 90);
  const double energy = live.gas().Ek;
  live.drive_piston(0, 70);  // at rest: the wall stays, and the energy with it
  live.advance(100);
  EXPECT_EQ(live.gas().zmax, 90);
  EXPECT_NEAR(live.gas().Ek, energy, 1e-9 * energy);
  EXPECT_THROW(live.drive_piston(0.1, 0.5), std::invalid_argument);
}

TEST(LabLive, WallsThatCannotBeHeatedSaySo) {
  LabSetup piston = seed_one();
  piston.gas.piston_speed = 0.01, piston.gas.piston_end = 90;
  LiveRun with_piston(piston);
  EXPECT_THROW(with_piston.set_wall_temperature(wall_of(2, 1), 1), std::invalid_argument);
  with_piston.set_wall_temperature(wall_of(2, 0), 1);  // the floor is a wall like any other
  LiveRun plain(seed_one());
  EXPECT_THROW(plain.set_wall_temperature(0, -1), std::invalid_argument);
  EXPECT_THROW(plain.set_wall_temperature(0, NAN), std::invalid_argument);
  plain.set_wall_temperature(0, 0);  // specular already: nothing changes
  EXPECT_FALSE(plain.gas().has_physics());
}

// Hard spheres meet a wall heated between steps and a piston driven between
// steps inside their next flights: heated, the gas goes to the baths' k T
// (within four of a reading's spread); driven, the wall moves as asked and
// the gas's kinetic energy changes by the work the ledger books at the
// piston's wall, to rounding.
TEST(LabLive, HardSpheresTakeHeatingAndThePistonBetweenSteps) {
  LabSetup spheres = seed_one();
  spheres.gas.collisions = true, spheres.gas.charge = 0;
  LiveRun heated(spheres);
  heated.advance(100);
  const double n = heated.gas().particle_count();
  const auto kT = [n](const LiveRun& run) { return 2 * run.gas().Ek / (3 * n); };
  EXPECT_GT(std::abs(kT(heated) - 0.8), 0.3);
  for (int w = 0; w < wall_count; ++w) heated.set_wall_temperature(w, 0.8);
  heated.advance(3000);
  EXPECT_NEAR(kT(heated), 0.8, 4 * 0.8 * std::sqrt(2 / (3 * n)));

  LiveRun driven(spheres);
  driven.advance(100);
  const double before = driven.gas().Ek;
  driven.drive_piston(0.05, 80);
  driven.advance(450);
  EXPECT_EQ(driven.gas().zmax, 80);
  const PhysicsLedger& ledger = driven.gas().physics->ledger;
  const double work = ledger.heat[wall_of(2, 1)];
  EXPECT_GT(work, 0.01 * before);  // a compression heats the gas
  EXPECT_NEAR(driven.gas().Ek - before, work, 1e-9 * before);
  for (int w = 0; w < wall_count; ++w)
    if (w != wall_of(2, 1)) {
      EXPECT_EQ(ledger.heat[w], 0);  // the other walls are mirrors
    }
}

// The pump adds particles of either kind between steps: each kind stays one
// run of indices (the first kind's go in before the second's), a hole's wall
// counts them inside, the same pump at the same step adds the same particles,
// and what the gas cannot take says so.
TEST(LabLive, ThePumpAddsParticlesOfEitherKind) {
  LabSetup kinds = seed_one();
  kinds.gas.second_kind = 50, kinds.gas.second_mass = 0.04;
  LiveRun a(kinds), b(kinds);
  for (LiveRun* run : {&a, &b}) {
    run->advance(200);
    run->pump(0, 20, 0.3);
    run->pump(1, 5, 0.3);
    run->advance(200);
  }
  const IdealGaz& gas = a.gas();
  ASSERT_EQ(gas.particle_count(), 125);
  EXPECT_EQ(gas.second_kind_from, 70);
  EXPECT_EQ(gas.mass_of(69), gas.mass);
  EXPECT_EQ(gas.mass_of(70), 0.04);
  EXPECT_EQ(gas.mass_of(124), 0.04);
  EXPECT_EQ(a.setup().gas.particles, 125);
  EXPECT_EQ(a.setup().gas.second_kind, 55);
  EXPECT_EQ(gas.v.x, b.gas().v.x);
  // The ledger counts what the pump brought in: its energy balance still closes.
  const PhysicsLedger& ledger = gas.physics->ledger;
  double heat = ledger.force_work;
  for (double h : ledger.heat) heat += h;
  EXPECT_NEAR(gas.Ek, ledger.start_kinetic_energy + heat, 1e-9 * gas.Ek);

  LiveRun plain(seed_one());  // no physics: a second kind brings it
  plain.advance(10);
  plain.pump(1, 10, 0.5);
  EXPECT_TRUE(plain.gas().has_physics());
  EXPECT_EQ(plain.gas().kind_of(109), 1);
  plain.advance(10);
  EXPECT_TRUE(plain.pumped()->judgement().verdict == Verdict::not_applicable);

  LabSetup hole = seed_one();
  hole.gas.hole_area = 4;
  LiveRun with_hole(hole);
  with_hole.advance(3000);
  const int inside = with_hole.gas().inside_count();
  ASSERT_LT(inside, 100);
  with_hole.pump(0, 30, 0.5);
  EXPECT_EQ(with_hole.gas().inside_count(), inside + 30);
  with_hole.advance(10);

  LabSetup spheres = seed_one();
  spheres.gas.collisions = true;
  LiveRun with_spheres(spheres);
  with_spheres.advance(1);
  with_spheres.pump(1, 50, 0.5);  // hard spheres find room, of either kind
  with_spheres.drive_piston(0.05, 80);
  with_spheres.advance(100);
  with_spheres.pump(0, 50, 0.5);  // and with the piston moving
  with_spheres.advance(100);
  EXPECT_EQ(with_spheres.gas().particle_count(), 200);
  EXPECT_LT(with_spheres.gas().zmax, 100);
  EXPECT_EQ(with_spheres.gas().first_non_finite_particle(), -1);
  EXPECT_THROW(with_spheres.pump(0, 100000, 0.5), std::invalid_argument);  // too dense
  EXPECT_EQ(with_spheres.gas().particle_count(), 200);
  EXPECT_THROW(plain.pump(0, 0, 0.5), std::invalid_argument);
  EXPECT_THROW(plain.pump(0, 1, 0), std::invalid_argument);
  EXPECT_THROW(plain.pump(0, 1, NAN), std::invalid_argument);
  EXPECT_THROW(plain.pump(2, 1, 0.5), std::invalid_argument);
  EXPECT_EQ(plain.gas().particle_count(), 110);  // nothing refused was added
}

// The pump's theory is true: over many seeds, the mixture's k T after the
// pump lies within its spread of (N kT_before + n kT_pumped) / (N + n), and
// the mean P1 since the pump within its calibrated error of kinetic theory's
// expectation for the gas then (N k T / V on the free widths), both
// scattering with a standard deviation near 1; a pressure 0.02% off is told
// apart (P1 has a relative error near 3e-5 here). An ideal gas (charge 0) of 100 particles, pumped with 100 more at a
// k T of its own, as the page's test has it.
TEST(LabLive, ThePumpsTheoryIsTrueOverSeeds) {
  const int seeds = seeds_or(40);
  double z_sum = 0, z_squares = 0, t_sum = 0, t_squares = 0, off_sum = 0;
  int agree = 0;
  for (int seed = 1; seed <= seeds; ++seed) {
    LabSetup setup;
    setup.seed = static_cast<std::uint32_t>(seed);
    setup.gas.charge = 0;
    setup.run = {.blocks = 8, .steps_per_block = 1000};
    LiveRun live(setup);
    live.advance(1000);
    live.pump(0, 100, 0.15);
    live.advance(7000);
    const LiveRun::Pumped& p = *live.pumped();
    ASSERT_EQ(live.gas().particle_count(), 200);
    ASSERT_TRUE(p.expectation);
    const double t = (2 * live.gas().Ek / (3 * 200) - p.kT_mixture) / p.kT_mixture_spread;
    const double z = (p.wall - p.expected_wall()) / p.wall_error();
    t_sum += t, t_squares += t * t, z_sum += z, z_squares += z * z;
    off_sum += (p.wall - 1.0002 * p.expected_wall()) / p.wall_error();
    agree += p.judgement().verdict == Verdict::agrees;
  }
  const auto sd = [seeds](double sum, double squares) {
    return std::sqrt(squares / seeds - (sum / seeds) * (sum / seeds));
  };
  std::printf("  mixture k T: z mean %.3f sd %.3f; P1 since the pump: z mean %.3f sd %.3f; "
              "0.02%% off: z mean %.2f\n",
              t_sum / seeds, sd(t_sum, t_squares), z_sum / seeds, sd(z_sum, z_squares),
              off_sum / seeds);
  EXPECT_LT(std::abs(t_sum / seeds), 0.4);
  EXPECT_GT(sd(t_sum, t_squares), 0.7);
  EXPECT_LT(sd(t_sum, t_squares), 1.3);
  EXPECT_LT(std::abs(z_sum / seeds), 0.4);
  EXPECT_GT(sd(z_sum, z_squares), 0.7);
  EXPECT_LT(sd(z_sum, z_squares), 1.3);
  EXPECT_LT(off_sum / seeds, -4);
  EXPECT_GE(agree, seeds - 3);
}

// The thermometer's spread at the baths' k T is true: over many seeds, a
// reading after the relaxation lies at the baths' k T within a spread of
// sqrt(2 / 3N) k T, scattering with a standard deviation near 1, for the
// ideal gas and for hard spheres, heated from the start or during the run.
TEST(LabLive, TheThermometersSpreadAtTheBathsIsTrueOverSeeds) {
  for (const bool spheres : {false, true}) {
    const int seeds = seeds_or(40);
    double sum = 0, squares = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
      LabSetup setup;
      setup.seed = static_cast<std::uint32_t>(seed);
      setup.gas.charge = 0, setup.gas.collisions = spheres;
      setup.run = {.blocks = 2, .steps_per_block = 1000};
      LiveRun live(setup);
      live.advance(200);
      for (int w = 0; w < wall_count; ++w) live.set_wall_temperature(w, 0.5);
      live.advance(1800);
      const double n = live.gas().particle_count();
      const double z = (2 * live.gas().Ek / (3 * n) - 0.5) / (0.5 * std::sqrt(2 / (3 * n)));
      sum += z, squares += z * z;
    }
    const double mean = sum / seeds, sd = std::sqrt(squares / seeds - mean * mean);
    std::printf("  %s: z mean %.3f sd %.3f\n", spheres ? "hard spheres" : "ideal gas", mean, sd);
    EXPECT_LT(std::abs(mean), 0.5);
    EXPECT_GT(sd, 0.7);
    EXPECT_LT(sd, 1.3);
  }
}

// Each bad value gets the program's own message, less "idealgas: ".
// The gauges' error bars are true: over many seeds, each wall's distance from
// theory in its own standard errors scatters with a standard deviation near
// 1, under gravity with a heat-bath floor and between a hot and a cold wall
// (an ideal gas, charge 0, where theory is exact); and a theory 3% off is
// told apart. Each run reads after the relaxation, in blocks, as the page.
TEST(LabGauges, StandardErrorsAreTrueOverSeeds) {
  struct Case {
    const char* name;
    void (*set)(GasParameters&);
    double kT_e;  // the steady state's k T
  };
  const Case cases[] = {
      {"gravity", [](GasParameters& g) { g.gravity = 0.01, g.wall_kT.z_low = 0.5; }, 0.5},
      {"hot and cold", [](GasParameters& g) { g.wall_kT.x_low = 1, g.wall_kT.x_high = 0.25; }, 0.5},
  };
  const int seeds = 30;
  for (const Case& c : cases) {
    double sum = 0, squares = 0, off_sum = 0;
    std::array<double, wall_count> wall_sum{}, wall_squares{};
    int count = 0;
    for (int seed = 1; seed <= seeds; ++seed) {
      LabSetup setup;
      setup.seed = static_cast<std::uint32_t>(seed);
      setup.gas.particles = 200;
      setup.gas.charge = 0;
      c.set(setup.gas);
      setup.run = {.blocks = 10, .steps_per_block = 1000};
      const GaugeTimes times = gauge_times(setup.gas, LiveRun(setup).gas(), c.kT_e, 10000);
      LiveRun live(setup);
      WallGauges gauges(0, times, live.gas().physics->ledger.settled.impulse, 0);
      while (!live.finished()) {
        live.advance(1);
        gauges.observe(live.steps_done(), live.gas().physics->ledger.settled.impulse);
      }
      ASSERT_GE(gauges.blocks(), 15);
      const auto theory = gauge_theory(setup.gas, live.gas(), c.kT_e);
      for (int w = 0; w < wall_count; ++w) {
        GaugeReading p = gauges.pressure(w, wall_area(live.gas(), w));
        const double renewal =
            renewal_error(setup.gas, live.gas(), w, p.blocks * static_cast<double>(gauges.block()));
        if (!std::isnan(renewal)) p.error = renewal;
        const double z = (p.mean - theory[w]) / p.error;
        sum += z, squares += z * z, ++count;
        wall_sum[w] += z, wall_squares[w] += z * z;
        off_sum += (p.mean - 1.03 * theory[w]) / p.error;
      }
    }
    for (int w = 0; w < wall_count; ++w) {
      const double m = wall_sum[w] / seeds;
      std::printf("  %s %s: z mean %.3f sd %.3f\n", c.name, wall_names[w], m,
                  std::sqrt(wall_squares[w] / seeds - m * m));
    }
    const double mean = sum / count, sd = std::sqrt(squares / count - mean * mean);
    std::printf("%s: %d readings, z mean %.3f sd %.3f; against theory 3%% high, mean z %.2f\n",
                c.name, count, mean, sd, off_sum / count);
    // The six walls of a run share its gas, so its six readings are worth
    // fewer: the bounds allow the scatter of such a figure over 30 runs.
    EXPECT_LT(std::abs(mean), 0.4) << c.name;
    EXPECT_GT(sd, 0.75) << c.name;
    EXPECT_LT(sd, 1.4) << c.name;
    EXPECT_LT(off_sum / count, -4) << c.name;  // told apart: "does not agree"
  }
}

TEST(LabFields, BadValuesGetTheProgramsMessage) {
  const struct {
    std::string field, text;
    std::vector<std::string> args;  // the same on the command line
  } cases[] = {
      {"particles", "0", {"--particles", "0"}},
      {"particles", "1e3", {"--particles", "1e3"}},
      {"particles", "100001", {"--particles", "100001"}},
      {"seed", "-1", {"--seed", "-1"}},
      {"seed", "4294967296", {"--seed", "4294967296"}},
      {"blocks", "0", {"--blocks", "0"}},
      {"steps", "2.5", {"--steps", "2.5"}},
      {"box-x", "0", {"--box", "0", "10", "100"}},
      {"box-z", "abc", {"--box", "10", "10", "abc"}},
      {"box-y", "1e13", {"--box", "10", "1e13", "100"}},
      {"box-x", "+5", {"--box", "+5", "10", "100"}},
      {"box-x", "0x10", {"--box", "0x10", "10", "100"}},
      {"box-x", " 5", {"--box", " 5", "10", "100"}},
      {"box-x", "1e-400", {"--box", "1e-400", "10", "100"}},
      {"radius", "6", {"--radius", "6"}},
      {"radius", "5", {"--radius", "5"}},
      {"radius", "-1", {"--radius", "-1"}},
      {"radius", "nan", {"--radius", "nan"}},
      {"speed", "0", {"--speed", "0"}},
      {"speed", "inf", {"--speed", "inf"}},
      {"speed", "1e101", {"--speed", "1e101"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " = '" + c.text + "'");
    FieldTexts texts{{"seed", "1"}};
    texts[c.field] = c.text;
    const ParsedFields parsed = parse_fields(texts);
    EXPECT_FALSE(parsed.setup);
    ASSERT_EQ(parsed.errors.size(), 1u);
    ASSERT_EQ(parsed.errors.begin()->first, c.field);
    const Program program = run_program(c.args);
    EXPECT_EQ(program.status, exit_usage_error);
    EXPECT_EQ("idealgas: " + parsed.errors.begin()->second + "\n", program.err);
  }
}

// The page builds its controls from the very table --parameters-json writes.
TEST(LabFields, ParameterTableIsTheProgramsOwn) {
  EXPECT_EQ(nlohmann::ordered_json::parse(parameters_json()), parameter_table_json());
}

// The page's command line runs what the page runs.
TEST(LabFields, CommandLineReproducesTheSetup) {
  const FieldTexts texts{{"seed", "7"},    {"particles", "40"}, {"box-z", "60"}, {"radius", "0.5"},
                         {"speed", "3.5"}, {"blocks", "3"},     {"steps", "200"}};
  const std::string line = command_line(texts);
  EXPECT_EQ(line,
            "idealgas --particles 40 --blocks 3 --steps 200 --box 10 10 60 --radius 0.5 "
            "--speed 3.5 --seed 7");
  const ParsedFields parsed = parse_fields(texts);
  ASSERT_TRUE(parsed.setup);
  std::vector<std::string> args;
  std::istringstream words(line.substr(std::string("idealgas ").size()));
  for (std::string word; words >> word;) args.push_back(word);
  EXPECT_EQ(run_program(args).out, run_standard(*parsed.setup).report);
  EXPECT_EQ(command_line({{"seed", "1"}}), "idealgas --seed 1");
}

std::vector<double> csv_numbers(const std::string& row) {
  std::vector<double> numbers;
  std::istringstream fields(row);
  for (std::string field; std::getline(fields, field, ',');) {
    double value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    numbers.push_back(value);
  }
  return numbers;
}

// Bit for bit, with a NaN (an error of one run's scatter) equal to a NaN.
testing::AssertionResult same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  bool same = a.size() == b.size();
  for (std::size_t i = 0; same && i < a.size(); ++i)
    same = a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]));
  if (same) return testing::AssertionSuccess();
  auto failure = testing::AssertionFailure();
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    failure << (i < a.size() ? format_g(a[i]) : "-") << " / "
            << (i < b.size() ? format_g(b[i]) : "-") << "; ";
  return failure;
}

struct SweepResult {
  std::vector<SweepPoint> points;
  LawTest law;
  Fit fit;
};

SweepResult lab_sweep(const LabSetup& base, const SweepSpec& plan) {
  SweepResult result;
  const std::vector<double> values = sweep_values(plan);
  for (int p = 0; p < plan.count; ++p) {
    std::vector<SweepRun> runs;
    for (int r = 0; r < plan.runs; ++r) {
      LabSetup setup = with_value(base, plan.parameter, values[p]);
      setup.seed = sweep_seed(base.seed, p, plan.runs, r);
      runs.push_back(run_sweep_run(setup, values[p]));
    }
    result.points.push_back(sweep_point(runs));
  }
  result.law = test_law(result.points);
  result.fit = fit_through_origin(result.points);
  return result;
}

std::string line_with(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(start)) return line;
  return "";
}

// Every number of every CSV row, bit for bit; the law's chi-square and p-value
// and the fit's slope as printed; no fit for a radius sweep.
TEST(LabSweep, PointsLawAndFitAreTheProgramsForEachParameter) {
  const struct {
    const char* parameter;
    double from, to;
    int count, runs;
    const char* text;
  } cases[] = {
      {"speed", 2, 10, 3, 2, "speed=2:10:3"},
      {"particles", 20, 50.4, 2, 3, "particles=20:50.4:2"},
      {"radius", 0, 1, 2, 2, "radius=0:1:2"},
      {"box-z", 50, 100, 2, 1, "box-z=50:100:2"},
  };
  LabSetup base = seed_one();
  base.seed = 5;
  base.run = {.blocks = 2, .steps_per_block = 100};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SweepSpec plan{c.parameter, c.from, c.to, c.count, c.runs};
    const SweepResult lab = lab_sweep(base, plan);
    const Program program =
        run_program({"--seed", "5", "--blocks", "2", "--steps", "100", "--threads", "2", "--sweep",
                     c.text, "--runs", std::to_string(c.runs)});
    ASSERT_EQ(program.status, 0) << program.err;
    std::istringstream lines(program.out);
    std::string line;
    std::getline(lines, line);  // what made it (a comment)
    std::getline(lines, line);  // header
    for (const SweepPoint& p : lab.points) {
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_TRUE(same_numbers(csv_numbers(line),
                               {p.value, p.gas_law, p.wall, p.wall_error, p.expected_wall,
                                p.measured_over_expected, p.paired_error}));
    }
    // The CSV is on standard output, so the law and the fit are report text on standard error.
    const std::string law = line_with(program.err, "# chi-square");
    EXPECT_NE(law.find(" points: " + three_digits_or_undefined(lab.law.chi_square) + ", p-value " +
                       three_digits_or_undefined(lab.law.p_value) + ":"),
              std::string::npos)
        << law;
    EXPECT_EQ(law, "# " + law_line(lab.law));  // the page's law text is the program's line
    const std::string fit = line_with(program.err, "# fit");
    if (changes_gas_law(c.parameter))
      EXPECT_NE(fit.find("slope " + format_g(lab.fit.slope, 2) + " +- "), std::string::npos) << fit;
    else
      EXPECT_EQ(fit, "");
  }
}

// The closed form against values worked independently (Q(1/2, x/2) = erfc and
// the even case's finite sum), and its ends.
TEST(LabSweep, ChiSquarePValue) {
  EXPECT_NEAR(chi_square_p_value(1, 1), 0.31731050786291404, 1e-15);
  EXPECT_NEAR(chi_square_p_value(3.84145882069412, 1), 0.05, 1e-12);
  EXPECT_NEAR(chi_square_p_value(2, 2), std::exp(-1.0), 1e-15);
  EXPECT_NEAR(chi_square_p_value(6, 4), std::exp(-3.0) * 4, 1e-15);
  EXPECT_NEAR(chi_square_p_value(7.814727903251178, 3), 0.05, 1e-12);
  EXPECT_NEAR(chi_square_p_value(10000, 10000), 0.5, 0.01);  // no underflow of e^-x alone
  EXPECT_EQ(chi_square_p_value(0, 5), 1);
  EXPECT_LT(chi_square_p_value(1e6, 3), 1e-300);
}

TEST(LabSweep, AnInvalidPointGetsTheProgramsMessage) {
  const SweepSpec plan{"radius", 0, 6, 3, 2};
  const auto error = sweep_error(seed_one(), plan, "radius=0:6:3");
  ASSERT_TRUE(error);
  const Program program = run_program({"--sweep", "radius=0:6:3", "--runs", "2"});
  EXPECT_EQ("idealgas: " + *error + "\n", program.err);
  EXPECT_FALSE(sweep_error(seed_one(), {"speed", 1, 10, 4, 2}, "speed=1:10:4"));
}

}  // namespace
}  // namespace idealgas::web
