// Output files that appear complete or not at all: the bytes go to a temporary
// file beside the target, which replaces the target only when every byte has
// been written. A failure leaves any existing file as it was.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

namespace idealgas {

class OutputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An empty temporary file beside `target`, with the mode the target has or
// would get. Removed on destruction unless it has replaced the target.
class StagedFile {
 public:
  // Throws OutputFileError if the target is a directory or an existing
  // read-only file, or if the temporary file cannot be created.
  explicit StagedFile(std::string target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& target() const { return target_; }
  const std::string& temporary() const { return temporary_; }

  // Syncs the temporary file to disk and renames it onto the target.
  void replace_target();
  [[noreturn]] void fail(const std::string& what, int error) const;

 private:
  std::string target_;
  std::string temporary_;
  bool replaced_ = false;
};

// A staged file written through a stream.
class AtomicFile {
 public:
  explicit AtomicFile(std::string path);
  std::ostream& stream() { return out_; }
  const std::string& path() const { return staged_.target(); }

  // Flushes and replaces the target; throws OutputFileError on any failure.
  void commit();

 private:
  StagedFile staged_;
  std::ofstream out_;
};

}  // namespace idealgas
