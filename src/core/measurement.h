// The measurement run, a step at a time: blocks of steps, each block's means
// of the wall and gas-law pressures, and the report's lines as they complete.
// The command line's run (IdealGaz::cycle) and the page's live run both take
// their steps here, so that their numbers are the same to the last bit.
#pragma once

#include <string>
#include <vector>

#include "core/ideal_gaz.h"

namespace idealgas {

class MeasurementRun {
 public:
  // `observer`, if any, sees every step (IdealGaz::step) and its step_done;
  // run_done is the caller's, once it has written the last lines.
  MeasurementRun(IdealGaz& gas, const RunParameters& run, RunObserver* observer = nullptr);

  // Takes the next step; returns the report lines it completes (without line
  // ends): none, a block's line, or at the end the last block's and the run's.
  std::vector<std::string> step();

  bool finished() const { return step_ == total_steps_; }
  long steps_done() const { return step_; }
  long steps_total() const { return total_steps_; }
  const std::vector<PressurePair>& blocks() const { return blocks_; }
  // The mean of the stored block means, in block order (not of the printed text).
  PressurePair run_means() const;
  RunResult result() const { return {blocks_, run_means()}; }
  // Means over the steps so far of P1 and P2 (zero before the first step).
  double running_wall() const { return step_ ? wall_sum_ / static_cast<double>(step_) : 0; }
  double running_gas_law() const { return step_ ? gas_law_sum_ / static_cast<double>(step_) : 0; }

 private:
  IdealGaz& gas_;
  RunParameters run_;
  RunObserver* observer_;
  long total_steps_;
  long step_ = 0;
  double block_wall_ = 0, block_gas_law_ = 0;  // sums over the block's steps
  double wall_sum_ = 0, gas_law_sum_ = 0;      // over the run's
  std::vector<PressurePair> blocks_;
};

}  // namespace idealgas
