// The run as a trajectory of extended XYZ frames, the format molecular viewers
// read (OVITO, VMD, ASE): per frame the particle count, a comment line with the
// box, the column layout, the step and the time, then one line per particle.
#pragma once

#include <string>

#include "atomic_file.h"
#include "ideal_gaz.h"

namespace idealgas {

// Which frames are written: the initial state, as constructed, is the frame of
// step 0; after it, the steps K, 2K, 3K, ... of the run (K = `every`), each
// right after its wall pass, where every particle lies in the closed box. The
// frame of a step s > 0 shows the gas at time s: the positions after s
// advances with the reflections at time s done, and the velocities that step
// s's advance moves with. A run of T steps has (T - 1) / K + 1 frames; the state
// after the last advance is not a frame, since it may lie past a wall.
//
// Numbers are the shortest text that reads back to the same double, so a frame
// holds the state to the last bit. The file appears only on finish(); a run
// that fails, or a writer destroyed without finish(), leaves any existing file
// as it was.
class TrajectoryWriter : public RunObserver {
 public:
  static constexpr long default_every = 100;  // steps between frames

  // Throws std::invalid_argument if `every` < 1, OutputFileError if the file
  // cannot be created or the initial frame cannot be written.
  TrajectoryWriter(std::string path, const IdealGaz& gas, long every = default_every);

  void after_wall_pass(long step, const IdealGaz& gas) override;

  // Writes the file in place of `path`; throws OutputFileError on failure.
  void finish();

  long every() const { return every_; }
  long frames_written() const { return frames_written_; }

 private:
  void write_frame(long step, const IdealGaz& gas);

  long every_;
  AtomicFile file_;
  std::string frame_;  // text of the frame being written, reused so a step does not allocate
  long frames_written_ = 0;
};

}  // namespace idealgas
