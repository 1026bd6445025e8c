// Writes the trajectory of a default run with seed 1 and, beside it, the gas's
// own state at every frame step, for read_trajectory.py to compare through ASE.
// The state is printed as C hexadecimal floats (%a), exact and independent of
// the trajectory's decimal formatting.
//
// usage: trajectory_fixture TRAJECTORY STATE
//
// STATE holds "box X Y Z", "every K", then per frame "frame STEP COUNT" and
// COUNT lines "x y z vx vy vz".
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/provenance.h"
#include "app/trajectory.h"
#include "core/ideal_gaz.h"

namespace {

constexpr std::uint32_t fixture_seed = 1;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

void write_state(std::FILE* out, long step, const idealgas::IdealGaz& gas) {
  std::fprintf(out, "frame %ld %d\n", step, gas.particle_count());
  for (int i = 0; i < gas.particle_count(); ++i)
    std::fprintf(out, "%a %a %a %a %a %a\n", gas.r.x[i], gas.r.y[i], gas.r.z[i], gas.v.x[i],
                 gas.v.y[i], gas.v.z[i]);
}

// Passes the run to the writer and records the gas at the same point of every
// step the writer makes a frame of; the last state is recorded after the run.
class StateRecorder : public idealgas::RunObserver {
 public:
  StateRecorder(idealgas::TrajectoryWriter& writer, std::FILE* out) : writer_(writer), out_(out) {}
  void after_wall_pass(long step, const idealgas::IdealGaz& gas) override {
    writer_.after_wall_pass(step, gas);
    if (step > 0 && step % writer_.every() == 0) write_state(out_, step, gas);
  }
  void run_done(long steps, const idealgas::IdealGaz& gas) override {
    writer_.run_done(steps, gas);
  }

 private:
  idealgas::TrajectoryWriter& writer_;
  std::FILE* out_;
};

int run(const char* trajectory_path, const char* state_path) {
  File state(std::fopen(state_path, "w"), std::fclose);
  if (!state) {
    std::perror(state_path);
    return 1;
  }
  const idealgas::RunSetup setup{fixture_seed, {}, {}};
  idealgas::IdealGaz gas(fixture_seed, setup.gas);
  idealgas::TrajectoryWriter writer(
      trajectory_path, gas, idealgas::TrajectoryWriter::default_every,
      idealgas::xyz_provenance_fields(idealgas::this_program(setup.gas), setup));
  std::fprintf(state.get(), "box %a %a %a\nevery %ld\n", gas.xmax, gas.ymax, gas.zmax,
               writer.every());
  write_state(state.get(), 0, gas);

  StateRecorder recorder(writer, state.get());
  std::ostringstream report;
  const idealgas::RunParameters& run = setup.run;
  gas.cycle(report, run, &recorder);
  writer.finish();
  // The last frame shows the state after the last advance as the next wall
  // pass leaves it: here the gas's own wall pass makes it.
  gas.zero_step_tallies();
  gas.changespeedwall();
  write_state(state.get(), static_cast<long>(run.blocks) * run.steps_per_block, gas);
  if (std::ferror(state.get()) || std::fclose(state.release()) != 0) {
    std::perror(state_path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: trajectory_fixture TRAJECTORY STATE\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "trajectory_fixture: " << e.what() << '\n';
    return 1;
  }
}
