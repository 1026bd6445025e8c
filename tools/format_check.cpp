// format_check: the report's number formatter against the C library's
// printf("%.6g") over millions of doubles, at both exponent widths.
//
// glibc's printf converts the exact binary value and rounds ties to even, so
// its digits are the oracle; only its exponent (always at least two digits) is
// re-padded here, by plain string surgery that shares nothing with format_g.
// Every NaN is expected as "nan" (printf writes "-nan" for a set sign bit).
//
// Values come from several streams, drawn in turn: raw 64-bit patterns (every
// finite double, NaN and infinity alike), denormals, decimals within a few ulps
// of a six-digit rounding tie x.xxxxx5 at any decade (9.999995 x 10^k among
// them), the neighbourhoods of the fixed/exponent switch at 1e-4 and 1e6, and
// doubles that are exactly a seven-digit decimal ending in 5 (true ties). A
// fixed table of specials and of 9.999995 x 10^k for every decade runs first.
#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/format_g.h"
#include "printf_oracle.h"

namespace {

// The formatter under test: the build's own, or the snprintf-based one that
// stands in where std::to_chars lacks floating point (checked natively too).
struct Formatter {
  const char* name;
  std::string (*format)(double, int);
};
constexpr std::array formatters{Formatter{"format_g", idealgas::format_g},
                                Formatter{"from_snprintf", idealgas::format_g_from_snprintf}};

constexpr int exit_mismatch = 1;  // or an unwritable summary
constexpr int exit_usage_error = 2;
constexpr int exit_time_bound = 3;
constexpr std::array exponent_widths{2, 3};
constexpr int lowest_decade = -324;         // 4.9e-324 is the smallest denormal
constexpr int highest_decade = 308;         // 1.8e308 is the largest finite double
constexpr int clock_check_interval = 4096;  // values between looks at the clock

using idealgas::testing_support::printf_reference;

double from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double from_decimal(const char* format, auto... fields) {
  char text[64];
  std::snprintf(text, sizeof text, format, fields...);
  return std::strtod(text, nullptr);  // correctly rounded to nearest
}

double step_ulps(double value, int ulps) {
  const double toward = ulps < 0 ? -HUGE_VAL : HUGE_VAL;
  for (int i = 0; i < std::abs(ulps); ++i) value = std::nextafter(value, toward);
  return value;
}

// Specials, limits, and 9.999995 x 10^k (the round-up into the next decade)
// with its neighbours, for every decade; both signs.
std::vector<double> fixed_values() {
  std::vector<double> values{
      0.0,
      HUGE_VAL,
      std::numeric_limits<double>::quiet_NaN(),
      from_bits(0x7ff0000000000001),  // signalling NaN, smallest payload
      from_bits(0x7fffffffffffffff),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      std::nextafter(std::numeric_limits<double>::min(), 0.0),  // largest denormal
  };
  for (const double edge : {9.999995e-5, 999999.5}) {
    for (int ulps = -8; ulps <= 8; ++ulps) values.push_back(step_ulps(edge, ulps));
  }
  for (int decade = lowest_decade; decade <= highest_decade; ++decade) {
    for (const char* mantissa : {"9.999995", "9.9999949999999", "9.9999950000001", "9.9999995"}) {
      const double edge = from_decimal("%se%d", mantissa, decade);
      for (int ulps = -3; ulps <= 3; ++ulps) values.push_back(step_ulps(edge, ulps));
    }
  }
  const auto count = values.size();
  for (std::size_t i = 0; i < count; ++i) values.push_back(-values[i]);
  return values;
}

class ValueSource {
 public:
  explicit ValueSource(std::uint64_t seed) : bits_(seed) {}

  double next() {
    const auto stream = streams_[turn_++ % streams_.size()];
    double value = (this->*stream)();
    return (bits_() & 1) ? -value : value;
  }

 private:
  using Stream = double (ValueSource::*)();

  std::int64_t uniform(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(bits_);
  }
  int decade() { return static_cast<int>(uniform(lowest_decade, highest_decade)); }
  double nearby(double value, int max_ulps) {
    return step_ulps(value, static_cast<int>(uniform(-max_ulps, max_ulps)));
  }

  double raw_pattern() { return from_bits(bits_()); }

  double denormal() {
    constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << 52) - 1;
    return from_bits(bits_() & fraction_mask);
  }

  // d.ddddd5 x 10^k: the six-digit prefix is 999999 one time in eight, the
  // tie that rounds up into the next decade.
  double near_tie() {
    const auto prefix = uniform(0, 7) == 0 ? 999999 : uniform(100000, 999999);
    return nearby(from_decimal("%lld5e%d", static_cast<long long>(prefix), decade() - 6), 3);
  }

  // Around 9.999995e-5 (fixed below, exponent above, after rounding) and
  // 999999.5: decimals with random digits past the edge, or doubles up to
  // 2^20 ulps away from it.
  double switch_edge() {
    const int exponent = uniform(0, 1) ? -5 : 5;
    if (uniform(0, 1)) {
      return from_decimal("9.99999%lld%08llde%d", static_cast<long long>(uniform(4, 5)),
                          static_cast<long long>(uniform(0, 99999999)), exponent);
    }
    const double edge = exponent < 0 ? 9.999995e-5 : 999999.5;
    const auto reach = static_cast<int>(uniform(0, 20));
    const auto ulps = uniform(-(std::int64_t{1} << reach), std::int64_t{1} << reach);
    return edge + static_cast<double>(ulps) * (std::nextafter(edge, HUGE_VAL) - edge);
  }

  // A double whose exact value is a seven-digit integer T ending in 5 times
  // 10^j: printf must round it half to even. For j >= 0 that is T 5^j 2^j,
  // exact while T 5^j < 2^53; for j = -k it is q / 2^k with T = q 5^k odd.
  double exact_tie() {
    constexpr std::int64_t exact_integer_limit = std::int64_t{1} << 53;
    const auto j = static_cast<int>(uniform(-10, 14));
    std::int64_t odd_part;
    if (j >= 0) {
      std::int64_t five_power = 1;
      for (int i = 0; i < j; ++i) five_power *= 5;
      do {
        odd_part = uniform(100000, 999999) * 10 + 5;
      } while (odd_part > exact_integer_limit / five_power);
      odd_part *= five_power;
    } else {
      std::int64_t five_power = 1;
      for (int i = 0; i < -j; ++i) five_power *= 5;
      const std::int64_t low = (1000000 + five_power - 1) / five_power;
      const std::int64_t high = 9999999 / five_power;
      do {
        odd_part = uniform(low, high);
      } while (odd_part % 2 == 0);
    }
    return nearby(std::ldexp(static_cast<double>(odd_part), j), 1);
  }

  static constexpr std::array<Stream, 8> streams_{
      &ValueSource::raw_pattern, &ValueSource::raw_pattern, &ValueSource::raw_pattern,
      &ValueSource::denormal,    &ValueSource::near_tie,    &ValueSource::near_tie,
      &ValueSource::switch_edge, &ValueSource::exact_tie,
  };
  std::mt19937_64 bits_;
  std::size_t turn_ = 0;
};

struct Settings {
  std::uint64_t count = 1'000'000;  // values after the fixed table; 0: until the time bound
  std::uint64_t seed = 1;
  double seconds = 0;        // time bound; 0: none
  std::uint64_t shown = 30;  // mismatches printed in full
  Formatter formatter = formatters[0];
};

struct Tally {
  std::uint64_t values = 0;
  std::uint64_t mismatches = 0;  // comparisons, one per value and exponent width
};

void compare(double value, const Settings& settings, Tally& tally) {
  ++tally.values;
  for (const int width : exponent_widths) {
    const std::string expected = printf_reference(value, width);
    const std::string actual = settings.formatter.format(value, width);
    if (actual == expected) continue;
    if (tally.mismatches++ < settings.shown) {
      std::printf("mismatch: %a = %.17g, exponent width %d: %s \"%s\", printf \"%s\"\n", value,
                  value, width, settings.formatter.name, actual.c_str(), expected.c_str());
    }
  }
}

int run(const Settings& settings) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - start).count(); };

  Tally tally;
  for (const double value : fixed_values()) compare(value, settings, tally);
  ValueSource source(settings.seed);
  bool out_of_time = false;
  std::uint64_t compared_random = 0;
  for (; settings.count == 0 || compared_random < settings.count; ++compared_random) {
    if (compared_random % clock_check_interval == 0 && settings.seconds > 0 &&
        elapsed() >= settings.seconds) {
      out_of_time = true;
      break;
    }
    compare(source.next(), settings, tally);
  }

  std::printf(
      "format_check: %s: %llu values, %llu comparisons at exponent widths 2 and 3, "
      "%llu mismatches, %.2f s, seed %llu\n",
      settings.formatter.name, static_cast<unsigned long long>(tally.values),
      static_cast<unsigned long long>(tally.values * exponent_widths.size()),
      static_cast<unsigned long long>(tally.mismatches), elapsed(),
      static_cast<unsigned long long>(settings.seed));
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "format_check: cannot write the summary: %s\n", std::strerror(errno));
    return exit_mismatch;
  }
  if (tally.mismatches > 0) return exit_mismatch;
  if (out_of_time && settings.count > 0) {
    std::fprintf(stderr,
                 "format_check: time bound of %g s reached with %llu of %llu random values\n",
                 settings.seconds, static_cast<unsigned long long>(compared_random),
                 static_cast<unsigned long long>(settings.count));
    return exit_time_bound;
  }
  return EXIT_SUCCESS;
}

// Digits only: CLI11 alone would wrap -1 round to 2^64 - 1.
CLI::Validator whole_number() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc{} && end == text.data() + text.size()) return {};
        return "'" + text + "' is not a whole number from 0 to 18446744073709551615";
      },
      "");
}

CLI::Validator finite_non_negative() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() && *end == '\0' && std::isfinite(value) && value >= 0) return {};
        return "'" + text + "' is not a finite number of seconds, 0 or more";
      },
      "NONNEGATIVE");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Compares the report's number formatter with printf(\"%.6g\") on random doubles "
      "and on the rounding edges of six significant digits.",
      "format_check"};
  Settings settings;
  app.add_option("--count", settings.count,
                 "Random values to compare after the fixed table (0: until the time bound)")
      ->check(whole_number())
      ->capture_default_str();
  app.add_option("--seed", settings.seed, "Seed of the value generator")
      ->check(whole_number())
      ->capture_default_str();
  app.add_option("--seconds", settings.seconds,
                 "Time bound; reaching it before --count values is a failure (0: none)")
      ->check(finite_non_negative())
      ->capture_default_str();
  app.add_option("--show", settings.shown, "Mismatches to print in full")
      ->check(whole_number())
      ->capture_default_str();
  std::string formatter_name = settings.formatter.name;
  app.add_option("--formatter", formatter_name,
                 "format_g (the build's own) or from_snprintf (the stand-in for a library "
                 "without floating-point to_chars)")
      ->check(CLI::IsMember({"format_g", "from_snprintf"}))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return EXIT_SUCCESS;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "format_check: %s (see format_check --help)\n", e.what());
    return exit_usage_error;
  }
  if (settings.count == 0 && settings.seconds <= 0) {
    std::fprintf(stderr, "format_check: --count 0 needs a --seconds bound\n");
    return exit_usage_error;
  }
  for (const Formatter& formatter : formatters)
    if (formatter_name == formatter.name) settings.formatter = formatter;
  return run(settings);
}
