#include <cmath>
#include <ostream>
#include <string>

#include "core/ideal_gaz.h"
#include "core/report.h"

namespace idealgas {

namespace {

// Every term of the kinetic energy is non-negative, so a single infinite or
// NaN velocity shows in Ek; positions only become non-finite through one.
void check_finite(const IdealGaz& gas, long step) {
  if (std::isfinite(gas.Ek)) return;
  const int particle = gas.first_non_finite_particle();
  throw NonFiniteStateError("the run broke down at step " + std::to_string(step) + ": particle " +
                            std::to_string(particle) +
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

RunResult IdealGaz::cycle(std::ostream& out, const RunParameters& run, RunObserver* observer) {
  RunObserver no_observer;
  RunObserver& watch = observer ? *observer : no_observer;
  RunResult result;
  Psum = 0, Psum2 = 0;
  for (int block = 0; block < run.blocks; ++block) {
    // Each block's pressures are means over its steps, each step one time unit.
    P1 = 0, P2 = 0;
    for (int s = 0; s < run.steps_per_block; ++s) {
      const long t = static_cast<long>(block) * run.steps_per_block + s;
      const auto [wall, gas_law] = step(t, observer);
      P1 += wall;
      P2 += gas_law;
      watch.step_done(t, *this, wall, gas_law);
    }
    P1 /= run.steps_per_block;
    P2 /= run.steps_per_block;
    write_report_line(out, block_line(P1, P2));
    result.blocks.push_back({P1, P2});
    Psum += P1;
    Psum2 += P2;
  }
  // The run's values are means of the stored block means, not of the printed text.
  Psum /= run.blocks;
  Psum2 /= run.blocks;
  write_report_line(out, final_line(Psum, Psum2));
  watch.run_done(static_cast<long>(run.blocks) * run.steps_per_block, *this);
  result.run = {Psum, Psum2};
  return result;
}

}  // namespace idealgas
