// Output files are written completely or not at all.
#include "app/atomic_file.h"
#include "scratch_directory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// The signal a test sends the process as the next staging file or scratch
// directory comes into being, between its creation and anything after it.
std::atomic<int> signal_on_creation{0};

namespace {
void send_if_asked() {
  if (const int signal_number = signal_on_creation.exchange(0)) ::kill(::getpid(), signal_number);
}
}  // namespace

// The C library's, with the signal sent as each returns.
extern "C" int mkstemp(char* name) {
  using Real = int (*)(char*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkstemp"));
  const int fd = real(name);
  send_if_asked();
  return fd;
}

extern "C" char* mkdtemp(char* name) {
  using Real = char* (*)(char*);
  static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "mkdtemp"));
  char* made = real(name);
  send_if_asked();
  return made;
}

namespace idealgas {
namespace {

namespace fs = std::filesystem;

using AtomicFileTest = testing_support::ScratchDirectoryTest;

TEST_F(AtomicFileTest, AppearsOnlyOnCommit) {
  const fs::path target = dir_ / "out.csv";
  {
    AtomicFile file(target.string());
    file.stream() << "step,pressure\n";
    EXPECT_FALSE(fs::exists(target));
    file.commit();
  }
  EXPECT_EQ(read(target), "step,pressure\n");
  EXPECT_EQ(entries(), 1) << "temporary file left behind";
}

TEST_F(AtomicFileTest, AnAbandonedFileLeavesTheOldOneAsItWas) {
  const fs::path target = dir_ / "out.csv";
  std::ofstream(target) << "old\n";
  {
    AtomicFile file(target.string());
    file.stream() << "new, unfinished";
  }  // no commit: the run failed
  EXPECT_EQ(read(target), "old\n");
  EXPECT_EQ(entries(), 1);
}

// A replaced file keeps its owner, group and mode (root rewriting a user's
// file); another hard link to it keeps the old contents whole, since only a
// rename replaces a file all at once.
TEST_F(AtomicFileTest, AReplacedFileKeepsItsOwnerAndModeAndLeavesOtherLinksWhole) {
  const fs::path target = dir_ / "out.csv", other_name = dir_ / "link.csv";
  std::ofstream(target) << "old\n";
  fs::create_hard_link(target, other_name);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
  }
  {
    AtomicFile file(target.string());
    file.stream() << "new\n";
    file.commit();
  }
  struct stat replaced {};
  ASSERT_EQ(::stat(target.c_str(), &replaced), 0);
  EXPECT_EQ(replaced.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(replaced.st_uid, 4321u);
    EXPECT_EQ(replaced.st_gid, 4322u);
  }
  EXPECT_EQ(read(target), "new\n");
  EXPECT_EQ(read(other_name), "old\n");
  EXPECT_EQ(entries(), 2);
}

TEST_F(AtomicFileTest, UnwritableTargetsAreErrors) {
  const fs::path read_only = dir_ / "read_only.json";
  std::ofstream(read_only) << "keep\n";
  fs::permissions(read_only, fs::perms::owner_read);
  EXPECT_THROW(AtomicFile{read_only.string()}, OutputFileError);
  EXPECT_EQ(read(read_only), "keep\n");
  EXPECT_THROW(AtomicFile{(dir_ / "no_such_dir" / "x.csv").string()}, OutputFileError);
  EXPECT_THROW(AtomicFile{dir_.string()}, OutputFileError);
}

// A signal that arrives just as a staging file or the plot's scratch
// directory is created, before anything else happens, still finds it removed:
// taken on the creating thread, or on another thread while the creation ends.
TEST_F(AtomicFileTest, ASignalAsAScratchPathIsCreatedStillRemovesIt) {
  const std::string target = file("out.csv");
  const std::string tmpdir = dir_.string();
  for (const bool other_thread : {false, true}) {
    for (const bool directory : {false, true}) {
      SCOPED_TRACE(std::string(directory ? "scratch directory" : "staging file") +
                   (other_thread ? ", another thread running" : ""));
      EXPECT_EXIT(
          {
            install_signal_cleanup();
            std::jthread idle;
            if (other_thread)
              idle = std::jthread([](std::stop_token stop) {
                while (!stop.stop_requested())
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              });
            ::setenv("TMPDIR", tmpdir.c_str(), 1);
            signal_on_creation = SIGTERM;
            // The path stays while the signal ends the process (on whichever
            // thread takes it), so only the signal's clean-up can remove it.
            const auto until_the_signal_ends_it = [] {
              for (int waited = 0; waited < 1000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            };
            if (directory) {
              const ScratchDirectory scratch;
              until_the_signal_ends_it();
            } else {
              const StagedFile staged(target);
              until_the_signal_ends_it();
            }
            std::_Exit(0);  // not reached
          },
          ::testing::KilledBySignal(SIGTERM), "");
      std::string left;
      for (const auto& entry : fs::directory_iterator(dir_)) left.append(entry.path().string()).append(" ");
      EXPECT_EQ(left, "") << "left behind";
      for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    }
  }
}

}  // namespace
}  // namespace idealgas
