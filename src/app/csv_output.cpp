#include "app/csv_output.h"

#include <array>
#include <charconv>
#include <ostream>
#include <string>

namespace idealgas {

std::string round_trip(double value) {
  std::array<char, 32> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

CsvWriter::CsvWriter(std::ostream& out, const std::string& comment) : out_(out) {
  out_ << comment << header << '\n';
}

void CsvWriter::step_done(long step, const IdealGaz& gas, double wall, double gas_law) {
  wall_sum_ += wall;
  gas_law_sum_ += gas_law;
  const double steps_so_far = static_cast<double>(step + 1);
  out_ << step << ',' << round_trip(wall) << ',' << round_trip(gas_law) << ',' << round_trip(gas.Ek)
       << ',' << round_trip(wall_sum_ / steps_so_far) << ','
       << round_trip(gas_law_sum_ / steps_so_far) << '\n';
}

}  // namespace idealgas
