// The trajectory file: which frames, their header, the state to the last bit,
// and a file that appears completely or not at all. The oracle for the numbers
// is the gas itself, read back with std::from_chars.
#include "app/trajectory.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <bit>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace idealgas {
namespace {

namespace fs = std::filesystem;

// Every gas in these tests is drawn from this seed, so a second IdealGaz built from it starts in
// the same state and serves as the reference.
constexpr std::uint32_t fixed_seed = 1;

using ParticleRow = std::array<double, 6>;  // x, y, z, vx, vy, vz
using State = std::vector<ParticleRow>;

// Copies the gas into rows in the file's column order, so that expect_same_state() can compare
// index by index and later steps leave the record alone.
State state_of(const IdealGaz& gas) {
  State state;
  for (int i = 0; i < gas.particle_count(); ++i)
    state.push_back({gas.r.x[i], gas.r.y[i], gas.r.z[i], gas.v.x[i], gas.v.y[i], gas.v.z[i]});
  return state;
}

// One frame as read back. The first two lines stay verbatim for the header test; the vectors run
// parallel, one entry a particle.
struct Frame {
  std::string count_line;
  std::string comment;
  std::vector<std::string> species;
  State rows;
  std::vector<double> radii, masses;  // the last two columns
};

// The whole token must be a number: "1.5x" stops at the x and is reported. A failure is recorded
// without ending the test, and a token that is no number at all yields 0.
double parse_double(const std::string& token) {
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc{} || end != token.data() + token.size())
    ADD_FAILURE() << "not a number: '" << token << "'";
  return value;
}

// Reads count line, comment and that many particle lines until no count line is left, so a file
// that cannot be opened gives no frames. A count line that is not a number makes stoi throw, which
// fails the test.
std::vector<Frame> parse_trajectory(const fs::path& path) {
  std::ifstream file(path);
  std::vector<Frame> frames;
  Frame frame;
  while (std::getline(file, frame.count_line)) {
    std::getline(file, frame.comment);
    const int count = std::stoi(frame.count_line);
    // The same Frame is filled again for each frame and copied into the result; without the
    // clearing, the second would also hold the first one's particles.
    frame.species.clear();
    frame.rows.clear();
    frame.radii.clear();
    frame.masses.clear();
    for (int i = 0; i < count; ++i) {
      std::string line;
      std::getline(file, line);
      std::istringstream fields(line);
      std::string species, token;
      fields >> species;
      frame.species.push_back(species);
      ParticleRow row{};
      for (double& value : row) {
        fields >> token;
        value = parse_double(token);
      }
      for (std::vector<double>* column : {&frame.radii, &frame.masses}) {
        fields >> token;
        column->push_back(parse_double(token));
      }
      // The species, six state values, radius and mass make nine fields; a tenth means that the
      // columns no longer match the header.
      if (fields >> token) ADD_FAILURE() << "more than nine fields: " << line;
      frame.rows.push_back(row);
    }
    frames.push_back(frame);
  }
  return frames;
}

long step_of(const Frame& frame) {
  // The key with its leading space is six characters, so " step=20 time=20" is read from the 2 on
  // and stol stops at the next space: 20. A comment without a step gives -1, which no expected
  // list contains.
  const auto at = frame.comment.find(" step=");
  return at == std::string::npos ? -1 : std::stol(frame.comment.substr(at + 6));
}

// Equal to the last bit, signed zeros told apart.
bool same_bits(double a, double b) {
  // With == the values 0.0 and -0.0 would pass as equal, and a NaN would differ even from its own
  // copy.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_same_state(const State& written, const State& gas) {
  // The loops index both states by the gas's size, so the sizes must match first. This assertion
  // leaves only the helper; the calling test goes on.
  ASSERT_EQ(written.size(), gas.size());
  for (std::size_t i = 0; i < gas.size(); ++i)
    for (std::size_t c = 0; c < 6; ++c)
      if (!same_bits(written[i][c], gas[i][c]))
        ADD_FAILURE() << "particle " << i << " column " << c << ": written " << written[i][c]
                      << ", gas " << gas[i][c];
}

// Passes the run to the writer and keeps the gas's own state at every frame
// step, taken at the same point of the step. The last state is taken by
// record_last_state() after the run, through the gas's own wall pass.
class RecordingTee : public RunObserver {
 public:
  // Step 0 is recorded here, so the tee must be built before cycle() moves the gas.
  RecordingTee(TrajectoryWriter& writer, const IdealGaz& gas) : writer_(writer) {
    states[0] = state_of(gas);
  }
  void after_wall_pass(long step, const IdealGaz& gas) override {
    writer_.after_wall_pass(step, gas);
    // Step 0 is left out because this call comes after the wall pass and would overwrite the drawn
    // state that the constructor kept.
    if (step > 0 && step % writer_.every() == 0) states[step] = state_of(gas);
  }
  void run_done(long steps, const IdealGaz& gas) override {
    writer_.run_done(steps, gas);
    last_step_ = steps;
  }
  // Call it after cycle(), since run_done() supplies the step it files the state under. It changes
  // the gas, which afterwards no longer stands as the run left it.
  void record_last_state(IdealGaz& gas) {
    gas.zero_step_tallies();
    gas.changespeedwall();
    states[last_step_] = state_of(gas);
  }
  // Keyed by step and ordered, so the last entry is the end of the run.
  std::map<long, State> states;

 private:
  TrajectoryWriter& writer_;
  long last_step_ = -1;
};

// Every case of a test writes to the same target, each run replacing the file of the one before,
// so a case must read its frames before the next one starts.
class TrajectoryTest : public testing_support::ScratchDirectoryTest {
 protected:
  fs::path target() const { return dir_ / "run.xyz"; }

  // A seeded run writing every `every`-th step; returns the report.
  std::string run_with_trajectory(const RunParameters& run, long every) {
    IdealGaz gas(fixed_seed);
    TrajectoryWriter writer(target().string(), gas, every);
    std::ostringstream report;
    gas.cycle(report, run, &writer);
    // The file takes its place at target() only through finish(); without it a reader would find
    // the old file or none.
    writer.finish();
    return report.str();
  }
};

// The rule for a run of T steps: step 0, every multiple of K, and T once. With T = 2 x 5 and K = 3
// that is 0, 3, 6, 9 and then 10; with K beyond T just the two ends remain.
TEST_F(TrajectoryTest, InitialStateEveryKthStepAndTheLastState) {
  const struct {
    RunParameters run;
    long every;
    std::vector<long> steps;
  } cases[] = {
      {{2, 5}, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{2, 5}, 3, {0, 3, 6, 9, 10}},
      {{2, 5}, 5, {0, 5, 10}},  // K divides T: the last state is a K-th step too
      {{2, 5}, 10, {0, 10}},
      {{2, 5}, 11, {0, 10}},
      {{2, 5}, LONG_MAX, {0, 10}},
      {{1, 1}, 1, {0, 1}},
      {{3, 7}, 4, {0, 4, 8, 12, 16, 20, 21}},  // frames run across block boundaries
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.run.blocks << " x " << c.run.steps_per_block << " steps, every " << c.every);
    run_with_trajectory(c.run, c.every);
    std::vector<long> steps;
    for (const Frame& frame : parse_trajectory(target())) steps.push_back(step_of(frame));
    // Comparing whole lists also catches a frame written twice or out of order.
    EXPECT_EQ(steps, c.steps);
  }
}

TEST_F(TrajectoryTest, HeaderNamesTheBoxTheColumnsTheStepAndTheTime) {
  const struct {
    GasParameters gas;
    const char* lattice;
  } cases[] = {
      {{}, "Lattice=\"10 0 0 0 10 0 0 0 100\""},
      {{.particles = 7, .xmax = 2.5, .ymax = 3, .zmax = 1e6},
       "Lattice=\"2.5 0 0 0 3 0 0 0 1e+06\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lattice);
    IdealGaz gas(fixed_seed, c.gas);
    TrajectoryWriter writer(target().string(), gas, 2, "program=idealgas seed=1");
    std::ostringstream report;
    gas.cycle(report, {1, 3}, &writer);
    writer.finish();
    const std::vector<Frame> frames = parse_trajectory(target());
    ASSERT_EQ(frames.size(), 3u);
    for (const long step : {0, 2, 3}) {
      // Three steps with every second one written give frames 0, 2 and 3; (step + 1) / 2 in whole
      // numbers maps these to the indices 0, 1 and 2.
      const Frame& frame = frames[(step + 1) / 2];
      EXPECT_EQ(frame.count_line, std::to_string(c.gas.particles));
      EXPECT_EQ(frame.comment,
                std::string(c.lattice) +
                    " Properties=species:S:1:pos:R:3:velo:R:3:radius:R:1:masses:R:1 pbc=\"F F F\" "
                    "step=" +
                    std::to_string(step) + " time=" + std::to_string(step) +
                    " program=idealgas seed=1");
      EXPECT_EQ(frame.species, std::vector<std::string>(c.gas.particles, "X"));
      EXPECT_EQ(frame.radii, std::vector<double>(c.gas.particles, c.gas.radius));
      EXPECT_EQ(frame.masses, std::vector<double>(c.gas.particles, m));
    }
  }
}

// The tee stands between the gas and the writer, so both see the same state at the same call.
// Every third of 20 steps gives 0, 3, ..., 18, and the end adds 20, which is no multiple of 3:
// eight frames.
TEST_F(TrajectoryTest, FramesHoldTheGasStateToTheLastBit) {
  IdealGaz gas(fixed_seed);
  TrajectoryWriter writer(target().string(), gas, 3);
  RecordingTee tee(writer, gas);
  std::ostringstream report;
  gas.cycle(report, {2, 10}, &tee);
  writer.finish();
  tee.record_last_state(gas);  // the gas's own wall pass, after the writer copied the state
  ASSERT_EQ(tee.states.rbegin()->first, 20);

  const std::vector<Frame> frames = parse_trajectory(target());
  ASSERT_EQ(frames.size(), tee.states.size());
  for (const Frame& frame : frames) {
    SCOPED_TRACE(testing::Message() << "step " << step_of(frame));
    // Checked before the lookup, because operator[] would insert an empty state for a step that
    // was never recorded.
    ASSERT_EQ(tee.states.count(step_of(frame)), 1u);
    expect_same_state(frame.rows, tee.states[step_of(frame)]);
  }
  // The first frame is the drawn state, before the first wall pass reflects
  // the particles that start beyond a contact plane moving outward.
  EXPECT_EQ(frames.front().rows, state_of(IdealGaz(fixed_seed)));
}

TEST_F(TrajectoryTest, EveryPositionOfADefaultRunLiesInTheBox) {
  run_with_trajectory({}, TrajectoryWriter::default_every);
  const std::vector<Frame> frames = parse_trajectory(target());
  ASSERT_EQ(frames.size(), 101u);  // steps 0, 100, ..., 10000
  EXPECT_EQ(step_of(frames.back()), 10000);
  // The default box, the same 10 x 10 x 100 that the header test expects in the lattice.
  const double box[3] = {10, 10, 100};
  // The condition is the negation of "inside", so a NaN coordinate, for which every comparison is
  // false, is reported too.
  for (const Frame& frame : frames)
    for (std::size_t i = 0; i < frame.rows.size(); ++i)
      for (int axis = 0; axis < 3; ++axis)
        if (!(frame.rows[i][axis] >= 0 && frame.rows[i][axis] <= box[axis]))
          ADD_FAILURE() << "step " << step_of(frame) << " particle " << i << " axis " << axis
                        << " at " << frame.rows[i][axis];
}

// The plain run has no observer and the other one has the writer; equal text shows that watching
// the gas does not disturb it, at the default interval and with a frame at every step.
TEST_F(TrajectoryTest, WritingATrajectoryLeavesTheReportAsItWas) {
  const struct {
    RunParameters run;
    long every;
  } cases[] = {{{}, TrajectoryWriter::default_every}, {{3, 100}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "every " << c.every);
    std::ostringstream plain;
    IdealGaz(fixed_seed).cycle(plain, c.run);
    EXPECT_EQ(run_with_trajectory(c.run, c.every), plain.str());
  }
}

// An interval of 0 would make step % every a division by zero, so the constructor has to refuse
// it.
TEST_F(TrajectoryTest, EveryBelowOneIsRejectedBeforeAnyFileIsMade) {
  const IdealGaz gas(fixed_seed);
  for (long every : {0L, -1L, LONG_MIN}) {
    SCOPED_TRACE(every);
    EXPECT_THROW((TrajectoryWriter{target().string(), gas, every}), std::invalid_argument);
  }
  EXPECT_EQ(entries(), 0);
}

// Three ways to fail: a file without write permission, a directory that does not exist, and a path
// that is itself a directory. Each must throw from the constructor, before a step is computed. The
// one entry left is read_only.xyz.
TEST_F(TrajectoryTest, UnwritablePathsAreErrorsAndLeaveTheOldFile) {
  const IdealGaz gas(fixed_seed);
  const fs::path read_only = dir_ / "read_only.xyz";
  std::ofstream(read_only) << "old\n";
  fs::permissions(read_only, fs::perms::owner_read);
  for (const fs::path& path : {read_only, dir_ / "no_such_dir" / "run.xyz", dir_}) {
    SCOPED_TRACE(path.string());
    EXPECT_THROW((TrajectoryWriter{path.string(), gas}), OutputFileError);
  }
  EXPECT_EQ(read(read_only), "old\n");
  EXPECT_EQ(entries(), 1);
}

TEST_F(TrajectoryTest, AnUnfinishedRunLeavesTheOldFile) {
  std::ofstream(target()) << "old\n";
  {
    // The inner scope destroys the writer before the checks, so they see the directory after its
    // cleanup. The single entry expected is the old target.
    IdealGaz gas(fixed_seed);
    TrajectoryWriter writer(target().string(), gas, 1);
    std::ostringstream report;
    gas.cycle(report, {1, 10}, &writer);
  }  // no finish(): the run failed after its steps
  EXPECT_EQ(read(target()), "old\n");
  EXPECT_EQ(entries(), 1) << "temporary file left behind";
}

// Lowers the largest file this process may write, as a full disk would stop
// it, and puts the limit back afterwards.
class FileSizeLimit {
 public:
  // Only the soft limit is lowered: an unprivileged process may raise that again up to the hard
  // limit, but could not restore a lowered hard one. The limit holds for the whole process, so
  // keep the scope short.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
    // By default this signal ends the process, and the test program with it.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the old handler is never in force while the low limit still
    // is.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(TrajectoryTest, AWriteThatFailsMidRunStopsItAndLeavesTheOldFile) {
  std::ofstream(target()) << "old\n";
  IdealGaz gas(fixed_seed);
  std::ostringstream report;
  {
    // Declared before the writer and so destroyed after it: the writer's cleanup still runs under
    // the limit, and the checks below run without it.
    const FileSizeLimit limit(64 * 1024);  // about six frames of 100 particles
    TrajectoryWriter writer(target().string(), gas, 1);
    try {
      gas.cycle(report, {1, 100}, &writer);
      writer.finish();
      ADD_FAILURE() << "no error";
    } catch (const OutputFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("could not be written"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // A failure noticed only in finish() would come after cycle() had written its report, so the
  // empty text shows that the error stopped the run itself.
  EXPECT_EQ(report.str(), "") << "the run went on after the failure";
  EXPECT_EQ(read(target()), "old\n");
  EXPECT_EQ(entries(), 1) << "temporary file left behind";
}

}  // namespace
}  // namespace idealgas
