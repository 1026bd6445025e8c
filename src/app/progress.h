// A progress line on standard error for long ensembles, sweeps and single runs
// of a large gas, drawn only when standard error is a terminal, so logs and
// pipes stay clean.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace idealgas {

class Progress {
 public:
  // `unit` names what is counted: "12/40 runs".
  Progress(std::string what, std::size_t total, std::ostream& err, bool enabled,
           std::string unit = "runs");
  ~Progress();  // ends the line, if one is drawn
  void update(std::size_t done);
  void clear();  // wipes the line (before a report line is written to the same terminal)

 private:
  std::string what_, unit_;
  std::size_t total_;
  bool drawn_ = false;
  std::size_t width_ = 0;
  std::ostream& err_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_draw_{};
};

bool standard_error_is_terminal();

// While it lives, watches standard output when it is a pipe, FIFO or socket:
// if the reader goes away (idealgas --csv - | head -n 2), a long run would
// compute on with nothing to take its output, so within a quarter of a second
// the watch ends it as the failed write would have (end_for_lost_reader): by
// SIGPIPE, or where SIGPIPE is ignored with "cannot write <contents> to
// standard output: Broken pipe" and status 1.
// `contents` names what standard output carries; none: nothing is watched.
class ReaderWatch {
 public:
  explicit ReaderWatch(const char* contents);
  ~ReaderWatch();
  ReaderWatch(const ReaderWatch&) = delete;
  ReaderWatch& operator=(const ReaderWatch&) = delete;

 private:
  std::string message_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::thread watcher_;
};

}  // namespace idealgas
