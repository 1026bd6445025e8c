#include <cmath>
#include <ostream>
#include <string>

#include "core/ideal_gaz.h"
#include "core/measurement.h"
#include "core/report.h"

namespace idealgas {

namespace {

// Every term of the kinetic energy is non-negative, so a single infinite or
// NaN velocity shows in Ek; positions only become non-finite through one.
// Finite speeds beyond about 1e154 overflow m v^2 / 2 on their own.
void check_finite(const IdealGaz& gas, long step) {
  if (std::isfinite(gas.Ek)) return;
  const std::string broke = "the run broke down at step " + std::to_string(step) + ": ";
  const int particle = gas.first_non_finite_particle();
  if (particle < 0)
    throw NonFiniteStateError(broke +
                              "the kinetic energy overflowed (the particles' speeds and masses "
                              "are beyond what a double's square holds)");
  throw NonFiniteStateError(broke + "particle " + std::to_string(particle) +
                            " no longer has a finite position and velocity");
}

}  // namespace

PressurePair IdealGaz::step(long t, RunObserver* observer) {
  zero_step_tallies();
  if (has_physics()) {
    physics_step(t, observer);
    check_finite(*this, t);
    return {step_wall_pressure(), step_gas_law_pressure()};
  }
  const bool watched = observer && observer->watches_wall_pass();
  if (watched || has_collisions()) {
    forces_and_wall_pass();  // changeforce(), then changespeedwall()
    if (watched) observer->after_wall_pass(t, *this);
    Verle();
  } else {
    forces_wall_pass_and_advance();
  }
  check_finite(*this, t);
  return {step_wall_pressure(), step_gas_law_pressure()};
}

MeasurementRun::MeasurementRun(IdealGaz& gas, const RunParameters& run, RunObserver* observer)
    : gas_(gas),
      run_(run),
      observer_(observer),
      total_steps_(static_cast<long>(run.blocks) * run.steps_per_block) {
  blocks_.reserve(static_cast<std::size_t>(run.blocks));
}

std::vector<std::string> MeasurementRun::step() {
  std::vector<std::string> lines;
  const long t = step_;
  const auto [wall, gas_law] = gas_.step(t, observer_);
  block_wall_ += wall;
  block_gas_law_ += gas_law;
  wall_sum_ += wall;
  gas_law_sum_ += gas_law;
  ++step_;
  if (observer_) observer_->step_done(t, gas_, wall, gas_law);
  if (step_ % run_.steps_per_block != 0) return lines;
  // Each block's pressures are means over its steps, each step one time unit.
  gas_.P1 = block_wall_ / run_.steps_per_block;
  gas_.P2 = block_gas_law_ / run_.steps_per_block;
  block_wall_ = block_gas_law_ = 0;
  blocks_.push_back({gas_.P1, gas_.P2});
  lines.push_back(block_line(gas_.P1, gas_.P2));
  if (finished()) {
    const PressurePair run = run_means();
    gas_.Psum = run.wall, gas_.Psum2 = run.gas_law;
    lines.push_back(final_line(run.wall, run.gas_law));
  }
  return lines;
}

PressurePair MeasurementRun::run_means() const {
  double wall = 0, gas_law = 0;
  for (const PressurePair& block : blocks_) wall += block.wall, gas_law += block.gas_law;
  const double count = static_cast<double>(blocks_.size());
  return {wall / count, gas_law / count};
}

// The measurement run, its lines written as each completes.
RunResult IdealGaz::cycle(std::ostream& out, const RunParameters& run, RunObserver* observer) {
  MeasurementRun measurement(*this, run, observer);
  while (!measurement.finished())
    for (const std::string& line : measurement.step()) write_report_line(out, line);
  if (observer) observer->run_done(measurement.steps_total(), *this);
  return measurement.result();
}

}  // namespace idealgas
