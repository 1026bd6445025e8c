// The summary's statistics on block values worked by hand, and its verdict.
#include "core/summary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace idealgas {
namespace {

RunResult blocks_of(std::initializer_list<double> walls, double gas_law) {
  RunResult result;
  double sum = 0;
  for (double wall : walls) result.blocks.push_back({wall, gas_law}), sum += wall;
  result.run = {sum / static_cast<double>(walls.size()), gas_law};
  return result;
}

TEST(Summary, BlockStatisticsWorkedByHand) {
  // Walls 1, 2, 3, 4: mean 2.5, sample variance 5/3, standard error sqrt(5/12).
  const RunSummary s = summarise(blocks_of({1, 2, 3, 4}, 2), 1.0);
  EXPECT_EQ(s.blocks, 4);
  EXPECT_DOUBLE_EQ(s.wall, 2.5);
  EXPECT_DOUBLE_EQ(s.wall_error, std::sqrt(5.0 / 12));
  EXPECT_DOUBLE_EQ(s.ratio, 1.25);
  EXPECT_DOUBLE_EQ(s.ratio_error, std::sqrt(5.0 / 12) / 2);
  EXPECT_DOUBLE_EQ(s.expected_wall, 2);
  EXPECT_DOUBLE_EQ(s.relative_difference, 0.25);
  EXPECT_DOUBLE_EQ(s.standard_errors_apart, 0.5 / std::sqrt(5.0 / 12));
}

TEST(Summary, VerdictFollowsTheStandardErrors) {
  const struct {
    const char* name;
    RunResult result;
    double expected_ratio;
    double radius;
    const char* sentence;
  } cases[] = {
      {"within 3 sigma", blocks_of({1, 2, 3, 4}, 2), 1.0, 0.39,
       "The run agrees with the ideal-gas law once the excluded volume of the particles' radius "
       "0.39 is allowed for: P1 is 0.775 standard errors from kinetic theory; the measured "
       "pressure is 25% above the naive law P = NkT/V, which is blind to the radius.\n"},
      {"beyond 3 sigma", blocks_of({1, 2, 3, 4}, 2), 0.2, 0.39,
       "The run does not agree with the ideal-gas law even when the excluded volume"},
      {"point particles", blocks_of({1, 2, 3, 4}, 2), 1.2, 0,
       "The run agrees with the ideal-gas law for point particles: P1 is 0.155 standard errors"},
      {"one block", blocks_of({3}, 2), 1.5, 0.39,
       "With a single block there is no standard error to judge by"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = summary_text(summarise(c.result, c.expected_ratio), c.radius);
    EXPECT_NE(text.find(c.sentence), std::string::npos) << text;
    EXPECT_EQ(text.rfind("summary over ", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace idealgas
