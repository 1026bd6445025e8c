// The piston through the program, as a user runs it: the summary's verdict,
// the JSON's figures and exact energy bookkeeping, the refusals, the picture
// and the sweep's chi-square.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/format_g.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using testing_support::run_idealgas;

using testing_support::with;

// A stroke of 1000 steps; the runs below give their own --steps.
const std::vector<std::string> piston{"--seed", "3", "--piston-speed", "0.05", "--piston-end", "50",
                                      "--blocks", "2"};
// Steps count per block: two blocks of 600 make 1200, so the 1000-step stroke is over before the
// run ends and the adiabat can be judged.
const std::vector<std::string> compression = with(piston, {"--steps", "600"});


// Returns a copy, so the result outlives a JSON document that the caller parses inside the call.
nlohmann::json check_named(const nlohmann::json& run, const std::string& key) {
  for (const auto& c : run["physics"]["checks"])
    if (c["check"] == key) return c;
  // This failure does not stop the test: the caller goes on with the null value returned below.
  ADD_FAILURE() << "no check " << key;
  return {};
}

// Two runs share the seed and options, one read as JSON and one as the summary, so the work taken
// from the first can be looked for in the text of the second.
TEST(PistonProgram, CompressionAgreesWithTheFreeAdiabatAndBalancesItsEnergy) {
  const auto run = run_idealgas(with(compression, {"--json", "-"}));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["parameters"]["piston_speed"], 0.05);
  EXPECT_EQ(j["parameters"]["piston_end"], 50);
  const auto& piston = j["physics"]["piston"];
  // The box shrinks from 100 to 50 at 0.05 a step: 50 / 0.05 = 1000. Less 2R = 0.78, the free
  // width goes from 99.22 to 49.22.
  EXPECT_EQ(piston["stroke_steps"], 1000);
  // The work the piston did is the gas's whole gain of kinetic energy.
  const double work = piston["work"], gain = piston["kinetic_z_end"].get<double>() -
                                             piston["kinetic_z_start"].get<double>();
  // The tolerance scales with the work and has to be positive, as it is when a compression puts
  // energy into the gas.
  EXPECT_NEAR(work, gain, 1e-12 * work);
  EXPECT_EQ(check_named(j, "energy_balance")["verdict"], "agrees");
  const auto adiabat = check_named(j, "free_adiabat");
  EXPECT_EQ(adiabat["verdict"], "agrees") << adiabat.dump();
  // W0 / W = 99.22 / 49.22: the z energy about four times the start's.
  EXPECT_NEAR(piston["kinetic_z_end"].get<double>() / piston["kinetic_z_start"].get<double>(),
              std::pow(99.22 / 49.22, 2), 0.05);
  EXPECT_GT(piston["path"].size(), 40u);
  // The summary says it in words.
  const auto summary = run_idealgas(with(compression, {"--summary"}));
  EXPECT_NE(summary.out.find("against the free adiabat"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("standard errors apart: agrees"), std::string::npos);
  EXPECT_NE(summary.out.find("the piston changes the z speeds"), std::string::npos);
  // Its energy is work, not heat: no wall here is a heat bath.
  EXPECT_NE(summary.out.find("= heat from the walls 0 + work of the piston " +
                             format_g(work, 2) + " + work of the kicks 0,"),
            std::string::npos)
      << summary.out;
}

TEST(PistonProgram, NotJudgedWhereTheAdiabatDoesNotApply) {
  // Run length decides the first two: 2 x 400 = 800 falls short of the 1000-step stroke, while 2 x
  // 1100 = 2200 outlasts the 2000 steps there and back, so the cycle is declined for returning and
  // not for ending early.
  const struct {
    const char* name;
    std::vector<std::string> more;
    const char* key;
    const char* reason;
  } cases[] = {
      {"ends before the piston stops", {"--steps", "400"}, "free_adiabat", "ended before"},
      {"a cycle", {"--piston-stroke", "return", "--steps", "1100"}, "piston_cycle", "came back"},
      {"under gravity", {"--steps", "600", "--gravity", "0.05"}, "free_adiabat", "gravity"},
      {"a heat-bath wall",
       {"--steps", "600", "--wall-temperature", "x-low=0.5"},
       "free_adiabat",
       "heat-bath walls"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_idealgas(with(with(piston, c.more), {"--json", "-"}));
    // Declining to judge is no error: the program still exits with 0.
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const auto check = check_named(nlohmann::json::parse(run.out), c.key);
    EXPECT_EQ(check["verdict"], "not applicable");
    EXPECT_NE(check["reason"].get<std::string>().find(c.reason), std::string::npos);
  }
}

TEST(PistonProgram, RefusesWhatItCannotRun) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--piston-speed", "0.05"}, "give --piston-end above 2R = 0.78"},
      {{"--piston-speed", "0.05", "--piston-end", "0.5"}, "leaves no room"},
      {{"--piston-speed", "-1", "--piston-end", "50"}, "--piston-speed: '-1' is not a speed"},
      {{"--piston-speed", "0.05", "--piston-end", "50", "--piston-stroke", "twice"},
       "--piston-stroke: 'twice'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = run_idealgas(c.args);
    // A refusal has its own exit status and writes only to standard error, so no partial report
    // reaches standard output.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

class PistonFiles : public testing_support::ScratchDirectoryTest {};

TEST_F(PistonFiles, DrawsItsPathAndSweepsWithAChiSquare) {
  const std::string png = file("piston.png");
  ASSERT_EQ(run_idealgas(with(compression, {"--plot", png, "--quiet"})).exit_status, 0);
  EXPECT_GT(std::filesystem::file_size(png), 10000u);
  // The slowest piston sets the length: 50 / 0.02 = 2500 steps, which 2 x 1300 = 2600 covers, so
  // the stroke completes at each speed.
  const auto sweep = run_idealgas(with(piston, {"--sweep", "piston-speed=0.02:0.1:3", "--runs",
                                                "6", "--steps", "1300"}));
  ASSERT_EQ(sweep.exit_status, 0) << sweep.err;
  EXPECT_EQ(testing_support::count_lines(sweep.out), 5);  // provenance, header, three points
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(sweep.out.rfind("# idealgas ", 0), 0u);
  EXPECT_NE(sweep.err.find("consistent with the free adiabat"), std::string::npos) << sweep.err;
}

}  // namespace
}  // namespace idealgas
