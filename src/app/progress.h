// A progress line on standard error for long ensembles and sweeps, drawn only
// when standard error is a terminal, so logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace idealgas {

class Progress {
 public:
  Progress(std::string what, std::size_t total, std::ostream& err, bool enabled);
  ~Progress();  // ends the line
  void update(std::size_t done);

 private:
  std::string what_;
  std::size_t total_;
  std::ostream& err_;
  bool enabled_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_draw_{};
};

bool standard_error_is_terminal();

}  // namespace idealgas
