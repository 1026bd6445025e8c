// The extra outputs read back and checked against the report's own numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/format_g.h"
#include "core/pair_force.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using namespace testing_support;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<double> csv_fields(const std::string& row) {
  std::vector<double> fields;
  std::istringstream in(row);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(std::stod(field));
  return fields;
}

using OutputsTest = ScratchDirectoryTest;

// The JSON says which kernel ran and why; asked for or measured, the report
// is the golden one.
TEST_F(OutputsTest, JsonNamesThePairSweepKernelWhichLeavesTheReportAlone) {
  std::vector<std::string> kernels{""};  // first as measured
  for (PairKernel kernel : pair_kernels_in_preference)
    if (kernel_available(kernel)) kernels.emplace_back(pair_kernel_name(kernel));
  for (const std::string& kernel : kernels) {
    SCOPED_TRACE(kernel.empty() ? "measured" : kernel);
    std::vector<std::string> args{"--seed", "1", "--json", file("run.json")};
    if (!kernel.empty()) args.insert(args.end(), {"--kernel", kernel});
    const Outcome run = run_idealgas(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, golden_report());
    const auto sweep = nlohmann::json::parse(slurp(file("run.json")))["pair_sweep"];
    EXPECT_EQ(sweep["threads"], 1);
    if (kernel.empty()) {
      EXPECT_TRUE(pair_kernel_named(sweep["kernel"].get<std::string>())) << sweep;
      EXPECT_NE(sweep["why"], "asked for with --kernel");
    } else {
      EXPECT_EQ(sweep["kernel"], kernel);
      EXPECT_EQ(sweep["why"], "asked for with --kernel");
    }
  }
}

// The first run on a CPU times the kernels and keeps its choice in the cache
// directory; later runs take the kept choice, whatever it is, so that two
// runs record the same kernel; a kept file that does not fit is timed over
// and replaced, and the run goes on as if there had been none.
TEST_F(OutputsTest, TheKernelChoiceIsKeptForThisCpu) {
  const std::vector<PairKernel> candidates = timed_kernel_candidates();
  if (candidates.empty()) GTEST_SKIP() << "this CPU runs one vector kernel at most";
  ASSERT_EQ(setenv("XDG_CACHE_HOME", dir_.c_str(), 1), 0);
  const auto kernel_of_a_run = [this] {
    const Outcome run = run_idealgas({"--seed", "1", "--json", file("run.json")});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, golden_report());
    return nlohmann::json::parse(slurp(file("run.json")))["pair_sweep"]["kernel"]
        .get<std::string>();
  };
  const std::string first = kernel_of_a_run();
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "idealgas"))
    kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]).rfind("idealgas pair sweep kernel choice\nkernel " + first + "\n", 0),
            0u);
  EXPECT_EQ(kernel_of_a_run(), first);

  // Kept: the slowest candidate, as if it had timed fastest.
  const std::string slowest(pair_kernel_name(candidates.back()));
  std::string text = "idealgas pair sweep kernel choice\nkernel " + slowest + "\n";
  for (PairKernel kernel : candidates) text += std::string(pair_kernel_name(kernel)) + " 1e-9\n";
  std::ofstream(kept[0]) << text;
  EXPECT_EQ(kernel_of_a_run(), slowest);

  for (const char* unfit : {"", "idealgas pair sweep kernel choice\nkernel avx1024\n",
                            "idealgas pair sweep kernel choice\nkernel portable\n"}) {
    SCOPED_TRACE(testing::Message() << "kept: '" << unfit << "'");
    std::ofstream(kept[0]) << unfit;
    const std::string chosen = kernel_of_a_run();
    EXPECT_TRUE(pair_kernel_named(chosen)) << chosen;
    EXPECT_EQ(slurp(kept[0]).rfind("idealgas pair sweep kernel choice\nkernel " + chosen, 0), 0u);
  }
  unsetenv("XDG_CACHE_HOME");
}

TEST_F(OutputsTest, CsvAndJsonAgreeWithTheReport) {
  const Outcome run =
      run_idealgas({"--seed", "1", "--csv", file("run.csv"), "--json", file("run.json")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(run.out, golden_report());
  const std::vector<std::string> report = lines_of(run.out);

  const auto json = nlohmann::json::parse(slurp(file("run.json")));
  EXPECT_EQ(json["parameters"]["seed"], 1);
  EXPECT_EQ(json["parameters"]["particles"], 100);
  EXPECT_EQ(json["parameters"]["box"], nlohmann::json({10.0, 10.0, 100.0}));
  ASSERT_EQ(json["blocks"].size(), 10u);
  for (int i = 0; i < 10; ++i) {
    const auto& block = json["blocks"][i];
    EXPECT_EQ(report[i], "P1 " + format_g(block["P1"]) + " - P2 " + format_g(block["P2"]) + " = " +
                             format_g(block["difference"]));
  }
  const auto& final_values = json["final"];
  EXPECT_EQ(report[10], "experiment P=" + format_g(final_values["P1"]) +
                            " - formula P=" + format_g(final_values["P2"]) + " = " +
                            format_g(final_values["difference"]));
  EXPECT_LT(std::abs(json["summary"]["relative_difference"].get<double>()), 2e-4);
  // What made it: this program's version and the pair kernel that ran.
  const std::string version = json["version"];
  EXPECT_TRUE(version.starts_with(IDEALGAS_PROJECT_VERSION)) << version;
  EXPECT_FALSE(json["kernel"].get<std::string>().empty());

  const std::vector<std::string> with_comment = lines_of(slurp(file("run.csv")));
  ASSERT_FALSE(with_comment.empty());
  const std::string made_by =
      "# idealgas " + version + ", kernel " + json["kernel"].get<std::string>() + ", parameters ";
  ASSERT_EQ(with_comment[0].rfind(made_by, 0), 0u) << with_comment[0];
  EXPECT_EQ(nlohmann::json::parse(with_comment[0].substr(made_by.size())), json["parameters"]);
  const std::vector<std::string> csv = lines_of(without_provenance(slurp(file("run.csv"))));
  ASSERT_EQ(csv.size(), 10001u);
  EXPECT_EQ(csv[0],
            "step,wall_pressure,gas_law_pressure,kinetic_energy,mean_wall_pressure,"
            "mean_gas_law_pressure");
  for (int block = 0; block < 10; ++block) {
    double wall = 0, gas_law = 0;
    for (int step = 0; step < 1000; ++step) {
      const std::vector<double> row = csv_fields(csv[1 + block * 1000 + step]);
      ASSERT_EQ(row[0], block * 1000 + step);
      wall += row[1], gas_law += row[2];
    }
    EXPECT_NEAR(wall / 1000, json["blocks"][block]["P1"].get<double>(), 1e-15);
    EXPECT_NEAR(gas_law / 1000, json["blocks"][block]["P2"].get<double>(), 1e-15);
  }
  const std::vector<double> last = csv_fields(csv.back());
  EXPECT_NEAR(last[4], final_values["P1"].get<double>(), 1e-15);
}

TEST_F(OutputsTest, DashSendsCsvToStandardOutputAndTheReportToStandardError) {
  const Outcome run = run_idealgas({"--seed", "1", "--steps", "10", "--csv", "-"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(count_lines(run.out), 2 + 100);
  EXPECT_EQ(without_provenance(run.out).rfind("step,", 0), 0u);
  EXPECT_EQ(count_lines(run.err), 11);

  const Outcome quiet = run_idealgas({"--seed", "1", "--steps", "10", "--csv", "-", "--quiet"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, run.out);
}

TEST_F(OutputsTest, SummaryFollowsTheUnchangedReport) {
  const Outcome run = run_idealgas({"--seed", "1", "--summary"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string report = golden_report();
  EXPECT_EQ(run.out.substr(0, report.size()), report);
  EXPECT_EQ(run.out.substr(report.size()).rfind("summary of the run", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("The run agrees with kinetic theory with the wall contact distance"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace idealgas
