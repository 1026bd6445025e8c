#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  mode_t mode = default_file_mode();
  struct stat existing {};
  if (::stat(path_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) fail("is a directory", 0);
    // Even root must not replace a file its owner marked read-only.
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path_.c_str(), W_OK) != 0)
      fail("is read-only", 0);
    mode = existing.st_mode & 07777;
  }
  std::vector<char> name(path_.begin(), path_.end());
  const char suffix[] = ".tmp-XXXXXX";
  name.insert(name.end(), suffix, suffix + sizeof suffix);  // with the terminating zero
  const int fd = ::mkstemp(name.data());
  if (fd < 0) fail("cannot be created", errno);
  temporary_ = name.data();
  const bool mode_set = ::fchmod(fd, mode) == 0;
  ::close(fd);
  if (!mode_set) fail("cannot be created", errno);
  out_.open(temporary_, std::ios::binary | std::ios::trunc);
  if (!out_) fail("cannot be created", errno);
}

AtomicFile::~AtomicFile() {
  if (!committed_ && !temporary_.empty()) std::remove(temporary_.c_str());
}

void AtomicFile::commit() {
  errno = 0;
  out_.flush();
  if (!out_) fail("could not be written", errno);
  out_.close();
  if (out_.fail()) fail("could not be written", errno);
  // The data must be on disk before the name points at it.
  const int fd = ::open(temporary_.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    fail("could not be written", error);
  }
  ::close(fd);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) fail("could not be written", errno);
  committed_ = true;
}

void AtomicFile::fail(const std::string& what, int error) const {
  std::string message = path_ + " " + what;
  if (error != 0) message += std::string(": ") + std::strerror(error);
  throw OutputFileError(message);
}

}  // namespace idealgas
