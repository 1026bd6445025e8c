#include "app/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

namespace idealgas {

namespace {

namespace fs = std::filesystem;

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

std::string with_reason(std::string message, int error) {
  if (error != 0) message += std::string(": ") + std::strerror(error);
  return message;
}

// The registry of scratch paths. A slot is free (0), being filled (1) or
// holds a path (2); the signal handler reads only slots that hold one.
struct ScratchSlot {
  std::atomic<int> state{0};
  bool directory = false;
  char path[PATH_MAX] = {};
};
constexpr int scratch_slots = 64;
ScratchSlot scratch_registry[scratch_slots];

void register_path(const std::string& path, bool directory) {
  if (path.size() >= PATH_MAX) return;  // the file system would have refused it anyway
  for (ScratchSlot& slot : scratch_registry) {
    int free = 0;
    if (!slot.state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.directory = directory;
    slot.state = 2;
    return;
  }
}

// Scratch paths being created and not yet registered (ScratchCreation). A
// signal handled on another thread meanwhile waits for them, so that none is
// left behind unknown to it.
std::atomic<int> creations_in_progress{0};

// Async-signal-safe: returns once no creation is in progress, or after about a
// second (a thread stopped in a creation must not hold the process's end).
void wait_for_creations() {
  for (int waited = 0; creations_in_progress.load() > 0 && waited < 1000; ++waited) {
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
}

// Whether the caller handed the program SIGPIPE ignored: a write to a pipe
// without a reader then fails with EPIPE and is reported like any other.
std::atomic<bool> broken_pipe_is_an_error{false};

extern "C" void end_by_signal(int signal_number) {
  remove_scratch_paths();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);  // delivered when the handler returns: the process ends by it
}

// The staging name "<name>.tmp-XXXXXX" beside `file`, with the name cut so
// that the whole fits in NAME_MAX bytes.
std::string staging_template(const std::string& file) {
  const fs::path path(file);
  const std::string suffix = ".tmp-XXXXXX";
  std::string name = path.filename().string();
  if (name.size() + suffix.size() > NAME_MAX) name.resize(NAME_MAX - suffix.size());
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  return (directory / (name + suffix)).string();
}

}  // namespace

void register_scratch_path(const std::string& path) { register_path(path, false); }

void unregister_scratch_path(const std::string& path) {
  for (ScratchSlot& slot : scratch_registry)
    if (slot.state == 2 && path == slot.path) {
      slot.state = 0;
      return;
    }
}

void remove_scratch_paths() {
  wait_for_creations();
  for (const bool directories : {false, true})
    for (ScratchSlot& slot : scratch_registry)
      if (slot.state.load() == 2 && slot.directory == directories)
        directories ? ::rmdir(slot.path) : ::unlink(slot.path);
}

namespace {

// Every signal whose default action ends the process and that a handler may
// catch: the requests to stop (INT, TERM, HUP, QUIT), the user's and the
// timers' (USR1, USR2, ALRM, VTALRM, PROF), the resource limits' (XCPU, as a
// soft CPU-time limit or a batch system's sends it), the rarer ones (POLL,
// PWR, STKFLT, SYS, TRAP), the faults (SEGV, BUS, FPE, ILL, ABRT) and the
// real-time signals. SIGPIPE is among them: a reader that leaves
// (idealgas | head) ends the program quietly by that signal, as it ends other
// Unix tools, its staging files gone.
std::vector<int> terminating_signals() {
  std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR,  SIGSYS,  SIGTRAP,
                           SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGPIPE};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
  return signals;
}

// The signals a process is sent, of those above: blocked while a scratch path
// is created and registered. (A fault is the thread's own doing, and none
// happens there.)
const sigset_t& sent_signals() {
  static const sigset_t set = [] {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal_number : terminating_signals())
      if (signal_number != SIGSEGV && signal_number != SIGBUS && signal_number != SIGFPE &&
          signal_number != SIGILL && signal_number != SIGTRAP && signal_number != SIGSYS)
        sigaddset(&signals, signal_number);
    return signals;
  }();
  return set;
}

// A scratch path's creation and its registration as one step for the signal
// handler: a signal that arrives in between, after the file exists and before
// the handler knows its name, is held on this thread until the registration is
// done, and a handler running on another thread waits for it.
class ScratchCreation {
 public:
  ScratchCreation() {
    ::pthread_sigmask(SIG_BLOCK, &sent_signals(), &previous_);
    ++creations_in_progress;
  }
  ~ScratchCreation() {
    --creations_in_progress;
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);  // a held signal is handled now
  }
  ScratchCreation(const ScratchCreation&) = delete;
  ScratchCreation& operator=(const ScratchCreation&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace

void install_signal_cleanup() {
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<int> signals = terminating_signals();
  struct sigaction cleanup {};
  cleanup.sa_handler = end_by_signal;
  // No second signal interrupts the clean-up halfway.
  sigemptyset(&cleanup.sa_mask);
  for (int signal_number : signals) sigaddset(&cleanup.sa_mask, signal_number);
  for (int signal_number : signals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (signal_number == SIGPIPE) broken_pipe_is_an_error = current.sa_handler == SIG_IGN;
    // A signal the caller ignores (nohup, a background job) stays ignored, and
    // a handler installed before (a sanitizer's, for the faults) stays.
    if (current.sa_handler == SIG_DFL && (current.sa_flags & SA_SIGINFO) == 0)
      ::sigaction(signal_number, &cleanup, nullptr);
  }
}

void end_for_lost_reader(const std::string& message) {
  remove_scratch_paths();
  if (broken_pipe_is_an_error) {
    [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(1);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  ::raise(SIGPIPE);
  ::_exit(1);  // not reached: the signal ends the process
}

std::string compressor_named(const std::string& path) {
  static constexpr std::pair<const char*, const char*> compressors[] = {
      {".gz", "gzip"}, {".bz2", "bzip2"}, {".xz", "xz"}, {".zst", "zstd"}};
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, compressor] : compressors)
    if (extension == suffix) return compressor;
  return "";
}

std::string resolve_links(const std::string& target) {
  std::string current = target;
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit on a chain of links
    struct stat link {};
    if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = ::readlink(current.c_str(), text.data(), PATH_MAX);
    if (length < 0) return current;
    const fs::path next(std::string(text.data(), static_cast<std::size_t>(length)));
    current =
        next.is_absolute() ? next.string() : (fs::path(current).parent_path() / next).string();
  }
  return current;
}

bool is_special_file(const std::string& path) {
  struct stat existing {};
  return ::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
         !S_ISDIR(existing.st_mode);
}

StagedFile::StagedFile(std::string target) : target_(std::move(target)) {
  if (target_.empty()) throw OutputFileError("an output file name is empty");
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
    fail("is a directory", 0);
  if (is_special_file(target_)) {  // a device, FIFO or pipe: written in place, never replaced
    in_place_ = true;
    temporary_ = target_;
    return;
  }
  final_ = resolve_links(target_);
  mode_t mode = default_file_mode();
  const bool replaces = ::stat(final_.c_str(), &existing) == 0;
  if (replaces) {
    // Even root must not replace a file its owner marked read-only.
    if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::access(final_.c_str(), W_OK) != 0)
      fail("is read-only", 0);
    // A copy must not gain privileges: setuid, setgid and sticky are dropped.
    mode = existing.st_mode & 0777;
  }
  std::string name = staging_template(final_);
  int fd = -1;
  int creation_error = 0;
  {
    const ScratchCreation creation;
    fd = ::mkstemp(name.data());
    creation_error = errno;
    if (fd >= 0) register_scratch_path(name);
  }
  if (fd < 0) fail("cannot be created", creation_error);
  temporary_ = name;
  // The new file keeps the old one's owner and group where the writer may
  // give them (root may; another user keeps a group of theirs): a file root
  // rewrites for a user stays the user's. Before the mode, which chown can clear.
  if (replaces && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), existing.st_gid));
  const bool mode_set = ::fchmod(fd, mode) == 0;
  const int error = errno;
  ::close(fd);
  if (!mode_set) fail("cannot be created", error);
}

StagedFile::~StagedFile() {
  if (in_place_ || replaced_ || temporary_.empty()) return;
  std::remove(temporary_.c_str());
  unregister_scratch_path(temporary_);
}

int StagedFile::open_for_writing() const {
  if (in_place_) return ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return ::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
}

void StagedFile::replace_target() {
  if (in_place_) return;
  // The data must be on disk before the name points at it.
  const int fd = ::open(temporary_.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    fail("could not be written", error);
  }
  ::close(fd);
  if (std::rename(temporary_.c_str(), final_.c_str()) != 0) fail("could not be written", errno);
  replaced_ = true;
  unregister_scratch_path(temporary_);
}

void StagedFile::fail(const std::string& what, int error) const {
  throw OutputFileError(with_reason(target_ + " " + what, error));
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() { return drain() ? 0 : -1; }

bool DescriptorBuffer::drain() {
  for (const char* next = pbase(); next < pptr();) {
    const ssize_t written = ::write(fd_, next, static_cast<std::size_t>(pptr() - next));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      error_ = errno;
      reset_area();
      return false;
    }
    next += written;
  }
  reset_area();
  return true;
}

AtomicFile::AtomicFile(std::string path, std::string what)
    : path_(std::move(path)), what_(std::move(what)), out_(&buffer_) {
  if (path_ == "-") {
    fd_ = ::dup(STDOUT_FILENO);
    if (fd_ < 0) fail_writing();
  } else {
    staged_ = std::make_unique<StagedFile>(path_);
    fd_ = staged_->open_for_writing();
    if (fd_ < 0) staged_->fail("cannot be created", errno);
  }
  buffer_.attach(fd_);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
}

void AtomicFile::fail_writing() const {
  const int error = buffer_.error() != 0 ? buffer_.error() : likely_write_error(path_);
  if (!staged_)
    throw OutputFileError(with_reason("cannot write " + what_ + " to standard output", error));
  staged_->fail("could not be written", error);
}

void AtomicFile::commit() {
  errno = 0;
  out_.flush();
  if (!out_) fail_writing();
  if (staged_ && !staged_->in_place() && ::fsync(fd_) != 0)
    staged_->fail("could not be written", errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 && errno != EINTR) {
    if (!staged_)
      throw OutputFileError(with_reason("cannot write " + what_ + " to standard output", errno));
    staged_->fail("could not be written", errno);
  }
  if (staged_) staged_->replace_target();
}

ScratchDirectory::ScratchDirectory() {
  const char* from_environment = std::getenv("TMPDIR");
  const std::string parent =
      from_environment != nullptr && *from_environment != '\0' ? from_environment : "/tmp";
  std::error_code ignored;
  std::string name = (fs::absolute(parent, ignored) / "idealgas-XXXXXX").string();
  bool made = false;
  int error = 0;
  {
    const ScratchCreation creation;
    made = ::mkdtemp(name.data()) != nullptr;
    error = errno;
    if (made) register_path(name, true);
  }
  if (!made)
    throw OutputFileError(
        with_reason("cannot make a scratch directory in " +
                        std::string(from_environment != nullptr ? "TMPDIR=" : "") + parent,
                    error));
  path_ = name;
}

ScratchDirectory::~ScratchDirectory() {
  for (const std::string& file : files_) {
    std::remove(file.c_str());
    unregister_scratch_path(file);
  }
  ::rmdir(path_.c_str());
  unregister_scratch_path(path_);
}

std::string ScratchDirectory::file(const std::string& name) {
  files_.push_back(path_ + "/" + name);
  register_scratch_path(files_.back());
  return files_.back();
}

}  // namespace idealgas
