// An output file that appears complete or not at all: the text goes to a
// temporary file beside the target, which replaces the target only when every
// byte has been written. A failure leaves any existing file as it was.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

namespace idealgas {

class OutputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AtomicFile {
 public:
  // Throws OutputFileError if the target is an existing read-only file or the
  // temporary file cannot be created (no such directory, no permission).
  explicit AtomicFile(std::string path);
  ~AtomicFile();  // an uncommitted file is removed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& stream() { return out_; }
  const std::string& path() const { return path_; }

  // Flushes, syncs and renames onto the target; throws OutputFileError on any failure.
  void commit();

 private:
  [[noreturn]] void fail(const std::string& what, int error) const;

  std::string path_;
  std::string temporary_;
  std::ofstream out_;
  bool committed_ = false;
};

}  // namespace idealgas
