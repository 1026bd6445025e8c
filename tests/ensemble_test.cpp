// Ensembles and sweeps: independent of the thread count, consistent with
// kinetic theory, and the same whether run whole or in shards.
#include "app/ensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/run_records.h"
#include "core/hard_sphere_theory.h"
#include "core/output_helpers.h"
#include "app/sweep.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using namespace testing_support;

std::vector<RunRequest> requests(std::uint32_t first_seed, int count, GasParameters gas = {},
                                 RunParameters run = {}) {
  std::vector<RunRequest> list;
  for (int i = 0; i < count; ++i) list.push_back({first_seed + i, gas, run});
  return list;
}

TEST(Ensemble, RecordsDoNotDependOnTheThreadCount) {
  const auto list = requests(3, 7, {}, {.blocks = 5, .steps_per_block = 200});
  const auto serial = run_all(list, 1);
  const auto parallel = run_all(list, 4);
  ASSERT_EQ(serial.size(), parallel.size());
  for (std::size_t i = 0; i < serial.size(); ++i) {
    EXPECT_EQ(serial[i].request.seed, 3 + i);
    EXPECT_EQ(std::memcmp(&serial[i].finals, &parallel[i].finals, sizeof serial[i].finals), 0);
    EXPECT_EQ(serial[i].expected_ratio, parallel[i].expected_ratio);
  }
  EXPECT_EQ(ensemble_text(serial), ensemble_text(parallel));
}

TEST(Ensemble, MeanAgreesWithKineticTheoryWithinSixStandardErrors) {
  const EnsembleStats stats = ensemble_stats(run_all(requests(100, 16), 8));
  EXPECT_EQ(stats.runs, 16);
  EXPECT_NEAR(stats.measured_over_expected.mean, 1, 6 * stats.measured_over_expected.error);
  EXPECT_GT(stats.measured_over_expected.error, 0);
  // Over many seeds the expectation for the standard box is about 1.0589.
  EXPECT_NEAR(stats.expected_ratio, 1.0589, 0.002);
}

TEST(Sweep, FitThroughTheOriginWorkedByHand) {
  // y = 2x exactly: slope 2; equal errors 0.1 give a slope error 0.1 / sqrt(sum x^2).
  const std::vector<SweepPoint> points{
      {1, 1, 2, 0.1, 2.2, 1, 0.05}, {2, 2, 4, 0.1, 4.4, 1, 0.025}, {3, 3, 6, 0.1, 6.6, 1, 0.02}};
  const Fit fit = fit_through_origin(points);
  EXPECT_DOUBLE_EQ(fit.slope, 2);
  EXPECT_DOUBLE_EQ(fit.slope_error, 0.1 / std::sqrt(14.0));
  EXPECT_DOUBLE_EQ(fit.expected_slope, 2.2);
  EXPECT_EQ(fit.points, 3);
  // slope - expected = sum w x (P1 - E) / sum w x^2, each P1 - E with error
  // paired_error x E: 0.11, 0.11, 0.132; equal weights cancel.
  EXPECT_NEAR(fit.difference_error, std::sqrt(0.11 * 0.11 + 0.22 * 0.22 + 0.396 * 0.396) / 14,
              1e-15);
}

TEST(Sweep, PointParticlesGiveSlopeOneLessTheFirstStep) {
  const SweepRange range = parse_sweep("speed=2:10:5");
  const RunParameters run{.blocks = 10, .steps_per_block = 500};
  std::vector<RunRequest> list;
  for (double value : sweep_values(range))
    for (const RunRequest& r :
         requests(1, 4, with_value({.radius = 0}, *range.parameter, value), run))
      list.push_back(r);
  const auto records = run_all(list, 8);
  std::vector<SweepPoint> points;
  for (std::size_t p = 0; p < 5; ++p)
    points.push_back(
        sweep_point(list[p * 4].gas.speed, {records.begin() + static_cast<long>(p) * 4,
                                            records.begin() + static_cast<long>(p + 1) * 4}));
  const Fit fit = fit_through_origin(points);
  // With R = 0 kinetic theory's slope is exactly 1 - 1/T: the first wall pass
  // sees the particles before they have moved.
  EXPECT_NEAR(fit.expected_slope, 1 - 1.0 / 5000, 1e-12);
  EXPECT_NEAR(fit.slope, fit.expected_slope, 6 * fit.slope_error);
  EXPECT_NEAR(fit.slope, 1, 2.0 / 5000);
}

TEST(Sweep, EveryRunHasItsOwnSeed) {
  // 5 points of 4 runs from seed 4294967290: 20 distinct seeds, wrapping at 2^32.
  std::set<std::uint32_t> seeds;
  for (long p = 0; p < 5; ++p)
    for (long r = 0; r < 4; ++r) seeds.insert(sweep_seed(4294967290u, p, 4, r));
  EXPECT_EQ(seeds.size(), 20u);
  EXPECT_EQ(sweep_seed(10, 2, 3, 1), 10u + 2 * 3 + 1);
  EXPECT_EQ(sweep_seed(4294967295u, 0, 4, 1), 0u);
}

TEST(Sweep, ChiSquareOfPerfectPointsAndItsPValue) {
  // Pulls of 1, 1, 1 over three points: chi-square 3, p = Q(1.5, 1.5) = 0.3916.
  std::vector<SweepPoint> points;
  for (double v : {1.0, 2.0, 3.0}) points.push_back({v, 1, 1, 0, 1, 1 + 0.01, 0.01});
  const LawTest test = test_law(points);
  EXPECT_NEAR(test.chi_square, 3, 1e-9);
  EXPECT_NEAR(test.p_value, 0.391625, 1e-6);
  points[1].paired_error = 0;
  EXPECT_TRUE(std::isnan(test_law(points).p_value));
}

TEST(Sweep, RadiusSweepReportsNoSlope) {
  const Outcome radius = run_idealgas(
      {"--sweep", "radius=0:2:3", "--runs", "2", "--seed", "1", "--blocks", "2", "--steps", "100"});
  ASSERT_EQ(radius.exit_status, 0) << radius.err;
  // The CSV is on standard output, so the sweep's report text is on standard error.
  EXPECT_EQ(radius.err.find("slope"), std::string::npos) << radius.err;
  EXPECT_NE(radius.err.find("# chi-square of measured/expected = 1 over 3 points"),
            std::string::npos)
      << radius.err;
  const Outcome speed = run_idealgas(
      {"--sweep", "speed=2:6:3", "--runs", "2", "--seed", "1", "--blocks", "2", "--steps", "100"});
  ASSERT_EQ(speed.exit_status, 0) << speed.err;
  EXPECT_NE(speed.err.find("slope"), std::string::npos) << speed.err;
}

// Where kinetic theory does not describe the runs (heat-bath walls), an
// ensemble and a sweep show no expectation from it, as a single run does not.
TEST(Ensemble, ShowsNoKineticExpectationWhereTheTheoryDoesNotApply) {
  const std::vector<std::string> baths{"--wall-temperature", "all=0.5", "--seed", "1",
                                       "--blocks", "2", "--steps", "100"};
  std::vector<std::string> ensemble = baths;
  ensemble.insert(ensemble.end(), {"--runs", "2"});
  const Outcome runs = run_idealgas(ensemble);
  ASSERT_EQ(runs.exit_status, 0) << runs.err;
  EXPECT_NE(runs.out.find("  expected P1/P2      undefined  (kinetic theory does not describe "
                          "these runs)\n  measured/expected   undefined\n"),
            std::string::npos)
      << runs.out;
  std::vector<std::string> sweep = baths;
  sweep.insert(sweep.end(), {"--sweep", "speed=2:6:2", "--runs", "2"});
  const Outcome points = run_idealgas(sweep);
  ASSERT_EQ(points.exit_status, 0) << points.err;
  const std::string table = without_provenance(points.out);
  // The kinetic columns (expected P1, measured/expected, its error) are empty.
  EXPECT_NE(table.find(",,,\n6,"), std::string::npos) << table;
  EXPECT_EQ(table.size() - table.rfind(",,,\n"), 4u) << table;
}

// Runs with collisions at bulk packing 0.344, each run's bulk Z - EOS
// `residue` +- 1e-5 (a precise run), the walls' and walls - bulk 0 +- 1e-3.
std::vector<RunRecord> hard_sphere_records(int runs, double residue) {
  GasParameters gas;
  gas.collisions = true, gas.radius = 0.5;
  std::vector<RunRecord> records;
  for (int i = 0; i < runs; ++i) {
    const double noise = i % 2 ? 1e-5 : -1e-5;
    BulkFigures bulk{density_at_packing(0.344, 1), 5, 0, 1e-3, 20, 5, residue + noise, 1e-5, 20, 0,
                     1e-3};
    records.push_back({{static_cast<std::uint32_t>(i + 1), gas, {}}, {}, 0, {}, 0, bulk});
  }
  return records;
}

// An ensemble's bulk line carries the systematic floor in quadrature, so that
// a residue within reach of the floor agrees however precise the runs are; a
// residue far beyond it does not; one run keeps its own blocks' error.
TEST(Ensemble, HardSpheresPooledCarryTheSystematicFloor) {
  const double floor = bulk_z_floor(hard_sphere_z(0.344));
  struct Case {
    int runs;
    double residue_over_floor;
    Verdict verdict;
  };
  for (const Case c : {Case{100, 2, Verdict::agrees}, Case{100, -2, Verdict::agrees},
                       Case{100, 4, Verdict::disagrees}, Case{1, 2, Verdict::disagrees}}) {
    const auto records = hard_sphere_records(c.runs, c.residue_over_floor * floor);
    const HardSphereEnsemble h = hard_sphere_ensemble(records);
    EXPECT_EQ(h.judgement.verdict, c.verdict) << c.runs << " runs, " << c.residue_over_floor;
    const PooledZ& p = h.virial_pooled;
    EXPECT_NEAR(p.floor, c.runs > 1 ? floor : 0, 1e-12);
    EXPECT_NEAR(p.error, std::hypot(p.statistical_error, p.floor), 1e-15);
  }
  const std::string text = hard_sphere_ensemble_text(hard_sphere_records(4, 0), 1);
  EXPECT_NE(text.find("and adds a systematic floor, +- " + three_digits(floor) + ", in quadrature"),
            std::string::npos)
      << text;
}

TEST(Sweep, RangesAndTheirValues) {
  const SweepRange particles = parse_sweep("particles=10:20:4");
  EXPECT_EQ(particles.parameter, &parameter("particles"));
  EXPECT_EQ(sweep_values(particles), (std::vector<double>{10, 13, 17, 20}));
  EXPECT_EQ(sweep_values(parse_sweep("box-z=50:100:3")), (std::vector<double>{50, 75, 100}));
  EXPECT_EQ(sweep_values(parse_sweep("radius=0.5:0.5:1")), (std::vector<double>{0.5}));
  for (const char* bad : {"speed", "speed=1:2", "bogus=1:2:3", "speed=1:x:3", "speed=1:2:0",
                          "speed=1:2:3:4", "=1:2:3", "speed=nan:2:3", "speed=1:2:-1"})
    EXPECT_THROW(parse_sweep(bad), std::invalid_argument) << bad;
}

using ShardTest = ScratchDirectoryTest;

TEST_F(ShardTest, CombiningShardsEqualsTheWholeEnsemble) {
  const std::vector<std::string> shape{"--blocks", "4", "--steps", "250"};
  auto with = [&shape](std::vector<std::string> args) {
    args.insert(args.end(), shape.begin(), shape.end());
    return args;
  };
  const Outcome whole = run_idealgas(with({"--runs", "6", "--seed", "10", "--threads", "4"}));
  const Outcome serial = run_idealgas(with({"--runs", "6", "--seed", "10", "--threads", "1"}));
  const Outcome first =
      run_idealgas(with({"--runs", "2", "--seed", "10", "--jsonl", file("a.jsonl")}));
  const Outcome second =
      run_idealgas(with({"--runs", "4", "--seed", "12", "--jsonl", file("b.jsonl")}));
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(serial.out, whole.out);
  EXPECT_EQ(count_lines(whole.out), 6 + 8);  // final lines, then the ensemble block

  const Outcome combined = run_idealgas({"--combine", file("b.jsonl"), file("a.jsonl")});
  ASSERT_EQ(combined.exit_status, 0) << combined.err;
  EXPECT_EQ(combined.out, whole.out);

  // The same records twice would count runs twice.
  const Outcome doubled = run_idealgas({"--combine", file("a.jsonl"), file("a.jsonl")});
  EXPECT_EQ(doubled.exit_status, 1);
  EXPECT_NE(doubled.err.find("seed 10 appears twice"), std::string::npos) << doubled.err;
}

// A charge other than the default is in the records (and only then, so that
// records of the default runs are what they were) and read back from them.
TEST_F(ShardTest, RecordsCarryAChargeThatIsNotTheDefault) {
  const std::vector<std::string> shape{"--blocks", "2", "--steps", "100", "--charge", "0"};
  auto with = [&shape](std::vector<std::string> args) {
    args.insert(args.end(), shape.begin(), shape.end());
    return args;
  };
  const Outcome whole = run_idealgas(with({"--runs", "4", "--seed", "20"}));
  ASSERT_EQ(run_idealgas(with({"--runs", "2", "--seed", "20", "--jsonl", file("a.jsonl")}))
                .exit_status,
            0);
  ASSERT_EQ(run_idealgas(with({"--runs", "2", "--seed", "22", "--jsonl", file("b.jsonl")}))
                .exit_status,
            0);
  ASSERT_EQ(run_idealgas({"--runs", "2", "--seed", "24", "--blocks", "2", "--steps", "100",
                          "--jsonl", file("charged.jsonl")})
                .exit_status,
            0);
  std::ifstream uncharged(file("a.jsonl")), charged(file("charged.jsonl"));
  std::string line;
  std::getline(uncharged, line);
  EXPECT_NE(line.find("\"charge\":0.0"), std::string::npos) << line;
  std::getline(charged, line);
  EXPECT_EQ(line.find("charge"), std::string::npos) << line;
  const Outcome combined = run_idealgas({"--combine", file("b.jsonl"), file("a.jsonl")});
  ASSERT_EQ(combined.exit_status, 0) << combined.err;
  EXPECT_EQ(combined.out, whole.out);
}

TEST_F(ShardTest, CombiningSweepShardsEqualsTheWholeSweep) {
  const std::vector<std::string> shape{"--blocks", "2", "--steps", "250",
                                       "--runs",   "3", "--seed",  "5"};
  auto with = [&shape](std::vector<std::string> args) {
    args.insert(args.end(), shape.begin(), shape.end());
    return args;
  };
  const Outcome whole = run_idealgas(with({"--sweep", "speed=2:6:3"}));
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  std::vector<std::string> shards;
  // Point p of the sweep runs seeds 5 + 3 p ... 5 + 3 p + 2 (sweep_seed).
  const struct {
    const char* speed;
    long point;
  } shard_points[] = {{"6", 2}, {"2", 0}, {"4", 1}};
  for (const auto& shard : shard_points) {
    shards.push_back(file(shard.speed));
    const std::string seed = std::to_string(sweep_seed(5, shard.point, 3, 0));
    const Outcome run = run_idealgas({"--blocks", "2", "--steps", "250", "--runs", "3", "--seed",
                                      seed, "--speed", shard.speed, "--jsonl", shards.back()});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }
  std::vector<std::string> combine{"--combine"};
  combine.insert(combine.end(), shards.begin(), shards.end());
  const Outcome combined = run_idealgas(combine);
  ASSERT_EQ(combined.exit_status, 0) << combined.err;
  EXPECT_EQ(combined.out, whole.out);
  EXPECT_EQ(without_provenance(whole.out).rfind("speed,gas_law_pressure,", 0), 0u) << whole.out;
  // What made it, on its first line: the swept values, the runs a point, the first run's
  // parameters.
  EXPECT_EQ(whole.out.rfind("# idealgas ", 0), 0u);
  EXPECT_NE(whole.out.find(", sweep {\"parameter\":\"speed\",\"values\":[2.0,4.0,6.0],"
                           "\"runs_per_point\":3}, parameters {\"particles\":100,"
                           "\"blocks\":2,\"steps_per_block\":250,\"box\":[10.0,10.0,100.0],"
                           "\"radius\":0.39,\"speed\":2.0,\"seed\":5}\n"),
            std::string::npos)
      << whole.out;
}

// An array job's tasks: each point run alone records what the whole sweep
// records for it, with values that no six-digit text would reproduce.
TEST_F(ShardTest, EachPointAloneRecordsWhatTheWholeSweepRecords) {
  const std::vector<std::string> sweep{"--sweep", "speed=1:10:20", "--runs", "2",       "--seed",
                                       "7",       "--blocks",      "2",      "--steps", "100"};
  auto with = [&sweep](std::vector<std::string> args) {
    args.insert(args.begin(), sweep.begin(), sweep.end());
    return args;
  };
  const Outcome whole = run_idealgas(with({"--jsonl", file("whole.jsonl")}));
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  std::string points;
  std::vector<std::string> combine{"--combine"};
  for (int point = 19; point >= 0; --point) {
    SCOPED_TRACE(testing::Message() << "point " << point);
    combine.push_back(file("point-" + std::to_string(point) + ".jsonl"));
    const Outcome one = run_idealgas(
        with({"--point", std::to_string(point), "--jsonl", combine.back(), "--threads", "1"}));
    ASSERT_EQ(one.exit_status, 0) << one.err;
    EXPECT_NE(one.out.find("ensemble of 2 runs"), std::string::npos) << one.out;
    points.insert(0, slurp(combine.back()));
  }
  EXPECT_EQ(points, slurp(file("whole.jsonl")));
  const Outcome combined = run_idealgas(combine);
  ASSERT_EQ(combined.exit_status, 0) << combined.err;
  EXPECT_EQ(combined.out, whole.out);
}

// Records say which sweep (and point) they belong to, and their physics:
// --combine merges one whole sweep, or refuses in one line, naming what is
// missing or mixed. The points of a descending sweep keep its order.
TEST_F(ShardTest, CombineMergesOneWholeSweepOrSaysWhatIsWrong) {
  const std::vector<std::string> shape{"--blocks", "2", "--steps", "50", "--runs", "2"};
  auto run = [&](std::vector<std::string> args, const std::string& jsonl) {
    args.insert(args.end(), shape.begin(), shape.end());
    args.insert(args.end(), {"--jsonl", file(jsonl)});
    const Outcome made = run_idealgas(args);
    ASSERT_EQ(made.exit_status, 0) << made.err;
  };
  for (const char* point : {"0", "1", "2"})
    run({"--sweep", "speed=6:2:3", "--seed", "5", "--point", point}, std::string("p") + point);
  run({"--sweep", "speed=6:2:3", "--seed", "9", "--point", "1"}, "other-seed");
  run({"--seed", "5"}, "ensemble");
  run({"--seed", "5", "--collisions"}, "collisions");
  std::vector<std::string> whole_args{"--sweep", "speed=6:2:3", "--seed", "5", "--csv",
                                      file("whole.csv")};
  whole_args.insert(whole_args.end(), shape.begin(), shape.end());
  const Outcome whole = run_idealgas(whole_args);
  ASSERT_EQ(whole.exit_status, 0) << whole.err;

  const struct {
    std::vector<std::string> files, options;
    int status;
    const char* message;  // in the one line on standard error
  } cases[] = {
      {{"p2", "p0", "p1"}, {}, 0, ""},
      {{"p0", "p2"}, {}, 1,
       "the sweep speed=6:2:3, 2 runs a point from seed 5 lacks point 1 of 3: run what is "
       "missing with --point I"},
      {{"p0", "p2"}, {"--allow-missing-points"}, 0,
       "note: combining the sweep speed=6:2:3, 2 runs a point from seed 5 without point 1 of 3"},
      {{"p0", "other-seed", "p2"}, {}, 1,
       "belongs to the sweep speed=6:2:3, 2 runs a point from seed 5, "},
      {{"p0", "p1", "p2", "ensemble"}, {}, 1, "ensemble:1 to no sweep: combine each apart"},
      {{"ensemble", "collisions"}, {}, 1, "are runs of different physics"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"--combine"};
    for (const std::string& name : c.files) args.push_back(file(name));
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(testing::Message() << c.message);
    const Outcome combined = run_idealgas(args);
    EXPECT_EQ(combined.exit_status, c.status) << combined.err;
    EXPECT_NE(combined.err.find(c.message), std::string::npos) << combined.err;
    if (c.status == 0) {  // the CSV on standard output: a row per point
      EXPECT_EQ(count_lines(without_provenance(combined.out)), static_cast<int>(c.files.size()) + 1)
          << combined.out;
    } else {
      EXPECT_EQ(count_lines(combined.err), 1) << combined.err;
      EXPECT_EQ(combined.out, "");
    }
  }
  // Whole, and read from standard input in any order: the sweep's own table.
  const Outcome piped = run_shell("cat p1 p2 p0 | \"$IDEALGAS\" --combine - --csv piped.csv", dir_.string());
  ASSERT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(slurp(file("piped.csv")), slurp(file("whole.csv")));
  EXPECT_EQ(piped.out, whole.out);
  EXPECT_EQ(piped.err, whole.err);
}

TEST_F(ShardTest, BadRecordsNameTheFileAndLine) {
  std::ofstream(file("bad.jsonl")) << "\n{\"seed\": 1}\n";
  const Outcome run = run_idealgas({"--combine", file("bad.jsonl")});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(count_lines(run.err), 1) << run.err;
  EXPECT_NE(run.err.find("bad.jsonl:2: parameters: missing"), std::string::npos) << run.err;
}

// Files that are not run records, and above all the --json file that sits
// beside them, are refused in one line naming the file and what --combine
// reads, never in the JSON parser's words nor echoing the file's bytes.
TEST_F(ShardTest, FilesThatAreNotRecordsAreNamedWithWhatCombineReads) {
  const Outcome made = run_idealgas({"--seed", "3", "--blocks", "2", "--steps", "20", "--json",
                                     file("run.json"), "--jsonl", file("good.jsonl"), "--quiet"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const std::string good = slurp(file("good.jsonl"));
  const std::string reads = "--combine reads the run records --jsonl writes, one JSON object a line";
  const struct {
    std::string name, contents, message;
  } cases[] = {
      {"document.json", slurp(file("run.json")),
       "document.json:1: starts a JSON document spread over many lines, as --json writes: " + reads},
      {"empty.jsonl", "", "empty.jsonl holds no run records (it is empty): " + reads},
      {"blank.jsonl", "\n \r\n", "blank.jsonl holds no run records: " + reads},
      {"binary.jsonl", std::string("\x7f" "ELF\x02\x01\x01\0\0\xff\xfe", 11) + "\n",
       "binary.jsonl:1: is not text: " + reads},
      {"cut.jsonl", good + good.substr(0, good.size() / 2),
       "cut.jsonl:2: the file ends inside this record: it was cut short"},
      {"split.jsonl", good.substr(0, good.size() / 2) + "\n" + good.substr(good.size() / 2),
       "split.jsonl:1: ends inside its record: " + reads},
      {"words.jsonl", "seed,P1\n", "words.jsonl:1: is not JSON: " + reads},
      {"array.jsonl", "[" + good.substr(0, good.size() - 1) + "]\n",
       "array.jsonl:1: a JSON array, not a record: " + reads},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file(c.name), std::ios::binary) << c.contents;
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{file(c.name)}, {file("good.jsonl"), file(c.name)}}) {
      std::vector<std::string> args{"--combine"};
      args.insert(args.end(), files.begin(), files.end());
      const Outcome combined = run_idealgas(args);
      EXPECT_EQ(combined.exit_status, 1);
      EXPECT_EQ(combined.out, "");
      EXPECT_EQ(combined.err, "idealgas: " + file(c.message) + "\n");
    }
  }
}

}  // namespace
}  // namespace idealgas
