// The program as a user runs it: arguments in, report and exit status out.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using namespace idealgas::testing_support;

TEST(Program, NoArgumentsWritesTheElevenLineReport) {
  const Outcome run = run_idealgas({});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.err, "");
  // Each line is its words and three numbers, and nothing else.
  const auto matches = [](const std::string& line, const char* format) {
    double a, b, c;
    int end = 0;
    return std::sscanf(line.c_str(), format, &a, &b, &c, &end) == 3 &&
           end == static_cast<int>(line.size());
  };
  std::istringstream lines(run.out);
  std::string line;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(matches(line, "P1 %lf - P2 %lf = %lf%n")) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(matches(line, "experiment P=%lf - formula P=%lf = %lf%n")) << line;
  EXPECT_FALSE(std::getline(lines, line)) << "more than 11 lines";
}

TEST(Program, SeededRunReproducesTheGoldenReport) {
  const Outcome run = run_idealgas({"--seed", "1"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, golden_report());
}

TEST(Program, BadCommandLinesGetOneLineErrorsAndStatus2) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--seed", "abc"}, "--seed: 'abc' is not a whole number from 0 to 4294967295"},
      {{"--seed", "-1"}, "--seed: '-1' is not a whole number"},
      {{"--seed", "99999999999"}, "--seed: '99999999999' is not a whole number"},
      {{"--seed", "4294967296"}, "--seed: '4294967296' is not a whole number"},
      {{"--seed", " 5"}, "--seed: ' 5' is not a whole number"},
      {{"--seed"}, "--seed"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"positional"}, "positional"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const Outcome run = run_idealgas(c.args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(count_lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

TEST(Program, HelpDocumentsTheSeed) {
  const Outcome run = run_idealgas({"--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_NE(run.out.find("--seed"), std::string::npos);
}

TEST(Program, AFailedReportWriteIsAFailure) {
  const Outcome run = run_idealgas({"--seed", "1"}, "/dev/full");
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(count_lines(run.err), 1) << run.err;
  EXPECT_NE(run.err.find("cannot write the report"), std::string::npos) << run.err;
}

}  // namespace
