#include "app/progress.h"

#include <unistd.h>

#include <cstdio>
#include <ostream>

namespace idealgas {

namespace {

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

}  // namespace

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

Progress::Progress(std::string what, std::size_t total, std::ostream& err, bool enabled)
    : what_(std::move(what)), total_(total), err_(err), enabled_(enabled) {}

Progress::~Progress() {
  if (enabled_) err_ << "\n" << std::flush;
}

void Progress::update(std::size_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Redraw at most ten times a second, and always at the end.
  if (done < total_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const double remaining = elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
  err_ << "\r" << what_ << ": " << done << "/" << total_ << " runs, " << seconds(elapsed)
       << " elapsed, " << seconds(remaining) << " remaining   " << std::flush;
}

}  // namespace idealgas
