/*
 * Keeps a long run in touch with its terminal and its reader through two independent classes.
 * Progress redraws a single line in place by returning the carriage, and remembers whether a line
 * stands there and how wide it has been. ReaderWatch polls standard output from a thread of its
 * own, which its destructor stops and joins.
 */
#include "app/progress.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "app/atomic_file.h"

namespace idealgas {

namespace {

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

}  // namespace

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

Progress::Progress(std::string what, std::size_t total, std::ostream& err, bool enabled,
                   std::string unit)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total), err_(err), enabled_(enabled) {}

Progress::~Progress() {
  if (enabled_ && drawn_) err_ << "\n" << std::flush;
}

void Progress::clear() {
  if (!enabled_ || !drawn_) return;
  // Blanks as many columns as the widest line so far. With `drawn_` reset, the destructor adds no
  // stray line end.
  err_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
  drawn_ = false;
}

void Progress::update(std::size_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraw at most ten times a second, and always at the end.
  if (done < total_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Assumes a steady pace: 10 of 40 done after 5 s leaves 5 / 10 * 30 = 15 s. `done` has to lie
  // between 1 and `total_`, because it divides and the subtraction is unsigned.
  const double remaining = elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
  const std::string line = what_ + ": " + std::to_string(done) + "/" + std::to_string(total_) +
                           " " + unit_ + ", " + seconds(elapsed) + " elapsed, " +
                           seconds(remaining) + " remaining   ";
  err_ << "\r" << line << std::flush;
  width_ = std::max(width_, line.size());
  drawn_ = true;
}

}  // namespace idealgas

namespace idealgas {

namespace {

bool standard_output_has_a_reader_to_lose() {
  struct stat target {};
  return ::fstat(STDOUT_FILENO, &target) == 0 &&
         (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode));
}

// POLLERR on the write end of a pipe: every reader has closed it.
bool reader_gone() {
  // No events are requested, since poll reports POLLERR and POLLHUP regardless; the zero timeout
  // makes it return at once.
  pollfd standard_output{STDOUT_FILENO, 0, 0};
  return ::poll(&standard_output, 1, 0) == 1 &&
         (standard_output.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

ReaderWatch::ReaderWatch(const char* contents) {
  if (contents == nullptr || !standard_output_has_a_reader_to_lose()) return;
  const std::string what = contents;
  message_ = "idealgas: cannot write " + what +
             (what == "the report" ? "" : " to standard output") + ": Broken pipe\n";
  watcher_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stopped_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
      if (reader_gone()) end_for_lost_reader(message_);
    }
  });
}

ReaderWatch::~ReaderWatch() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the watcher's test
    // and its wait.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace idealgas
