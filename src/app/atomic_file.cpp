#include "app/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace idealgas {

namespace {

// The mode a new file would get from open(2): 0666 less the umask.
mode_t default_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A stream that failed while writing no longer knows why; a file system with
// no room left is by far the likeliest cause, and it can be checked.
int likely_write_error(const std::string& path) {
  struct statvfs disk {};
  if (errno != 0) return errno;
  if (::statvfs(path.c_str(), &disk) == 0 && disk.f_bavail == 0) return ENOSPC;
  return 0;
}

}  // namespace

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
  mode_t mode = default_file_mode();
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) fail("is a directory", 0);
    // Even root must not replace a file its owner marked read-only.
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::access(target_.c_str(), W_OK) != 0)
      fail("is read-only", 0);
    mode = existing.st_mode & 07777;
  }
  std::vector<char> name(target_.begin(), target_.end());
  const char suffix[] = ".tmp-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
  const int fd = ::mkstemp(name.data());
  if (fd < 0) fail("cannot be created", errno);
  temporary_ = name.data();
  const bool mode_set = ::fchmod(fd, mode) == 0;
  const int error = errno;
  ::close(fd);
  if (!mode_set) fail("cannot be created", error);
}

StagedFile::~StagedFile() {
  if (!replaced_ && !temporary_.empty()) std::remove(temporary_.c_str());
}

void StagedFile::replace_target() {
  // The data must be on disk before the name points at it.
  const int fd = ::open(temporary_.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    fail("could not be written", error);
  }
  ::close(fd);
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail("could not be written", errno);
  replaced_ = true;
}

void StagedFile::fail(const std::string& what, int error) const {
  std::string message = target_ + " " + what;
  if (error != 0) message += std::string(": ") + std::strerror(error);
  throw OutputFileError(message);
}

AtomicFile::AtomicFile(std::string path) : staged_(std::move(path)) {
  out_.open(staged_.temporary(), std::ios::binary | std::ios::trunc);
  if (!out_) staged_.fail("cannot be created", errno);
}

void AtomicFile::commit() {
  errno = 0;
  out_.flush();
  if (!out_) staged_.fail("could not be written", likely_write_error(staged_.temporary()));
  out_.close();
  if (out_.fail()) staged_.fail("could not be written", likely_write_error(staged_.temporary()));
  staged_.replace_target();
}

}  // namespace idealgas
