// The piston, two kinds and effusion in many runs, as a user shards them:
// an ensemble pools each check over its runs; a sweep judges each check over
// its points with a chi-square; and a sweep combined from its records, whole
// or a point at a time, gives the whole sweep's table and report to the byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using testing_support::run_idealgas;

using testing_support::with;

struct Experiment {
  const char* name;
  std::vector<std::string> options;
  const char* sweep;
  std::vector<std::string> checks;
  const char* sweep_verdict;  // in the whole sweep's report
};

const Experiment experiments[] = {
    {"the piston",
     {"--piston-speed", "0.05", "--piston-end", "50", "--blocks", "1", "--steps", "1001"},
     "piston-end=50:60:2",
     {"free_adiabat"},
     "consistent with the free adiabat"},
    {"two kinds",
     {"--second-kind", "50", "--second-mass", "0.04", "--blocks", "2", "--steps", "500"},
     "second-mass=0.02:0.04:2",
     {"dalton_first_kind", "dalton_second_kind"},
     "# physics dalton_second_kind against theory over 2 points: chi-square"},
    {"two kinds of hard spheres",
     {"--second-kind", "50", "--second-mass", "0.04", "--collisions", "--blocks", "3", "--steps",
      "300"},
     "second-mass=0.02:0.04:2",
     {"equipartition"},
     "# physics equipartition against theory over 2 points: chi-square"},
    {"effusion of two kinds",
     {"--particles", "400", "--hole-area", "0.5", "--wall-temperature", "all=0.33", "--temperature",
      "0.33", "--blocks", "10", "--steps", "400", "--second-kind", "200", "--second-mass", "0.04"},
     "second-mass=0.02:0.04:2",
     {"effusion_first_kind", "effusion_second_kind", "graham"},
     "# physics graham against theory over 2 points: chi-square"},
};

class ExperimentRecords : public testing_support::ScratchDirectoryTest {};

TEST_F(ExperimentRecords, EnsemblesPoolEachCheckAndSweepsCombineToTheWhole) {
  for (const Experiment& e : experiments) {
    SCOPED_TRACE(e.name);
    // One kernel for every process: the outputs' provenance names it, and a
    // choice timed afresh by each process can differ under load.
    const auto seeded = with({"--seed", "5", "--threads", "2", "--kernel", "portable"}, e.options);
    const auto ensemble = run_idealgas(with(seeded, {"--runs", "3"}));
    ASSERT_EQ(ensemble.exit_status, 0) << ensemble.err;
    for (const std::string& key : e.checks)
      EXPECT_NE(ensemble.out.find("physics " + key + " over 3 runs: measured/expected - 1 = "),
                std::string::npos)
          << ensemble.out;
    EXPECT_EQ(ensemble.out.find("does not agree"), std::string::npos) << ensemble.out;

    const auto sweep = with(seeded, {"--sweep", e.sweep, "--runs", "2"});
    const auto whole = run_idealgas(with(sweep, {"--jsonl", file("all.jsonl")}));
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    EXPECT_NE(whole.err.find(e.sweep_verdict), std::string::npos) << whole.err;
    const auto combined = run_idealgas({"--combine", file("all.jsonl")});
    ASSERT_EQ(combined.exit_status, 0) << combined.err;
    EXPECT_EQ(combined.out, whole.out);
    EXPECT_EQ(combined.err, whole.err);
    for (const char* point : {"0", "1"})
      ASSERT_EQ(run_idealgas(with(sweep, {"--point", point, "--jsonl", file(point)})).exit_status, 0);
    const auto by_points = run_idealgas({"--combine", file("1"), file("0")});
    ASSERT_EQ(by_points.exit_status, 0) << by_points.err;
    EXPECT_EQ(by_points.out, whole.out);
    EXPECT_EQ(by_points.err, whole.err);
  }
}

// A check that does not apply to a run is recorded with its reason, and the
// runs it belongs to are not judged by it, in an ensemble or combined.
TEST_F(ExperimentRecords, AChecksRunsAreNotJudgedWhereItDoesNotApply) {
  const std::vector<std::string> cycle{"--seed", "3", "--piston-speed", "0.05", "--piston-end",
                                       "50", "--piston-stroke", "return", "--blocks", "1",
                                       "--steps", "2100", "--runs", "3"};
  const auto ensemble = run_idealgas(with(cycle, {"--jsonl", file("cycle.jsonl")}));
  ASSERT_EQ(ensemble.exit_status, 0) << ensemble.err;
  EXPECT_NE(ensemble.out.find("physics piston_cycle over 3 runs: not judged (in 3 of them"),
            std::string::npos)
      << ensemble.out;
  const std::string records = read(file("cycle.jsonl"));
  EXPECT_NE(records.find("\"not_judged\":"), std::string::npos) << records;
  const auto combined = run_idealgas({"--combine", file("cycle.jsonl")});
  ASSERT_EQ(combined.exit_status, 0) << combined.err;
  EXPECT_EQ(combined.out, ensemble.out);
}

}  // namespace
}  // namespace idealgas
