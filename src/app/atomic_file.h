// Output files that appear complete or not at all: the bytes go to a temporary
// file beside the target, which replaces the target only when every byte has
// been written. A failure leaves any existing file as it was.
//
// Only regular files are replaced. A target that is something else (a device
// such as /dev/null, a FIFO, a pipe behind /dev/stdout, /dev/fd/N or a
// process substitution) is opened and written in place: replacing it would
// destroy it or cut off its reader.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

namespace idealgas {

class OutputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Paths that must not outlive the process, removed by remove_scratch_paths()
// from a signal handler: staging files, the plot's scratch files and their
// directory. Registration takes a lock-free slot; at most 64 at a time.
void register_scratch_path(const std::string& path);
void unregister_scratch_path(const std::string& path);
// Async-signal-safe: unlinks the files, then removes the directories.
void remove_scratch_paths();

// Every catchable signal that would end the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGXCPU, SIGALRM, SIGUSR1, the faults, the real-time
// signals, ...) removes the scratch paths, then ends the process by the same
// signal, unless the caller had it ignored (as nohup does) or a handler was
// there before (a sanitizer's); SIGXFSZ is ignored, so a file-size limit is a
// write error.
void install_signal_cleanup();

// Standard output's reader has gone: removes the scratch paths and ends the
// process by SIGPIPE (status 141 in a shell), as a write to the pipe would;
// if the caller had SIGPIPE ignored, writes `message` (one line) to standard
// error and exits with status 1 instead, as that write's EPIPE would be.
[[noreturn]] void end_for_lost_reader(const std::string& message);

// The file a target names once symbolic links are followed (a dangling link
// gives the file it would create); the target itself if it is no link.
std::string resolve_links(const std::string& target);

// The compressor a file name's extension names ("gzip" for ".gz"; also
// bzip2, xz and zstd, the extension in any case), or empty. The program writes plain
// text, so a name that promises a compressed file is refused rather than
// filled with text its readers would reject.
std::string compressor_named(const std::string& path);

// True if `path` exists and is not a regular file or a directory.
bool is_special_file(const std::string& path);

// Either an empty temporary file beside the target (for a regular or a new
// file), with the target's permission bits less setuid, setgid and sticky and
// its owner and group where the writer may set them, or the target itself,
// opened for writing in place. A replaced file is a new file under the
// target's name: other hard links to the old one keep the old contents (only
// a rename makes the replacement all or nothing).
class StagedFile {
 public:
  // Throws OutputFileError if the target is a directory or an existing
  // read-only file, or if the temporary file cannot be created.
  explicit StagedFile(std::string target);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& target() const { return target_; }
  // The path the bytes go to: the staging file, or the target when written in place.
  const std::string& temporary() const { return temporary_; }
  bool in_place() const { return in_place_; }
  // An open descriptor on temporary(); the caller owns it.
  int open_for_writing() const;

  // Syncs the temporary file to disk and renames it onto the target (nothing
  // to do for a target written in place).
  void replace_target();
  [[noreturn]] void fail(const std::string& what, int error) const;

 private:
  std::string target_;
  std::string final_;  // target_ with its links followed: what the rename replaces
  std::string temporary_;
  bool in_place_ = false;
  bool replaced_ = false;
};

// Writes to a file descriptor and keeps the errno of the first failed write,
// which a std::ofstream forgets.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd = -1) : fd_(fd), buffer_(1 << 16) { reset_area(); }
  void attach(int fd) { fd_ = fd; }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();
  void reset_area() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

  int fd_;
  int error_ = 0;
  std::vector<char> buffer_;
};

// A staged file written through a stream. The path "-" is standard output,
// written in place.
class AtomicFile {
 public:
  // `what` names the contents for an error on standard output ("the trajectory").
  explicit AtomicFile(std::string path, std::string what = "the output");
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  std::ostream& stream() { return out_; }
  const std::string& path() const { return path_; }
  // Why the last write failed (errno), or 0.
  int error() const { return buffer_.error(); }
  // "<path> could not be written[: reason]", or for "-" the same for standard output.
  [[noreturn]] void fail_writing() const;

  // Flushes and replaces the target; throws OutputFileError on any failure.
  void commit();

 private:
  std::string path_, what_;
  std::unique_ptr<StagedFile> staged_;  // none for standard output
  int fd_ = -1;
  DescriptorBuffer buffer_;
  std::ostream out_;
};

// A private directory under TMPDIR (or /tmp), removed with its files when
// destroyed or when a signal ends the process. Its files have names the
// program chose, so they are safe to hand to other programs.
class ScratchDirectory {
 public:
  // Throws OutputFileError naming the directory if it cannot be made.
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the directory, registered for removal.
  std::string file(const std::string& name);

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace idealgas
