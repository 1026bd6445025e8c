// The report's number formatter against the C library's own printf("%.6g"),
// whose digits are correctly rounded; only the exponent width differs.
#include "core/format_g.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/report.h"
#include "printf_oracle.h"

namespace idealgas {
namespace {

using testing_support::describe_double;
using testing_support::printf_reference;

// Signed zeros, limits, denormals, powers of ten and their neighbours, and the
// rounding edges of six significant digits at every decade.
std::vector<double> value_grid() {
  std::set<double> values{0.0,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min() / 3,
                          999999.5,
                          999999.49999999994,
                          9.999995e-5,
                          9.9999949999999e-5,
                          0.0001,
                          1.38e-21,
                          2.30198016e-40};
  for (int decade = -323; decade <= 308; ++decade) {
    for (double mantissa : {1.0, 9.999995, 9.9999949999, 1.000005, 5.0, 1.234565, 4.999995}) {
      const double value = mantissa * std::pow(10.0, decade);
      if (!std::isfinite(value)) continue;
      values.insert(value);
      values.insert(std::nextafter(value, 0.0));
      values.insert(std::nextafter(value, HUGE_VAL));
    }
  }
  // Exact decimal ties: seven-digit integers ending in 5, scaled by powers of two
  // so that they stay exact.
  for (double tie : {1000005.0, 1234565.0, 1234575.0, 9999995.0, 2500005.0}) {
    for (int shift = -30; shift <= 30; ++shift) values.insert(std::ldexp(tie, shift));
  }
  std::mt19937_64 bits(20261222);
  for (int i = 0; i < 20000; ++i) {
    double value;
    const std::uint64_t pattern = bits();
    std::memcpy(&value, &pattern, sizeof value);
    if (std::isfinite(value)) values.insert(std::abs(value));
  }
  std::vector<double> signed_values;
  for (double value : values) {
    signed_values.push_back(value);
    signed_values.push_back(-value);
  }
  return signed_values;
}

// Both implementations: the one the build uses (std::to_chars where the
// library has it) and the snprintf-based one that stands in where it does not.
struct Formatter {
  const char* name;
  std::string (*format)(double, int);
};

class FormatG : public ::testing::TestWithParam<Formatter> {};

INSTANTIATE_TEST_SUITE_P(Implementations, FormatG,
                         ::testing::Values(Formatter{"format_g", format_g},
                                           Formatter{"from_snprintf", format_g_from_snprintf}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FormatG, AgreesWithPrintfOverTheGrid) {
  for (int width : {2, 3}) {
    int mismatches = 0;
    for (double value : value_grid()) {
      const std::string expected = printf_reference(value, width);
      const std::string actual = GetParam().format(value, width);
      if (actual != expected && ++mismatches <= 10)
        ADD_FAILURE() << describe_double(value) << ": got " << actual << ", printf gives "
                      << expected;
    }
    EXPECT_EQ(mismatches, 0) << "exponent width " << width;
  }
}

TEST_P(FormatG, ReadableExamples) {
  const struct {
    double value;
    const char* text;
  } examples[] = {
      {1.38e-21, "1.38e-021"},
      {1e6, "1e+006"},
      {1e-5, "1e-005"},
      {0.0001, "0.0001"},
      {123456, "123456"},
      {1234567, "1.23457e+006"},
      {999999.5, "1e+006"},     // rounds up into exponent form
      {9.999995e-5, "0.0001"},  // and back out of it
      {0.5, "0.5"},
      {1e100, "1e+100"},
      {1e-300, "1e-300"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.00312769, "0.00312769"},
      {1234565, "1.23456e+006"},  // an exact tie goes to the even digit
      {1234575, "1.23458e+006"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& example : examples) {
    EXPECT_EQ(GetParam().format(example.value, report_exponent_digits), example.text)
        << describe_double(example.value);
  }
}

// The page's CSV (built where the library has no floating-point to_chars)
// must be byte for byte the command line's: the stand-in against to_chars
// over the grid, both signs, and the lengths where fixed and exponent tie.
TEST(RoundTripFromSnprintf, WritesWhatToCharsWrites) {
  std::vector<double> values = value_grid();
  for (double v : {0.0, -0.0, 1e-5, 1e-4, 0.001, 1000.0, 1e4, 1e5, 123456789012.0, 1e15, 1e16,
                   1e21, 1e22, 1e23, 5e-324, 1.7976931348623157e308, 0.1, 1.0 / 3, 12345e-10,
                   123456789012345680.0, 9007199254740993.0, HUGE_VAL, -HUGE_VAL})
    values.insert(values.end(), {v, -v});
  int mismatches = 0;
  for (double value : values) {
    std::array<char, 40> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    const std::string expected(buffer.data(), end);
    const std::string actual = round_trip_from_snprintf(value);
    if (actual != expected && ++mismatches <= 10)
      ADD_FAILURE() << describe_double(value) << ": got " << actual << ", to_chars gives "
                    << expected;
  }
  EXPECT_EQ(mismatches, 0);
}

class ExponentDigitsFromEnv : public ::testing::Test {
 protected:
  void TearDown() override { set(saved_); }
  static void set(const std::optional<std::string>& value) {
    if (value)
      setenv("PRINTF_EXPONENT_DIGITS", value->c_str(), 1);
    else
      unsetenv("PRINTF_EXPONENT_DIGITS");
  }

 private:
  std::optional<std::string> saved_ = [] {
    const char* value = std::getenv("PRINTF_EXPONENT_DIGITS");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }();
};

TEST_F(ExponentDigitsFromEnv, OnlyALeadingZeroOneOrTwoNarrowsTheExponent) {
  const struct {
    std::optional<std::string> setting;
    const char* line;
  } cases[] = {
      {"0", "P1 1.38e-21 - P2 1e+06 = -1e+06"},
      {"1", "P1 1.38e-21 - P2 1e+06 = -1e+06"},
      {"2", "P1 1.38e-21 - P2 1e+06 = -1e+06"},
      {"2x", "P1 1.38e-21 - P2 1e+06 = -1e+06"},
      {"3", "P1 1.38e-021 - P2 1e+006 = -1e+006"},
      {"", "P1 1.38e-021 - P2 1e+006 = -1e+006"},
      {"x1", "P1 1.38e-021 - P2 1e+006 = -1e+006"},
      {std::nullopt, "P1 1.38e-021 - P2 1e+006 = -1e+006"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? "PRINTF_EXPONENT_DIGITS=" + *c.setting : "unset");
    set(c.setting);
    EXPECT_EQ(block_line(1.38e-21, 1e6), c.line);
  }
}

TEST_F(ExponentDigitsFromEnv, ConsultedAtEveryConversion) {
  set("2");
  const std::string narrow = final_line(1e-5, 0);
  set(std::nullopt);
  EXPECT_EQ(narrow, "experiment P=1e-05 - formula P=0 = 1e-05");
  EXPECT_EQ(final_line(1e-5, 0), "experiment P=1e-005 - formula P=0 = 1e-005");
}

}  // namespace
}  // namespace idealgas
