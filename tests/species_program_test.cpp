// Two kinds through the program: Dalton per kind without collisions,
// equipartition with them, Maxwell-Boltzmann per kind, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace idealgas {
namespace {

using testing_support::run_idealgas;

nlohmann::json checks_of(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  for (const char* more : {"--json", "-"}) all.push_back(more);
  const auto run = run_idealgas(all);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  nlohmann::json by_key = nlohmann::json::object();
  const nlohmann::json parsed = nlohmann::json::parse(run.out);
  for (const auto& c : parsed["physics"]["checks"])
    by_key[c["check"].get<std::string>()] = c;
  return by_key;
}

TEST(SpeciesProgram, DaltonPerKindWithoutCollisions) {
  const auto checks = checks_of({"--seed", "5", "--second-kind", "40", "--second-mass", "0.04"});
  for (const char* key : {"dalton_first_kind", "dalton_second_kind"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(checks[key]["verdict"], "agrees") << checks[key].dump();
  }
  // The heavier kind, drawn at the same speeds, pushes about four times as
  // hard a particle (the draws' spread is some 8% on each kind's mean v^2).
  const double light = checks["dalton_first_kind"]["measured"],
               heavy = checks["dalton_second_kind"]["measured"];
  EXPECT_NEAR(heavy / 40 / (light / 60), 4, 1.2);
  EXPECT_FALSE(checks.contains("equipartition"));
}

TEST(SpeciesProgram, EquipartitionWithCollisions) {
  const auto checks = checks_of(
      {"--seed", "2", "--second-kind", "50", "--second-mass", "0.04", "--collisions"});
  EXPECT_EQ(checks["equipartition"]["verdict"], "agrees") << checks["equipartition"].dump();
  EXPECT_NEAR(checks["equipartition"]["measured"].get<double>(), 1, 0.03);
  EXPECT_EQ(checks["energy_balance"]["verdict"], "agrees");
}

// Each kind's speeds against its own Maxwell-Boltzmann: judged where the
// gas is Maxwellian (collisions, or every wall one heat bath, after the
// first block), not judged elsewhere, with the reason.
TEST(SpeciesProgram, MaxwellBoltzmannPerKindWhereTheGasIsMaxwellian) {
  const std::vector<std::string> kinds{"--seed", "2", "--second-kind", "50", "--second-mass",
                                       "0.04"};
  const struct {
    const char* name;
    std::vector<std::string> more;
    const char* verdict;
    const char* reason;
  } cases[] = {
      {"collisions", {"--collisions"}, "agrees", ""},
      {"heat-bath walls", {"--wall-temperature", "all=0.33"}, "agrees", ""},
      {"specular walls, no collisions", {}, "not applicable", "each particle keeps its speeds"},
      {"one block", {"--collisions", "--blocks", "1", "--steps", "3000"}, "not applicable",
       "one block"},
      {"one heat-bath wall", {"--wall-temperature", "x-low=0.5"}, "not applicable",
       "all one heat bath"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kinds;
    args.insert(args.end(), c.more.begin(), c.more.end());
    const auto checks = checks_of(args);
    for (const char* key : {"maxwell_boltzmann_first_kind", "maxwell_boltzmann_second_kind"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(checks[key]["verdict"], c.verdict) << checks[key].dump();
      EXPECT_NE(checks[key]["reason"].get<std::string>().find(c.reason), std::string::npos);
    }
  }
}

// The --speeds CSV of two kinds: each kind's own bins, its fractions and
// Maxwell-Boltzmann's each adding up to nearly 1 (beyond 5 thermal speeds
// lies some 1e-5).
TEST(SpeciesProgram, SpeedsOfEachKind) {
  const auto run = run_idealgas({"--seed", "2", "--second-kind", "50", "--second-mass", "0.04",
                                 "--collisions", "--blocks", "3", "--steps", "400", "--speeds",
                                 "-", "--quiet"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::getline(lines, line);  // what made it
  std::getline(lines, line);
  EXPECT_EQ(line, "kind,speed_from,speed_to,fraction,start_fraction,maxwell_boltzmann");
  std::map<int, std::array<double, 4>> sums;  // rows, fraction, start, Maxwell-Boltzmann
  std::map<int, double> widths;
  while (std::getline(lines, line)) {
    int kind = 0;
    double from = 0, to = 0, fraction = 0, start = 0, expected = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%lf,%lf,%lf,%lf", &kind, &from, &to, &fraction,
                          &start, &expected),
              6)
        << line;
    auto& sum = sums[kind];
    sum[0] += 1, sum[1] += fraction, sum[2] += start, sum[3] += expected;
    widths[kind] = to - from;
  }
  ASSERT_EQ(sums.size(), 2u);
  for (int kind : {1, 2}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(sums[kind][0], 50);
    EXPECT_NEAR(sums[kind][1], 1, 0.01);
    EXPECT_NEAR(sums[kind][3], 1, 1e-4);
  }
  // The heavier kind's thermal speed is half the lighter's (mass 4 times).
  EXPECT_NEAR(widths[2] / widths[1], 0.5, 1e-12);
}

TEST(SpeciesProgram, RefusesMoreOfTheSecondKindThanParticles) {
  const auto run = run_idealgas({"--particles", "10", "--second-kind", "11"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("--second-kind: 11 particles of the second kind is more than the 10"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace idealgas
