// The run's calibrated error: its hit-count formula worked by hand, its
// calibration against the scatter of many seeded runs, and the verdicts it
// gives (with degenerate inputs that must never read as agreement).
#include "core/summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "app/ensemble.h"
#include "core/kinetic_theory.h"
#include "core/statistics.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using namespace testing_support;

TEST(CountDeviation, WorkedByHand) {
  // Without contact zones the count is floor(c) or floor(c) + 1 with mean c:
  // variance f (1 - f).
  for (double c : {0.0, 0.25, 0.5, 3.7, 12345.125}) {
    SCOPED_TRACE(c);
    const double f = c - std::floor(c);
    EXPECT_NEAR(mean_square_count_deviation(c, 0), f * (1 - f), 1e-9);
    EXPECT_NEAR(mean_count_deviation(c, 0), 0, 1e-9);
  }
  // c = 0.5, rho = 0.25: the phase y is uniform over [0.25, 1.75], so the count
  // is 0 on [0.25, 1) and 1 on [1, 1.75], half each: E[(n - 0.5)^2] = 0.25.
  EXPECT_NEAR(mean_square_count_deviation(0.5, 0.25), 0.25, 1e-12);
  EXPECT_NEAR(mean_count_deviation(0.5, 0.25), 0, 1e-12);
  // c = 0, rho = 0.5: y over [-0.5, 1.5]; n = 1 only on [1, 1.5]: 1/4, and so
  // is its mean: every such start is an early hit.
  EXPECT_NEAR(mean_square_count_deviation(0, 0.5), 0.25, 1e-12);
  EXPECT_NEAR(mean_count_deviation(0, 0.5), 0.25, 1e-12);
  // c = 0.2, rho = 1: y over [-0.8, 2.2]; n = 0 on 1.8, 1 on 1, 2 on 0.2:
  // (1.8 x 0.04 + 1 x 0.64 + 0.2 x 3.24) / 3.
  EXPECT_NEAR(mean_square_count_deviation(0.2, 1), (0.072 + 0.64 + 0.648) / 3, 1e-12);
  EXPECT_NEAR(mean_count_deviation(0.2, 1), (1 + 0.4) / 3 - 0.2, 1e-12);
}

TEST(CountDeviation, AgreesWithPlacementsDrawnAtRandom) {
  // The formula against the hit count of centres placed at random: u0 uniform
  // over [-R, W + R], hits at every multiple of W up to u0 + D.
  std::mt19937_64 gen(7);
  for (const auto& [c, rho] : {std::pair{3.3, 0.04}, {0.6, 0.3}, {0.1, 0.5}, {7.9, 2.0}}) {
    SCOPED_TRACE(c);
    std::uniform_real_distribution<double> start(-rho, 1 + rho);
    double sum = 0, squares = 0;
    const int draws = 200000;
    for (int i = 0; i < draws; ++i) {
      const double n = std::max(0.0, std::floor(start(gen) + c));
      sum += n - c, squares += (n - c) * (n - c);
    }
    // 200,000 draws of a bounded quantity: well within 1% (many sigma), and
    // the mean within 0.01 crossings (its standard error is below 0.003).
    EXPECT_NEAR(squares / draws / mean_square_count_deviation(c, rho), 1, 0.01);
    EXPECT_NEAR(sum / draws, mean_count_deviation(c, rho), 0.01);
  }
}

TEST(Statistics, ScaledBeforeSquaring) {
  const double huge[] = {1e300, 1.5e300, 2e300}, tiny[] = {1e-300, 1.5e-300, 2e-300};
  const MeanAndError big = mean_and_error(huge), small = mean_and_error(tiny);
  EXPECT_DOUBLE_EQ(big.error, 0.5e300 / std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(small.error, 0.5e-300 / std::sqrt(3.0));
}

TEST(Verdict, JudgesOnlyWhereTheTheoryApplies) {
  const KineticExpectation sound{.ratio = 1.06,
                                 .speed_scale = 10,
                                 .wall_per_speed = 3e-4,
                                 .wall_relative = 2e-5,
                                 .slow_share = 0,
                                 .steps = 10000};
  const auto with = [&sound](auto change) {
    KineticExpectation e = sound;
    change(e);
    return e;
  };
  const double nan = std::nan("");
  const struct {
    const char* name;
    KineticExpectation expectation;
    double speed_change, difference, error;
    Verdict verdict;
  } cases[] = {
      {"2.9 sigma", sound, 0, 5.8e-5, 2e-5, Verdict::agrees},
      {"3.1 sigma", sound, 0, -6.2e-5, 2e-5, Verdict::disagrees},
      {"one step", with([](auto& e) { e.steps = 1; }), 0, 0, 2e-5, Verdict::not_applicable},
      {"slow components", with([](auto& e) { e.slow_share = 0.02; }), 0, 0, 2e-5,
       Verdict::not_applicable},
      {"expectation NaN", with([](auto& e) { e.ratio = std::nan(""); }), 0, 0, 2e-5,
       Verdict::not_applicable},
      {"Coulomb kicks", sound, 3e-6, 0, 2e-5, Verdict::not_applicable},
      {"kicks far below the error", sound, 1e-7, 0, 2e-5, Verdict::agrees},
      {"error NaN", sound, 0, 0, nan, Verdict::not_applicable},
      {"error 0", sound, 0, 0, 0, Verdict::not_applicable},
      {"difference infinite", sound, 0, INFINITY, 2e-5, Verdict::not_applicable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Judgement j = judge(c.expectation, c.speed_change, c.difference, c.error);
    EXPECT_EQ(j.verdict, c.verdict);
    EXPECT_EQ(j.reason.empty(), c.verdict != Verdict::not_applicable) << j.reason;
  }
}

struct Calibration {
  double sd, mean, beyond3;
};

Calibration calibrate(const GasParameters& gas, const RunParameters& run, int seeds) {
  std::vector<RunRequest> requests;
  for (int s = 0; s < seeds; ++s) requests.push_back({static_cast<std::uint32_t>(1 + s), gas, run});
  double sum = 0, squares = 0, beyond3 = 0;
  for (const RunRecord& r : run_all(requests, 4)) {
    const double z = r.relative_difference() / r.expectation.wall_relative;
    sum += z, squares += z * z, beyond3 += std::abs(z) > 3;
  }
  const double mean = sum / seeds;
  return {std::sqrt((squares - seeds * mean * mean) / (seeds - 1)), mean, beyond3 / seeds};
}

// z = (P1 / expected - 1) / calibrated error over 300 fixed seeds of short runs.
// With sd(z) = 1 the sample sd of 300 values has a standard error of about
// 0.04 (more with N = 1, whose z is far from normal), so the bounds of 1/1.5
// and 1.5 are some eight sigma away from a calibrated error and catch one off
// by 1.5 either way; the mean of z has a standard error of 0.06.
TEST(CalibratedError, MatchesTheScatterOfSeededRuns) {
  const struct {
    const char* name;
    GasParameters gas;
    RunParameters run;
  } cases[] = {
      {"20 particles, 4 blocks of 250 steps", {.particles = 20}, {4, 250}},
      {"one particle", {.particles = 1}, {4, 250}},
      {"4 blocks of 25 steps", {.particles = 20}, {4, 25}},
      {"small box, wall contact distance 1",
       {.particles = 20, .xmax = 5, .ymax = 7, .zmax = 30, .radius = 1},
       {4, 250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Calibration result = calibrate(c.gas, c.run, 300);
    EXPECT_GT(result.sd, 1 / 1.5);
    EXPECT_LT(result.sd, 1.5);
    EXPECT_LT(std::abs(result.mean), 0.3);
    EXPECT_LE(result.beyond3, 0.02);
  }
}

// P1/P2's error bar against the scatter of P1/P2 about its expectation over
// 2,000 seeds: the root mean square of the deviates is 1 within 10%. A gas too
// slow to cross its box measures only the particles placed in the walls'
// contact zones, some 1e25 times the expectation at 1e-30, all of them early
// hits: the error bar must still be P1's over P2 (not that difference's size
// again, 1e+51), and P1's must add the zones' biases before squaring them
// (squared one by one they leave it 20% short).
TEST(CalibratedError, OfTheRatioMatchesItsScatterEvenFarFromTheTheory) {
  const struct {
    const char* name;
    GasParameters gas;
  } cases[] = {
      {"a gas the theory describes", {.particles = 20}},
      {"speed 1e-5", {.particles = 20, .speed = 1e-5}},
      {"speed 1e-30", {.particles = 20, .speed = 1e-30}},
  };
  constexpr int seeds = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RunRequest> requests;
    for (int s = 0; s < seeds; ++s)
      requests.push_back({static_cast<std::uint32_t>(1 + s), c.gas, {4, 50}});
    double squares = 0;
    for (const RunRecord& r : run_all(requests, 4)) {
      const RunSummary s = summarise({{r.finals}, r.finals}, r.expectation, r.speed_change);
      const double z = (s.ratio - r.expectation.ratio) / s.ratio_error;
      squares += z * z;
    }
    const double rms = std::sqrt(squares / seeds);
    EXPECT_GT(rms, 0.9);
    EXPECT_LT(rms, 1.1);
  }
}

// The error is the root mean square of P1 - expected P1 over placements at
// the run's own velocities: here the program's gas at seed 1's velocities,
// placed again and again as the program places it (uniformly over the box),
// without the pair force, which would move the speeds. Where every bias is
// an early hit (the slow gas) they add up, and squared one by one they leave
// the error some 20% short; where c's fractions are spread the biases have
// either sign and hardly matter.
TEST(CalibratedError, AtFixedVelocitiesMatchesTheScatterOfPlacements) {
  const struct {
    const char* name;
    GasParameters gas;
  } cases[] = {
      {"a gas the theory describes", {.particles = 20, .charge = 0}},
      {"speed 1e-5", {.particles = 20, .speed = 1e-5, .charge = 0}},
  };
  const RunParameters run{4, 50};
  constexpr int placements = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IdealGaz start(1, c.gas);
    const KineticExpectation e =
        kinetic_expectation(start, static_cast<long>(run.blocks) * run.steps_per_block);
    std::mt19937_64 gen(11);
    std::uniform_real_distribution<double> unit(0, 1);
    double squares = 0;
    for (int k = 0; k < placements; ++k) {
      IdealGaz gas(1, c.gas);
      for (int i = 0; i < gas.particle_count(); ++i) {
        gas.r.x[i] = c.gas.xmax * unit(gen);
        gas.r.y[i] = c.gas.ymax * unit(gen);
        gas.r.z[i] = c.gas.zmax * unit(gen);
      }
      std::ostringstream report;
      const double z = e.relative_difference(gas.cycle(report, run).run.wall) / e.wall_relative;
      squares += z * z;
    }
    const double rms = std::sqrt(squares / placements);
    EXPECT_GT(rms, 0.9);
    EXPECT_LT(rms, 1.1);
  }
}

// Records hold each run's P1_relative_error, and --combine checks it against
// the one the seed rebuilds. Those written before the biases were added up
// (tests/data: an ensemble of a gas too slow to cross its box, where the two
// differ by 20%) still combine, to the ensemble as it runs now; a value that
// is neither is refused as an edit.
using EarlierRecordsTest = ScratchDirectoryTest;

TEST_F(EarlierRecordsTest, CombineToTheEnsembleAsItRunsNow) {
  const std::string earlier =
      std::string(IDEALGAS_TEST_DATA_DIR) + "/records_written_before_the_biases_were_summed.jsonl";
  const Outcome combined = run_idealgas({"--combine", earlier});
  ASSERT_EQ(combined.exit_status, 0) << combined.err;
  const Outcome now = run_idealgas({"--seed", "1", "--runs", "3", "--steps", "50", "--blocks", "4",
                                    "--speed", "1e-5", "--particles", "20", "--kernel", "portable"});
  ASSERT_EQ(now.exit_status, 0) << now.err;
  EXPECT_EQ(combined.out, now.out);

  std::string edited = read(earlier);
  const std::size_t at = edited.find("\"P1_relative_error\":4");
  ASSERT_NE(at, std::string::npos);
  edited.replace(at, 21, "\"P1_relative_error\":5");
  std::ofstream(file("edited.jsonl")) << edited;
  const Outcome refused = run_idealgas({"--combine", file("edited.jsonl")});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find(":1: P1_relative_error: 5"), std::string::npos) << refused.err;
}

// The degenerate inputs of the command line, each with the verdict it must get
// and no inf or NaN in the summary or the JSON; their JSON lines hold finite
// numbers only, and --combine reads them back to the same verdict.
using VerdictTest = ScratchDirectoryTest;

TEST_F(VerdictTest, DegenerateInputs) {
  const struct {
    std::vector<std::string> args;
    const char* verdict;
  } cases[] = {
      {{"--steps", "200"}, "agrees"},
      {{"--speed", "1e-5", "--steps", "200"}, "not applicable"},
      {{"--speed", "1e-30", "--steps", "200"}, "not applicable"},
      {{"--speed", "1e-300", "--steps", "200"}, "not applicable"},
      {{"--speed", "1e100", "--steps", "200"}, "agrees"},
      {{"--blocks", "1", "--steps", "1"}, "not applicable"},
      {{"--particles", "1", "--steps", "200"}, "agrees"},
      {{"--box", "1e12", "1e12", "1e12", "--steps", "200"}, "not applicable"},
      {{"--particles", "500", "--box", "6.3", "6.3", "6.3", "--steps", "20"},
       "agrees"},  // packing 0.5
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--seed", "1", "--summary", "--json", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome run = run_idealgas(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["summary"]["verdict"], c.verdict) << json["summary"].dump();
    for (const char* bad : {"inf", "nan"}) {
      EXPECT_EQ(run.out.find(bad), std::string::npos) << run.out;
      EXPECT_EQ(run.err.find(bad), std::string::npos) << run.err;
    }
    // JSON has no NaN: a quantity that is undefined is null, and only there.
    if (std::string(c.verdict) != "not applicable") {
      EXPECT_EQ(run.out.find("null"), std::string::npos) << run.out;
    }
    if (std::string(c.verdict) == "not applicable") {
      EXPECT_NE(run.err.find("does not apply to this run: "), std::string::npos) << run.err;
    }

    std::vector<std::string> record_args{"--seed", "1", "--quiet", "--jsonl", file("run.jsonl")};
    record_args.insert(record_args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run_idealgas(record_args).exit_status, 0);
    const std::string records = read(file("run.jsonl"));
    for (const char* bad : {"inf", "nan", "null"})
      EXPECT_EQ(records.find(bad), std::string::npos) << records;
    const Outcome combined = run_idealgas({"--combine", file("run.jsonl")});
    ASSERT_EQ(combined.exit_status, 0) << combined.err;
    EXPECT_NE(combined.out.find(std::string("  verdict             ") + c.verdict),
              std::string::npos)
        << combined.out;
    for (const char* bad : {"inf", "nan"})
      EXPECT_EQ(combined.out.find(bad), std::string::npos) << combined.out;
  }
}

// A gas started at 1e-300 energy units is heated by the Coulomb kicks far past
// its start: the free-flight theory of the start's gas says nothing about it,
// so its expectation, the figure against it and the error bars built on it
// are undefined (not 1e+255 relative), in the text and the JSON alike.
TEST(KineticVerdict, KicksThatSwampTheTheoryLeaveItsFiguresUndefined) {
  const Outcome run = run_idealgas(
      {"--seed", "1", "--steps", "200", "--temperature", "1e-300", "--summary", "--json", "-"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("the Coulomb kicks changed the speeds"), std::string::npos) << run.err;
  for (const char* line :
       {"  P1 - expected P1    undefined relative, undefined standard errors\n",
        "  expected P1         undefined\n", "  P1/P2               "})
    EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
  EXPECT_NE(run.err.find(" +- undefined\n  P1/P2 "), std::string::npos) << run.err;
  const auto summary = nlohmann::json::parse(run.out)["summary"];
  for (const char* key : {"relative_difference", "standard_errors_apart", "expected_P1",
                          "P1_standard_error"})
    EXPECT_TRUE(summary[key].is_null()) << key << " " << summary.dump();
  EXPECT_GT(summary["ratio"].get<double>(), 1e20);  // the measured ratio stays
}

}  // namespace
}  // namespace idealgas
