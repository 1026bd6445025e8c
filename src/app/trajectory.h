// The run as a trajectory of extended XYZ frames, the format molecular viewers
// read (OVITO, VMD, ASE): per frame the particle count, a comment line with the
// box, the column layout, the step, the time and what made the run (program,
// version, pair kernel, parameters), then one line per particle: species,
// position, velocity, radius and mass.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/atomic_file.h"
#include "core/ideal_gaz.h"

namespace idealgas {

// Which frames are written: the initial state, as constructed, is the frame of
// step 0; after it, the steps K, 2K, 3K, ... of the run (K = `every`), each
// right after its wall pass, where every particle lies in the closed box; and
// the run's last state. The frame of a step s > 0 shows the gas at time s: the
// positions after s advances with the reflections at time s done, and the
// velocities that step s's advance moves with. The state after the last advance
// may lie past a wall, so its frame (step T of a run of T steps) is taken as the
// next wall pass would leave it: reflected on a copy, the run's tallies
// untouched. A run of T steps has T / K + 1 frames, or T / K + 2 when K does not
// divide T.
//
// Numbers are the shortest text that reads back to the same double, so a frame
// holds the state to the last bit. The run only copies the state of a frame;
// the text is made and written on a thread of the writer's own, so the run is
// barely slowed. A failed write surfaces at the next frame or at finish(). The
// file appears only on finish(); a run that fails, or a writer destroyed
// without finish(), leaves any existing file as it was.

// The trajectory format a file name's extension names when it is not extended
// XYZ ("PDB" for ".pdb"; also DCD, GSD, LAMMPS dump, HDF5, XTC, TRR, NetCDF,
// GRO, MOL2, CIF, and the compressors' .gz, .bz2, .xz, .zst),
// or empty: those names are refused rather than filled with XYZ frames.
std::string other_trajectory_format(const std::string& path);

// The state a frame shows, copied out of the gas.
struct FrameState {
  long step = 0;
  double xmax = 0, ymax = 0, zmax = 0;
  std::vector<double> x, y, z, vx, vy, vz;

  void copy_from(long frame_step, const IdealGaz& gas);
  // The specular wall pass on the copy: contact planes at `radius` from each wall.
  void reflect_at_walls(double radius);
  int particle_count() const { return static_cast<int>(x.size()); }
  std::array<const std::vector<double>*, 6> columns() const { return {&x, &y, &z, &vx, &vy, &vz}; }
};

class TrajectoryWriter : public RunObserver {
 public:
  static constexpr long default_every = 100;  // steps between frames

  // Throws std::invalid_argument if `every` < 1, OutputFileError if the file
  // cannot be created. Queues the initial frame.
  // `path` "-" is standard output. `provenance` (xyz_provenance_fields) ends
  // every comment line.
  TrajectoryWriter(std::string path, const IdealGaz& gas, long every = default_every,
                   std::string provenance = {});
  ~TrajectoryWriter() override;
  TrajectoryWriter(const TrajectoryWriter&) = delete;
  TrajectoryWriter& operator=(const TrajectoryWriter&) = delete;

  void after_wall_pass(long step, const IdealGaz& gas) override;
  void run_done(long steps, const IdealGaz& gas) override;  // queues the last frame

  // Waits for the queued frames and writes the file in place of `path`;
  // throws OutputFileError if any frame or the file could not be written.
  void finish();

  long every() const { return every_; }
  long frames_written() const { return frames_written_; }

 private:
  static constexpr std::size_t slots = 4;  // frames copied but not yet written

  // Waits while every slot is taken; `last` reflects the copy into the box.
  void enqueue(long step, const IdealGaz& gas, bool last = false);
  void write_frames();  // the writer thread
  void write_frame(const FrameState& state);
  void stop_writer();
  void rethrow_failure();  // with mutex_ held

  long every_;
  std::string provenance_;
  // The end of a particle's line, each kind's: its radius and mass (and with
  // two kinds, the kind), indexed by kinds_ (empty with one kind: line_ends_[0]).
  std::vector<std::string> line_ends_;
  std::vector<unsigned char> kinds_;
  AtomicFile file_;
  std::string frame_;  // text of the frame being written, reused so a step does not allocate
  std::atomic<long> frames_written_ = 0;

  std::array<FrameState, slots> pending_;  // a ring: frames queued_ - written_ ... queued_ - 1
  std::size_t queued_ = 0, written_ = 0;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread writer_;
};

}  // namespace idealgas
