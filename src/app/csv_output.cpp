/*
 * Turns each finished step into one CSV line, keeping just two running sums between calls so that
 * the mean columns need no stored rows.
 */
#include "app/csv_output.h"

#include <array>
#include <charconv>
#include <ostream>
#include <string>
#include <version>

#include "core/format_g.h"

namespace idealgas {

// The browser build's library has no floating-point to_chars: the same text
// from snprintf there (tested against to_chars).
std::string round_trip(double value) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  // The shortest form of a double takes at most 24 characters, so 32 hold it; to_chars writes no
  // terminating zero, hence the end pointer.
  std::array<char, 32> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
#else
  return round_trip_from_snprintf(value);
#endif
}

CsvWriter::CsvWriter(std::ostream& out, const std::string& comment) : out_(out) {
  out_ << comment << header << '\n';
}

// Steps must come once each, in order from 0, since the sums are divided by step + 1: pressures 2
// and 4 give means 2 and 3.
void CsvWriter::step_done(long step, const IdealGaz& gas, double wall, double gas_law) {
  wall_sum_ += wall;
  gas_law_sum_ += gas_law;
  const double steps_so_far = static_cast<double>(step + 1);
  out_ << step << ',' << round_trip(wall) << ',' << round_trip(gas_law) << ',' << round_trip(gas.Ek)
       << ',' << round_trip(wall_sum_ / steps_so_far) << ','
       << round_trip(gas_law_sum_ / steps_so_far) << '\n';
}

}  // namespace idealgas
