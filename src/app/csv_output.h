// One CSV row per step, for plotting and for other tools.
#pragma once

#include <iosfwd>
#include <string>

#include "core/ideal_gaz.h"

namespace idealgas {

// Columns: step (from 0), the step's wall pressure, its gas-law pressure, the
// kinetic energy after the step, and the running means of both pressures over
// the steps so far. Numbers in the shortest form that reads back exactly.
class CsvWriter : public RunObserver {
 public:
  // Writes `comment` (a whole line, or nothing) and the header row.
  explicit CsvWriter(std::ostream& out, const std::string& comment = {});
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override;
  bool watches_wall_pass() const override { return false; }

  static constexpr const char* header =
      "step,wall_pressure,gas_law_pressure,kinetic_energy,mean_wall_pressure,"
      "mean_gas_law_pressure";

 private:
  std::ostream& out_;
  double wall_sum_ = 0, gas_law_sum_ = 0;
};

// The shortest decimal text that reads back as the same double.
std::string round_trip(double value);

}  // namespace idealgas
