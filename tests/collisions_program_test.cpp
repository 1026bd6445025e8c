// idealgas --collisions as a user runs it: the refusals, the summary, the
// JSON, the speed histogram, the run records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using namespace testing_support;

TEST(Collisions, RefusalsAreOneLineAndUsageErrors) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      // 26,010 face-centred sites fit in the standard box at R = 0.39.
      {{"--collisions", "--particles", "30000"}, "30000 spheres of radius 0.39 do not fit"},
      {{"--collisions", "--box", "4", "4", "4", "--radius", "0.5", "--particles", "64"},
       "at most 63 do"},
      {{"--collisions", "--sweep", "radius=0.3:3:4"},
       "--sweep: 'radius=0.3:3:4' at radius=2.1: 100 spheres"},
      // Beyond the fluid's freezing packing (0.494 of the box), where a step's
      // collisions grow without bound as the spheres jam.
      {{"--collisions", "--particles", "19882"},
       "--collisions: 19882 spheres of radius 0.39 fill 0.494 of the box, beyond the hard-sphere "
       "fluid's freezing at packing 0.494, where the spheres crystallise or jam"},
      {{"--collisions", "--particles", "26010"}, "fill 0.646 of the box"},
      {{"--collisions", "--sweep", "particles=100:26010:2"},
       "at particles=26010: 26010 spheres of radius 0.39 fill 0.646 of the box"},
      // More collisions a step (Enskog's rate) than the events' budget.
      {{"--collisions", "--particles", "15000", "--speed", "2000"},
       "--collisions: at speed 2000 each sphere collides about 24627.4 times a step (Enskog, at "
       "packing 0.373), and every collision is an event: at most 10000"},
      {{"--collisions", "--speed", "1e100"}, "at speed 1e+100 a sphere crosses the box up to"},
      {{"--collisions", "--sweep", "speed=10:1e6:3"},
       "--sweep: 'speed=10:1e6:3' at speed=500005: at speed 500005 a sphere"},
      {{"--collisions", "--runs", "2", "--speeds", "s.csv"}, "--speeds: describes a single run"},
      {{"--collisions", "--speeds", "-", "--json", "-"},
       "--json, --speeds: only one of them can write to standard output"},
      {{"--profile", "p.csv"}, "--profile: the density profile of hard spheres needs --collisions"},
      {{"--collisions", "--runs", "2", "--profile", "p.csv"}, "--profile: describes a single run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const Outcome run = run_idealgas(c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(count_lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// Gases where a figure of the summary cannot be formed: a single block (no
// error), kicks and speeds so small that nothing moves, a box with no room for
// a bulk. The summary says "undefined", as the rest of the program does.
TEST(Collisions, SummaryFiguresThatCannotBeFormedAreUndefined) {
  const std::vector<std::string> cases[] = {
      {"--box", "1e-6", "1e-6", "1e-6", "--radius", "1e-8", "--speed", "1e-300"},
      {"--box", "2", "2", "2", "--radius", "0.9", "--particles", "1"},
      {"--radius", "0", "--particles", "1"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> run_args{"--collisions", "--seed", "1", "--summary", "--steps",
                                      "2", "--blocks", "1"};
    run_args.insert(run_args.end(), args.begin(), args.end());
    SCOPED_TRACE(args[1]);
    const Outcome run = run_idealgas(run_args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("undefined"), std::string::npos) << run.out;
  }
}

using CollisionsOutputs = ScratchDirectoryTest;

TEST_F(CollisionsOutputs, SummaryJsonAndSpeedsOfARun) {
  const Outcome run = run_idealgas({"--collisions", "--seed", "1", "--steps", "200", "--summary",
                                    "--json", file("run.json"), "--speeds", file("speeds.csv"),
                                    "--profile", file("profile.csv")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("expected P1, ideal"), std::string::npos);
  EXPECT_NE(run.out.find("expected P1, hard"), std::string::npos);
  EXPECT_NE(run.out.find("agrees with the hard-sphere equation of state (Kolafa-Labik-Malijevsky"),
            std::string::npos)
      << run.out;
  for (const char* never : {"undefined", "nan", "inf"})
    EXPECT_EQ(run.out.find(never), std::string::npos) << never << " in\n" << run.out;

  const auto j = nlohmann::json::parse(read(file("run.json")));
  EXPECT_EQ(j["parameters"]["collisions"], true);
  const auto& hs = j["hard_spheres"];
  // One expectation: the JSON's summary is the text's, the hard spheres' at
  // the bulk density measured in the middle, and its verdict the text's.
  EXPECT_EQ(hs["equation_of_state"], "Kolafa-Labik-Malijevsky");
  EXPECT_LT(hs["equation_of_state_z_closed_box"].get<double>(),
            hs["equation_of_state_z"].get<double>());
  EXPECT_DOUBLE_EQ(j["summary"]["expected_ratio"].get<double>(),
                   hs["expected_ratio_hard_spheres"].get<double>());
  const std::string expected_p1 =
      run.out.substr(run.out.find("expected P1, hard   ") + 20, 10);
  EXPECT_NEAR(j["summary"]["expected_P1"].get<double>() / std::stod(expected_p1), 1, 1e-5);
  EXPECT_EQ(j["summary"]["verdict"], "agrees");
  // The bulk's Z - EOS judges; the walls' and walls - bulk stand beside it.
  EXPECT_DOUBLE_EQ(
      j["summary"]["standard_errors_apart"].get<double>(),
      hs["z_bulk_minus_equation_of_state"]["standard_errors_from_zero"].get<double>());
  EXPECT_TRUE(hs["z_minus_equation_of_state"].contains("standard_errors_from_zero"));
  EXPECT_TRUE(hs["walls_minus_bulk"].contains("standard_errors_from_zero"));
  EXPECT_NE(hs["judged_by"].get<std::string>().find("z_bulk_minus_equation_of_state"),
            std::string::npos);
  const auto& profile = hs["density_profile"]["density"];
  std::istringstream profile_csv(read(file("profile.csv")));
  std::string line;
  int profile_rows = -1;  // the header
  while (std::getline(profile_csv, line)) profile_rows += line.rfind('#', 0) != 0;
  EXPECT_EQ(profile_rows, static_cast<int>(profile.size()));
  EXPECT_NEAR(hs["collision_rate_middle"]["mean"].get<double>() / hs["enskog_rate"].get<double>(),
              1, 0.05);
  EXPECT_LT(hs["speeds"]["ks_distance_last_block"].get<double>(), 0.03);
  EXPECT_GT(hs["speeds"]["ks_distance_start"].get<double>(), 0.1);

  // One row per bin, and each histogram's fractions add up to (nearly) 1.
  const std::string speeds = read(file("speeds.csv"));
  EXPECT_EQ(speeds.rfind("# idealgas ", 0), 0u);  // what made it, first
  EXPECT_NE(speeds.find("\"seed\":1,\"collisions\":true}\n"), std::string::npos);
  std::istringstream csv(without_provenance(speeds));
  std::string row;
  std::getline(csv, row);
  EXPECT_EQ(row, "speed_from,speed_to,last_block_fraction,start_fraction,maxwell_boltzmann");
  double sums[3] = {0, 0, 0};
  int rows = 0;
  while (std::getline(csv, row)) {
    std::istringstream fields(row);
    std::string field;
    for (int column = 0; std::getline(fields, field, ','); ++column)
      if (column >= 2) sums[column - 2] += std::stod(field);
    ++rows;
  }
  EXPECT_EQ(rows, 50);
  for (double sum : sums) EXPECT_NEAR(sum, 1, 1e-3);
}

TEST(Collisions, SpeedsOnStandardOutputSendTheReportToStandardError) {
  const Outcome run =
      run_idealgas({"--collisions", "--seed", "1", "--steps", "20", "--speeds", "-"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(without_provenance(run.out).rfind("speed_from,", 0), 0u);
  EXPECT_EQ(count_lines(run.err), 11);
}

// An ensemble with collisions pools Z - EOS over its runs and judges it; its
// lines say what they are, and nothing is undefined.
TEST(Collisions, EnsembleJudgesZAgainstTheEquationOfState) {
  const Outcome run =
      run_idealgas({"--collisions", "--seed", "1", "--runs", "4", "--steps", "200"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  for (const char* line : {"  Z in the bulk       ", "  Z - EOS, walls      ", "  Z - EOS, bulk       ",
                           "  walls - bulk        "})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  EXPECT_NE(run.out.find("  verdict             agrees: Z - EOS in the bulk (it judges) is "),
            std::string::npos)
      << run.out;
  for (const char* never : {"undefined", "nan", "kinetic theory"})
    EXPECT_EQ(run.out.find(never), std::string::npos) << never << " in\n" << run.out;
  // The EOS it shows beside the walls' Z is the one the runs are judged
  // against too.
  EXPECT_NE(run.out.find(" for 100 spheres in a closed box, as judged); Carnahan-Starling"),
            std::string::npos)
      << run.out;
}

// Where the box has no middle, P1 is judged against the expectation at the
// first-order bulk density only in a dilute gas; the expectation is an
// estimate beside the verdict where there is a middle. An 8^3 box: 10 spheres
// (mean packing 0.015) judged, 196 (0.30) not applicable.
TEST(Collisions, WithoutAMiddleP1IsJudgedOnlyInADiluteGas) {
  for (const auto& [spheres, judged] : {std::pair{"10", true}, {"196", false}}) {
    const Outcome run =
        run_idealgas({"--collisions", "--seed", "2", "--particles", spheres, "--box", "8", "8",
                      "8", "--radius", "0.5", "--speed", "1", "--steps", "100", "--summary"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.out.find("of the first-order wall excess, walls' edges by scaled-particle "
                           "theory): P1 is "),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Not applicable: the box has no middle") == std::string::npos, judged)
        << run.out;
  }
  const Outcome middle = run_idealgas({"--collisions", "--seed", "1", "--steps", "100", "--summary"});
  EXPECT_NE(middle.out.find("walls' edges by scaled-particle theory; an estimate, not judged, "
                            "within about 0.4% up to packing fraction 0.355): P1 is "),
            std::string::npos)
      << middle.out;
}

TEST_F(CollisionsOutputs, RecordsKeepCollisionsApartFromThePassThroughGas) {
  for (const char* name : {"with", "without"}) {
    std::vector<std::string> args = {
        "--seed",  "1",  "--runs",  "2",
        "--steps", "50", "--jsonl", file(std::string(name) + ".jsonl")};
    if (std::string(name) == "with") args.push_back("--collisions");
    const Outcome run = run_idealgas(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }
  std::istringstream with(read(file("with.jsonl"))), without(read(file("without.jsonl")));
  std::string line;
  std::getline(with, line);
  const auto record = nlohmann::json::parse(line);
  EXPECT_EQ(record["parameters"]["collisions"], true);
  EXPECT_TRUE(record.contains("bulk"));
  std::getline(without, line);
  EXPECT_FALSE(nlohmann::json::parse(line)["parameters"].contains("collisions"));
  EXPECT_EQ(line.find("bulk"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(line)["physics"], nlohmann::json::parse(R"({"collisions":false})"));
  EXPECT_EQ(record["physics"], nlohmann::json::parse(R"({"collisions":true})"));
  // Same parameters, same seeds, but not the same gas: neither one ensemble
  // nor a sweep of two points, in either order.
  for (const auto& [a, b] : {std::pair{"with.jsonl", "without.jsonl"}, {"without.jsonl", "with.jsonl"}}) {
    const Outcome combined = run_idealgas({"--combine", file(a), file(b)});
    EXPECT_EQ(combined.exit_status, 1);
    EXPECT_EQ(count_lines(combined.err), 1) << combined.err;
    EXPECT_NE(combined.err.find("are runs of different physics"), std::string::npos) << combined.err;
  }
}

// A sweep with collisions: the table gains each point's packing fraction, Z
// and Carnahan-Starling's Z; Z from the runs' own middles is near the
// equation of state (a short run: 10% here), and --combine of the runs'
// records rebuilds the same table.
TEST_F(CollisionsOutputs, SweepTableCarriesZAndCombineRebuildsIt) {
  const std::vector<std::string> sweep = {"--collisions",
                                          "--seed",
                                          "1",
                                          "--box",
                                          "12",
                                          "12",
                                          "12",
                                          "--radius",
                                          "0.5",
                                          "--speed",
                                          "2",
                                          "--sweep",
                                          "particles=200:600:2",
                                          "--runs",
                                          "2",
                                          "--steps",
                                          "40",
                                          "--blocks",
                                          "5",
                                          "--csv",
                                          file("sweep.csv"),
                                          "--jsonl",
                                          file("runs.jsonl")};
  const Outcome run = run_idealgas(sweep);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::istringstream csv(without_provenance(read(file("sweep.csv"))));
  std::string header, row;
  std::getline(csv, header);
  ASSERT_NE(header.find(",packing_fraction,z,z_error,equation_of_state_z,"
                        "z_minus_equation_of_state,carnahan_starling"),
            std::string::npos)
      << header;
  // Judged as hard spheres, every point with an error, and no ideal-gas text.
  EXPECT_NE(run.out.find("# chi-square of Z against Kolafa-Labik-Malijevsky over 2 points: "),
            std::string::npos)
      << run.out;
  for (const char* never : {"undefined", "nan", "kinetic theory", "1/T"})
    EXPECT_EQ(run.out.find(never), std::string::npos) << never << " in\n" << run.out;
  std::vector<std::string> names;
  {
    std::istringstream in(header);
    for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  }
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  int rows = 0;
  while (std::getline(csv, row)) {
    std::vector<double> fields;
    std::istringstream in(row);
    for (std::string field; std::getline(in, field, ',');) fields.push_back(std::stod(field));
    ASSERT_EQ(fields.size(), names.size()) << row;
    const double z = fields[column("z")], cs = fields[column("carnahan_starling")];
    EXPECT_GT(cs, 1.05);
    EXPECT_NEAR(z / cs, 1, 0.1) << row;
    // The closed box's EOS, which Z - EOS is judged against, lies a little
    // below the open system's (a few 1e-4 of Z for these hundreds of spheres).
    const double open = fields[column("equation_of_state_z")];
    const double closed = fields[column("equation_of_state_z_closed_box")];
    EXPECT_LT(closed, open);
    EXPECT_GT(closed / open, 1 - 2e-3);
    ++rows;
  }
  EXPECT_EQ(rows, 2);
  const Outcome combined =
      run_idealgas({"--combine", file("runs.jsonl"), "--csv", file("combined.csv")});
  ASSERT_EQ(combined.exit_status, 0) << combined.err;
  EXPECT_EQ(read(file("combined.csv")), read(file("sweep.csv")));
}

}  // namespace
}  // namespace idealgas
