// The program as a user runs it: arguments in, report and exit status out.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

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

}  // namespace
