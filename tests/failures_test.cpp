// Failures are reported, nothing hangs: the program under broken outputs,
// scarce memory and extreme but valid inputs.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/ideal_gaz.h"
#include "program_runner.h"
#include "scratch_directory.h"

namespace idealgas {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Each of the three states of standard output is crossed with five command lines, two that print
// the report and three that stream a table. The expected error line is joined from two halves: the
// command line gives what could not be written, the state gives the system's reason.
TEST(Failures, BrokenStandardOutputIsAOneLineErrorAndAFailure) {
  // The path matters only with Stdout::file; the closed and broken-pipe modes leave it empty.
  const auto standard_output = [](Stdout mode, std::string path = "") {
    RunSettings settings;
    settings.stdout_mode = mode;
    settings.stdout_path = std::move(path);
    return settings;
  };
  const struct {
    const char* name;
    RunSettings settings;
    const char* message;  // none: the program ends quietly by SIGPIPE, as other tools do
  } cases[] = {
      {"full disk", standard_output(Stdout::file, "/dev/full"), ": No space left on device"},
      {"closed", standard_output(Stdout::closed), ": Bad file descriptor"},
      {"reader gone", standard_output(Stdout::broken_pipe), nullptr},
  };
  for (const auto& c : cases) {
    // Only the first element is spelled as a std::pair: it fixes the list's element type, from
    // which the braced elements after it are built. The second member is therefore a const char*,
    // and the check below must wrap it in std::string before adding the reason.
    for (const auto& [args, what] :
         {std::pair{std::vector<std::string>{"--seed", "1"}, "cannot write the report"},
          {{"--seed", "1", "--runs", "2", "--steps", "10"}, "cannot write the report"},
          {{"--seed", "1", "--sweep", "speed=1:2:2", "--steps", "10"},
           "cannot write the CSV to standard output"},
          {{"--seed", "1", "--steps", "10", "--csv", "-", "--quiet"},
           "cannot write the CSV to standard output"},
          {{"--seed", "1", "--steps", "10", "--trajectory", "-", "--quiet"},
           "cannot write the trajectory to standard output"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + args.back());
      const Outcome run = run_idealgas(args, c.settings);
      // Death by SIGPIPE shows as 128 plus the signal number, 141 on Linux, with nothing on
      // standard error. The continue also keeps the null message out of the string concatenation
      // below.
      if (c.message == nullptr) {
        EXPECT_EQ(run.exit_status, 128 + SIGPIPE);
        EXPECT_EQ(run.err, "");
        continue;
      }
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(count_lines(run.err), 1) << run.err;
      EXPECT_NE(run.err.find(std::string(what) + c.message), std::string::npos) << run.err;
    }
  }
}

// Whether the mount succeeded is kept in mounted_, which both lets a test skip itself and tells
// TearDown to unmount. The unmount comes before the base class's TearDown because a directory
// cannot be removed while something is mounted on it.
class OutputFiles : public ScratchDirectoryTest {
 protected:
  void TearDown() override {
    if (mounted_) ::umount(small_disk().c_str());
    ScratchDirectoryTest::TearDown();
  }
  std::string small_disk() const { return file("small_disk"); }
  // A 16 KiB file system, too small for a run's CSV; needs root.
  bool mount_small_disk() {
    // The mount point has to exist before mount() is called.
    fs::create_directories(small_disk());
    mounted_ = ::mount("tmpfs", small_disk().c_str(), "tmpfs", 0, "size=16k") == 0;
    return mounted_;
  }
  bool mounted_ = false;
};

TEST_F(OutputFiles, EveryKindOfOutputFailsInOneLineAndLeavesTheOldFile) {
  const std::string kept = file("kept");
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // next line takes the write permission away.
  std::ofstream(kept) << "old contents\n";
  fs::permissions(kept, fs::perms::owner_read);
  const std::string missing = file("no/such/dir/out");
  const struct {
    const char* option;
    std::vector<std::string> extra;
  } outputs[] = {
      {"--csv", {}}, {"--json", {}}, {"--jsonl", {}}, {"--trajectory", {}}, {"--plot", {}},
  };
  for (const auto& output : outputs) {
    // The three targets fail for different reasons: a file without write permission, a path whose
    // parent directories do not exist, and the scratch directory itself.
    for (const auto& [target, message] :
         {std::pair{kept, "is read-only"}, std::pair{missing, "cannot be created"},
          std::pair{dir_.string(), "is a directory"}}) {
      SCOPED_TRACE(std::string(output.option) + " " + target);
      const Outcome run = run_idealgas({"--seed", "1", "--steps", "10", output.option, target});
      EXPECT_EQ(run.exit_status, 1);
      EXPECT_EQ(run.out, "") << "the target is checked before the run";
      EXPECT_EQ(count_lines(run.err), 1) << run.err;
      EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(slurp(kept), "old contents\n");
  // Only "kept" may remain. The count would also rise if a run had created the missing parent
  // directories.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1) << "a temporary file was left";
}

TEST_F(OutputFiles, AFullDiskLeavesTheOldFileAndNoTemporary) {
  if (!mount_small_disk()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
  const std::string target = small_disk() + "/run.csv";
  std::ofstream(target) << "old\n";
  for (const char* option : {"--csv", "--trajectory"}) {
    SCOPED_TRACE(option);
    // No --steps here, unlike the other output tests: the run keeps its default length so that its
    // output outgrows the 16 KiB.
    const Outcome run = run_idealgas({"--seed", "1", option, target});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(count_lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("could not be written"), std::string::npos) << run.err;
    // The second option writes to the same target, so it too starts from the old contents only if
    // the first run left them alone.
    EXPECT_EQ(slurp(target), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(small_disk()), {}), 1);
  }
}

#ifndef IDEALGAS_SANITIZED  // the sanitizers reserve far more address space than any limit here
TEST(Failures, NoMemoryAtStartIsAOneLineErrorBeforeAnyReport) {
  RunSettings settings;
  settings.address_space_bytes = 10L << 20;  // enough to start, not for 100,000 particles
  const Outcome run = run_idealgas({"--particles", "100000", "--steps", "1"}, settings);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "idealgas: out of memory\n");
}
#endif

// Each run must finish; the time bound catches a hang, it is no performance bound.
TEST(ExtremeInputs, RunToAFiniteReport) {
  // The speed of 1e100 is large but its square, 1e200, and even its cube, 1e300, still fit in a
  // double, whose limit is about 1.8e308. The radius of 0.4999 makes a diameter of 0.9998 in a box
  // of side 1.
  const std::vector<std::string> cases[] = {
      {"--particles", "1"},
      {"--radius", "0"},
      {"--speed", "1e100", "--steps", "100"},
      {"--box", "1", "1", "1e6"},
      {"--speed", "1e100", "--box", "1e-6", "1e-6", "1e-6", "--radius", "0", "--steps", "100"},
      {"--radius", "0.4999", "--box", "1", "1", "1"},
      {"--box", "1e12", "1e12", "1e12"},
      {"--particles", "3000", "--blocks", "2", "--steps", "2"},
      {"--blocks", "1", "--steps", "1"},
  };
  for (const auto& args : cases) {
    // This string serves only the failure trace, giving a command that can be rerun by hand; the
    // run itself uses the vector below.
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    SCOPED_TRACE("idealgas --seed 7" + command);
    std::vector<std::string> full{"--seed", "7"};
    full.insert(full.end(), args.begin(), args.end());
    RunSettings settings;
    settings.timeout_seconds = 120;
    const Outcome run = run_idealgas(full, settings);
    // A hang ends the whole test here, rather than waiting up to 120 seconds for each later case
    // as well.
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // These are plain substring searches, so they also catch "-nan" and "-inf", but any word in
    // the report containing "nan" or "inf" would fail them too.
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("inf"), std::string::npos) << run.out;
  }
}

TEST(ExtremeInputs, TwoParticlesOnOnePointStayFinite) {
  IdealGaz gas(1, GasParameters{.particles = 2});
  // The separation is exactly zero, where a force of the form d/|d|^3 would be 0/0, a NaN that
  // spreads into every sum it enters.
  gas.r.x = {5, 5}, gas.r.y = {5, 5}, gas.r.z = {50, 50};
  std::ostringstream report;
  const RunResult result = gas.cycle(report);
  EXPECT_TRUE(std::isfinite(result.run.wall));
  EXPECT_TRUE(std::isfinite(result.run.gas_law));
}

TEST(ExtremeInputs, AnOverflowingForceStopsTheRunNamingParticleAndStep) {
  // 1e-120 apart: |d|^2 is still a normal double but |d|^3 underflows, so the
  // kick is infinite. (Near z = 0, where doubles that close exist.)
  IdealGaz gas(1, GasParameters{.particles = 2});
  // With x and y equal, the distance is the z difference alone: its square is 1e-240, above the
  // smallest normal double of about 2.2e-308, while its cube, 1e-360, lies below the smallest
  // denormal and becomes zero.
  gas.r.x = {5, 5}, gas.r.y = {5, 5}, gas.r.z = {1e-120, 2e-120};
  std::ostringstream report;
  // Caught by hand, not with EXPECT_THROW, so that the message can be compared word for word. The
  // stream is declared outside the try so it can still be read afterwards.
  try {
    gas.cycle(report);
    FAIL() << "the run went on with a non-finite state";
  } catch (const NonFiniteStateError& e) {
    EXPECT_STREQ(e.what(),
                 "the run broke down at step 0: particle 0 no longer has a finite position and "
                 "velocity");
  }
  EXPECT_EQ(report.str(), "") << "no report line from a broken run";
}

// Speeds that are finite but whose squares overflow (a tiny --mass under
// the Coulomb kicks): no particle to name, and the line says what overflowed.
TEST(ExtremeInputs, AnOverflowingKineticEnergyStopsTheRunSayingSo) {
  IdealGaz gas(1, GasParameters{.particles = 2, .charge = 0});
  // The square of 1e200 would be 1e400, past the largest double, though the speed itself is
  // finite. With the charge at zero, the overflow comes from this speed and not from a Coulomb
  // kick.
  gas.v.x = {1e200, 1};
  std::ostringstream report;
  try {
    gas.cycle(report);
    FAIL() << "the run went on with an infinite kinetic energy";
  } catch (const NonFiniteStateError& e) {
    EXPECT_STREQ(e.what(),
                 "the run broke down at step 0: the kinetic energy overflowed (the particles' "
                 "speeds and masses are beyond what a double's square holds)");
  }
}

}  // namespace
}  // namespace idealgas
