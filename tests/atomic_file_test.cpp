// Output files are written completely or not at all.
#include "app/atomic_file.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace idealgas
