// Two kinds through the program: Dalton per kind without collisions,
// equipartition with them, and the refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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

TEST(SpeciesProgram, RefusesMoreOfTheSecondKindThanParticles) {
  const auto run = run_idealgas({"--particles", "10", "--second-kind", "11"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_NE(run.err.find("--second-kind: 11 particles of the second kind is more than the 10"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace idealgas
