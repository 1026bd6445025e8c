#include "app/trajectory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/atomic_file.h"

#include "core/walls.h"

namespace idealgas {

namespace {

// The per-particle columns. The species is a placeholder symbol ("X", a dummy
// atom to ASE): these particles are not atoms of any element.
// ASE reads `masses` (its own name for them) as the atoms' masses. A gas of
// two kinds adds `tags`, the kind (1 or 2): ASE reads it as the atoms' tags,
// which its viewer colours by (View, Colors, By tag), and any reader of
// extended XYZ as a column of its own.
constexpr const char* properties = "Properties=species:S:1:pos:R:3:velo:R:3:radius:R:1:masses:R:1";
constexpr const char* properties_of_kinds =
    "Properties=species:S:1:pos:R:3:velo:R:3:radius:R:1:masses:R:1:tags:I:1";
constexpr char species[] = "X";
// The box is a closed wall on every side, never periodic.
constexpr const char* no_periodic_boundaries = "pbc=\"F F F\"";

// The longest shortest-round-trip double, "-2.2250738585072014e-308", is 24 characters.
constexpr int number_buffer_size = 32;

template <typename Number>
void append_number(std::string& out, Number value) {
  char text[number_buffer_size];
  out.append(text, std::to_chars(text, text + number_buffer_size, value).ptr);
}

// " <radius> <mass>", the end of every particle's line, and with two kinds
// " <kind>" after them.
std::string radius_and_mass_columns(double radius, double mass, int kind = 0) {
  char text[3 * (1 + number_buffer_size)];
  char* end = text;
  for (double value : {radius, mass}) {
    *end++ = ' ';
    end = std::to_chars(end, text + sizeof text, value).ptr;
  }
  if (kind > 0) {
    *end++ = ' ';
    end = std::to_chars(end, text + sizeof text, kind).ptr;
  }
  return std::string(text, end);
}

// The end of each kind's lines: one for a gas of one kind.
std::vector<std::string> kind_columns(const IdealGaz& gas) {
  if (gas.masses.empty()) return {radius_and_mass_columns(gas.R, m)};  // m: every particle's
  return {radius_and_mass_columns(gas.R, gas.mass_of(0), 1),
          radius_and_mass_columns(gas.R, gas.mass_of(gas.particle_count() - 1), 2)};
}

std::vector<unsigned char> kinds_of(const IdealGaz& gas) {
  std::vector<unsigned char> kinds;
  if (gas.masses.empty()) return kinds;
  for (int i = 0; i < gas.particle_count(); ++i)
    kinds.push_back(static_cast<unsigned char>(gas.kind_of(i)));
  return kinds;
}

long checked_every(long every) {
  if (every < 1)
    throw std::invalid_argument("steps between trajectory frames must be at least 1, not " +
                                std::to_string(every));
  return every;
}

// The box's edges along x, y and z as the lattice vectors, from the origin.
void append_comment_line(std::string& out, long step, const FrameState& gas,
                         const std::string& provenance, bool two_kinds) {
  const long time = step;  // one time unit per step
  out += "Lattice=\"";
  append_number(out, gas.xmax);
  out += " 0 0 0 ";
  append_number(out, gas.ymax);
  out += " 0 0 0 ";
  append_number(out, gas.zmax);
  out += "\" ";
  out += two_kinds ? properties_of_kinds : properties;
  out += ' ';
  out += no_periodic_boundaries;
  out += " step=";
  append_number(out, step);
  out += " time=";
  append_number(out, time);
  if (!provenance.empty()) out += ' ' + provenance;
  out += '\n';
}

// Formatted straight into the frame's text, since these lines are nearly all
// of the writer's cost.
void append_particle_lines(std::string& out, const FrameState& gas,
                           const std::vector<std::string>& ends,
                           const std::vector<unsigned char>& kinds) {
  std::size_t longest_end = 0;
  for (const std::string& end : ends) longest_end = std::max(longest_end, end.size());
  const std::size_t max_line_bytes =
      sizeof species + 6 * (1 + number_buffer_size) + longest_end + 1;
  const std::size_t start = out.size();
  out.resize(start + gas.particle_count() * max_line_bytes);
  char* end = out.data() + start;
  for (int i = 0; i < gas.particle_count(); ++i) {
    end = std::copy(species, species + sizeof species - 1, end);
    for (const std::vector<double>* column : gas.columns()) {
      const double value = (*column)[i];
      *end++ = ' ';
      end = std::to_chars(end, end + number_buffer_size, value).ptr;
    }
    const std::string& radius_and_mass = ends[kinds.empty() ? 0 : kinds[i]];
    end = std::copy(radius_and_mass.begin(), radius_and_mass.end(), end);
    *end++ = '\n';
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

std::string other_trajectory_format(const std::string& path) {
  static constexpr std::pair<const char*, const char*> formats[] = {
      {".pdb", "PDB"}, {".dcd", "DCD"},   {".gsd", "GSD"},      {".lammpstrj", "LAMMPS dump"},
      {".h5", "HDF5"}, {".hdf5", "HDF5"}, {".h5md", "H5MD"},    {".xtc", "XTC"},
      {".trr", "TRR"}, {".nc", "NetCDF"}, {".netcdf", "NetCDF"}, {".gro", "GROMACS GRO"},
      {".mol2", "MOL2"}, {".cif", "CIF"}};
  // The frames are plain text: a compressor's name would be a file it cannot read.
  if (const std::string compressor = compressor_named(path); !compressor.empty())
    return compressor + "-compressed";
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, format] : formats)
    if (extension == suffix) return format;
  return "";
}

void FrameState::copy_from(long frame_step, const IdealGaz& gas) {
  step = frame_step;
  xmax = gas.xmax, ymax = gas.ymax, zmax = gas.zmax;
  x = gas.r.x, y = gas.r.y, z = gas.r.z;  // same sizes each time: no allocation after the first
  vx = gas.v.x, vy = gas.v.y, vz = gas.v.z;
}

void FrameState::reflect_at_walls(double radius) {
  const struct {
    std::vector<double>&position, &velocity;
    double extent;
  } axes[] = {{x, vx, xmax}, {y, vy, ymax}, {z, vz, zmax}};
  for (const auto& axis : axes)
    for (std::size_t i = 0; i < axis.position.size(); ++i) {
      const Reflection hit =
          reflect_specular(axis.position[i], axis.velocity[i], radius, axis.extent - radius);
      axis.position[i] = hit.position;
      axis.velocity[i] = hit.velocity;
    }
}

TrajectoryWriter::TrajectoryWriter(std::string path, const IdealGaz& gas, long every,
                                   std::string provenance)
    : every_(checked_every(every)),
      provenance_(std::move(provenance)),
      line_ends_(kind_columns(gas)),
      kinds_(kinds_of(gas)),
      file_(std::move(path), "the trajectory") {
  for (FrameState& state : pending_) state.copy_from(0, gas);  // sizes the slots once
  writer_ = std::thread([this] { write_frames(); });
  enqueue(0, gas);
}

TrajectoryWriter::~TrajectoryWriter() { stop_writer(); }

void TrajectoryWriter::after_wall_pass(long step, const IdealGaz& gas) {
  if (step > 0 && step % every_ == 0) enqueue(step, gas);
}

void TrajectoryWriter::run_done(long steps, const IdealGaz& gas) {
  enqueue(steps, gas, /*last=*/true);
}

void TrajectoryWriter::finish() {
  stop_writer();
  {
    const std::lock_guard lock(mutex_);
    rethrow_failure();
  }
  file_.commit();
}

void TrajectoryWriter::enqueue(long step, const IdealGaz& gas, bool last) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_ || queued_ - written_ < slots; });
  rethrow_failure();
  FrameState& state = pending_[queued_ % slots];
  lock.unlock();  // the slot is free: the writer does not touch it until it is queued
  state.copy_from(step, gas);
  if (last) state.reflect_at_walls(gas.R);
  lock.lock();
  ++queued_;
  changed_.notify_all();
}

void TrajectoryWriter::write_frames() {
  for (;;) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return closing_ || written_ < queued_; });
    if (written_ == queued_) return;  // closing, with nothing left
    const FrameState& state = pending_[written_ % slots];
    lock.unlock();
    try {
      write_frame(state);
    } catch (...) {
      lock.lock();
      failure_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    lock.lock();
    ++written_;
    changed_.notify_all();
  }
}

void TrajectoryWriter::stop_writer() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

void TrajectoryWriter::rethrow_failure() {
  if (failure_) std::rethrow_exception(failure_);
}

void TrajectoryWriter::write_frame(const FrameState& state) {
  frame_.clear();
  append_number(frame_, static_cast<long>(state.particle_count()));
  frame_ += '\n';
  append_comment_line(frame_, state.step, state, provenance_, !kinds_.empty());
  append_particle_lines(frame_, state, line_ends_, kinds_);

  file_.stream().write(frame_.data(), static_cast<std::streamsize>(frame_.size()));
  if (!file_.stream()) file_.fail_writing();
  ++frames_written_;
}

}  // namespace idealgas
