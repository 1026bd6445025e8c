// Effusion through the program: the exits against the rate and Graham's ratio
// with heat-bath walls, N(t) not judged with specular ones, the energy the
// escaping particles take out, and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using testing_support::run_idealgas;

nlohmann::json run_json(std::vector<std::string> args) {
  args.insert(args.end(), {"--json", "-"});
  const auto run = run_idealgas(args);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return nlohmann::json::parse(run.out);
}

nlohmann::json check_named(const nlohmann::json& j, const std::string& key) {
  for (const auto& c : j["physics"]["checks"])
    if (c["check"] == key) return c;
  ADD_FAILURE() << "no check " << key;
  return nlohmann::json::object();
}

const std::vector<std::string> baths{"--particles", "400", "--hole-area", "0.5",
                                     "--wall-temperature", "all=0.33", "--temperature", "0.33",
                                     "--blocks", "10", "--steps", "800"};

using testing_support::with;

TEST(EffusionProgram, TwoKindsLeaveAtTheirRatesInGrahamsRatio) {
  const auto j =
      run_json(with(baths, {"--seed", "3", "--second-kind", "200", "--second-mass", "0.04"}));
  for (const char* key : {"effusion_first_kind", "effusion_second_kind", "graham"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(check_named(j, key)["verdict"], "agrees") << check_named(j, key).dump();
  }
  EXPECT_EQ(check_named(j, "graham")["expected"], 2);
  // The escaping particles' energy is booked against the hole's wall: exact.
  EXPECT_EQ(check_named(j, "energy_balance")["verdict"], "agrees");
  const auto& effusion = j["physics"]["effusion"];
  EXPECT_EQ(effusion["wall"], "z-high");
  EXPECT_GT(effusion["exits"][0].get<long>(), effusion["exits"][1].get<long>());
}

TEST(EffusionProgram, NotJudgedWithoutAMaxwellianGasOrWithABigHole) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {"specular walls",
       {"--seed", "3", "--particles", "400", "--hole-area", "4", "--blocks", "10", "--steps",
        "800"},
       "order of their orbits"},
      {"a hole of 5% of its wall",
       {"--seed", "3", "--particles", "400", "--hole-area", "4", "--wall-temperature", "all=0.33",
        "--temperature", "0.33", "--blocks", "10", "--steps", "800"},
       "1%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto check = check_named(run_json(c.args), "effusion");
    EXPECT_EQ(check["verdict"], "not applicable");
    EXPECT_NE(check["reason"].get<std::string>().find(c.reason), std::string::npos)
        << check.dump();
  }
}

TEST(EffusionProgram, MostParticlesLeaveAndTheBookkeepingHolds) {
  // Most of the particles leave: the energy they take out is booked, and the
  // gas-law lines (N k T / V over the particles inside) stay finite.
  const auto j = run_json({"--seed", "1", "--hole-area", "9", "--blocks", "1", "--steps",
                           "20000", "--particles", "20"});
  EXPECT_GT(j["physics"]["effusion"]["exits"][0].get<long>(), 10);
  EXPECT_EQ(check_named(j, "energy_balance")["verdict"], "agrees");
  EXPECT_GT(j["physics"]["temperature"]["kT"].get<double>(), 0);
}

TEST(EffusionProgram, AnEmptiedBoxHasNoGasLawPressure) {
  // Every particle leaves in the first block: the later blocks' N k T / V is
  // that of an empty box, 0, not 0 k (0 / 0) / V.
  const auto run = run_idealgas({"--seed", "1", "--hole-area", "80", "--wall-temperature",
                                 "all=1", "--particles", "5"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nP1 0 - P2 0 = 0\n"), std::string::npos) << run.out;
  // Nor a temperature: "undefined", null in the JSON.
  const auto summary = run_idealgas({"--seed", "1", "--hole-area", "80", "--wall-temperature",
                                     "all=1", "--particles", "5", "--summary"});
  EXPECT_EQ(summary.out.find("nan"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("temperature k T:  undefined"), std::string::npos) << summary.out;
  const auto j = run_json({"--seed", "1", "--hole-area", "80", "--wall-temperature", "all=1",
                           "--particles", "5"});
  EXPECT_TRUE(j["physics"]["temperature"]["kT"].is_null()) << j["physics"]["temperature"];
}

TEST(EffusionProgram, RefusesWhatItCannotRun) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--hole-area", "100"}, "does not fit in z-high's free patch"},
      {{"--hole-area", "1", "--piston-speed", "0.1", "--piston-end", "50"}, "piston"},
      {{"--hole-area", "1", "--hole-wall", "roof"}, "--hole-wall: 'roof'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto run = run_idealgas(c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

class EffusionFiles : public testing_support::ScratchDirectoryTest {};

// The sweep's picture draws what the sweep judges: each kind's exits against
// n <v> a / 4, and Graham's ratio against sqrt(m2 / m1). Its SVG carries the
// picture's words, so the test can tell it from the plain P1 picture.
TEST_F(EffusionFiles, SweepDrawsTheExitsAndGrahamsRatio) {
  const std::string png = file("effusion.png"), svg = file("effusion.svg");
  const std::vector<std::string> sweep{
      "--seed", "1", "--particles", "400", "--hole-area", "0.5", "--wall-temperature",
      "all=0.33", "--temperature", "0.33", "--blocks", "10", "--steps", "400", "--second-kind",
      "200", "--sweep", "second-mass=0.02:0.04:2", "--runs", "2", "--csv", file("e.csv")};
  const auto pictured = run_idealgas(with(sweep, {"--plot", png}));
  ASSERT_EQ(pictured.exit_status, 0) << pictured.err;
  EXPECT_GT(std::filesystem::file_size(png), 10000u);
  const auto drawn = run_idealgas(with(sweep, {"--plot", svg}));
  ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
  std::ostringstream text;
  text << std::ifstream(svg).rdbuf();
  for (const char* words :
       {"first kind", "second kind", "n &lt;v> a / 4", "Graham", "sqrt(m2 / m1)"})
    EXPECT_NE(text.str().find(words), std::string::npos) << words;
  EXPECT_EQ(text.str().find("P1"), std::string::npos);
}

}  // namespace
}  // namespace idealgas
