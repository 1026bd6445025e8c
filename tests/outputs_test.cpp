// The extra outputs read back and checked against the report's own numbers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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

// Without charge no pair force is summed: no kernel is timed (the cache
// directory stays empty), and the JSON and the CSV name none, whatever the
// threads asked for; the report is the same.
TEST_F(OutputsTest, ARunWithoutChargeNamesNoKernelAndTimesNone) {
  ASSERT_EQ(setenv("XDG_CACHE_HOME", dir_.c_str(), 1), 0);
  const std::vector<std::string> no_charge{"--seed", "1", "--charge", "0", "--steps", "100"};
  std::string report;
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    std::vector<std::string> args = no_charge;
    args.insert(args.end(),
                {"--threads", threads, "--json", file("run.json"), "--csv", file("run.csv")});
    const Outcome run = run_idealgas(args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    if (report.empty()) report = run.out;
    EXPECT_EQ(run.out, report);
    const auto json = nlohmann::json::parse(slurp(file("run.json")));
    EXPECT_EQ(json["kernel"], "none");
    EXPECT_EQ(json["pair_sweep"]["kernel"], "none");
    EXPECT_EQ(json["pair_sweep"]["why"], "no pair forces: the charge is 0");
    EXPECT_TRUE(json["pair_sweep"]["threads"].is_number_integer());
    EXPECT_NE(slurp(file("run.csv")).find(", kernel none, "), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "idealgas"));
  unsetenv("XDG_CACHE_HOME");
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

  // A FIFO in its place, which nothing writes to, neither holds the run up nor stays.
  std::filesystem::remove(kept[0]);
  ASSERT_EQ(mkfifo(kept[0].c_str(), 0644), 0);
  RunSettings within_a_while;
  within_a_while.timeout_seconds = 30;
  const Outcome run = run_idealgas({"--seed", "1"}, within_a_while);
  EXPECT_FALSE(run.timed_out) << "reading the kept choice waited for a writer";
  EXPECT_EQ(run.out, golden_report());
  EXPECT_TRUE(std::filesystem::is_regular_file(kept[0]));
  unsetenv("XDG_CACHE_HOME");
}

// A run that times the kernels and keeps its choice removes what this CPU's
// other versions kept, and files named as versions before the CPU was part
// of the name named them, and staged files a stopped run left a day ago; it
// leaves other CPUs' choices (a home shared by machines of several kinds), a
// staged file a run may be about to link in, and anything not its own.
TEST_F(OutputsTest, KeepingAKernelChoiceRemovesOnlyWhatThisCpuNoLongerNeeds) {
  if (timed_kernel_candidates().empty()) GTEST_SKIP() << "this CPU runs one vector kernel at most";
  ASSERT_EQ(setenv("XDG_CACHE_HOME", dir_.c_str(), 1), 0);
  const std::filesystem::path cache = dir_ / "idealgas";
  ASSERT_EQ(run_idealgas({"--seed", "1", "--steps", "10", "--blocks", "1"}).exit_status, 0);
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(cache)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  const std::string ours = kept[0].filename().string();  // pair-kernel-<CPU>-<version>
  ASSERT_EQ(ours.size(), std::string("pair-kernel-").size() + 33) << ours;
  const std::string this_cpu = ours.substr(0, ours.size() - 16);
  const std::string a_version = "0123456789abcdef";
  const std::string another_cpu = "pair-kernel-fedcba9876543210-";

  // Nine other versions' choices for this CPU, written an hour apart: the
  // newest eight stay (versions in use side by side must not remove each
  // other's), the oldest goes.
  const auto now = std::filesystem::file_time_type::clock::now();
  const auto version = [&](int i) { return this_cpu + "00000000000000" + char('0' + i) + "0"; };
  const std::vector<std::string> removed = {version(8), "pair-kernel-05b3bcda0d25c3c3",
                                            this_cpu + a_version + ".4242.new"};
  std::vector<std::string> left = {another_cpu + a_version, this_cpu + a_version + ".43.new",
                                   "pair-kernel-notes", "notes.txt"};
  for (int i = 0; i < 8; ++i) left.push_back(version(i));
  for (const auto& name : removed) std::ofstream(cache / name) << "x\n";
  for (const auto& name : left) std::ofstream(cache / name) << "x\n";
  for (int i = 0; i <= 8; ++i)
    std::filesystem::last_write_time(cache / version(i), now - std::chrono::hours(1 + i));
  std::filesystem::last_write_time(cache / removed[2], now - std::chrono::hours(25));
  // Neither a directory nor a link is removed, nor what a link points to.
  std::filesystem::create_directory(cache / ("pair-kernel-" + a_version));
  std::filesystem::create_symlink(cache / "notes.txt", cache / (this_cpu + "00000000000000aa"));

  // A file kept by this version that does not fit is timed over, and the rest pruned.
  std::ofstream(kept[0]) << "";
  const Outcome run = run_idealgas({"--seed", "1"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, golden_report());
  for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(cache / name)) << name;
  for (const auto& name : left) EXPECT_TRUE(std::filesystem::exists(cache / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(cache / ("pair-kernel-" + a_version)));
  EXPECT_TRUE(std::filesystem::is_symlink(cache / (this_cpu + "00000000000000aa")));
  EXPECT_EQ(slurp(kept[0]).rfind("idealgas pair sweep kernel choice\nkernel ", 0), 0u);

  // A run that takes the kept choice removes nothing.
  std::ofstream(cache / (this_cpu + a_version)) << "x\n";
  ASSERT_EQ(run_idealgas({"--seed", "1", "--steps", "10", "--blocks", "1"}).exit_status, 0);
  EXPECT_TRUE(std::filesystem::exists(cache / (this_cpu + a_version)));
  unsetenv("XDG_CACHE_HOME");
}

// --version names the file that keeps the choice only where one does: a cache
// directory that is a file keeps nothing, and the choice is the run's own.
TEST_F(OutputsTest, TheVersionSaysWhereTheKernelChoiceIsKeptOnlyIfItIs) {
  if (timed_kernel_candidates().empty()) GTEST_SKIP() << "this CPU runs one vector kernel at most";
  std::ofstream(file("not-a-directory")) << "x\n";
  for (const std::string& cache : {dir_.string(), file("not-a-directory")}) {
    SCOPED_TRACE(cache);
    ASSERT_EQ(setenv("XDG_CACHE_HOME", cache.c_str(), 1), 0);
    const Outcome run = run_idealgas({"--version"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const bool kept = cache == dir_.string();
    EXPECT_EQ(run.out.find("; kept in " + cache + "/idealgas/pair-kernel-") != std::string::npos,
              kept)
        << run.out;
    EXPECT_EQ(run.out.find("kept in") != std::string::npos, kept) << run.out;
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
