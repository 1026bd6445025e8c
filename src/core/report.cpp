/*
 * Formats pressure comparisons as text lines and writes them to a stream, turning a failed write
 * into an exception.
 */
#include "core/report.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/format_g.h"

namespace idealgas {

namespace {

std::string number(double value) { return format_g(value, exponent_digits_from_env()); }

}  // namespace

std::string block_line(double P1, double P2) {
  return "P1 " + number(P1) + " - P2 " + number(P2) + " = " + number(P1 - P2);
}

std::string final_line(double Psum, double Psum2) {
  return "experiment P=" + number(Psum) + " - formula P=" + number(Psum2) + " = " +
         number(Psum - Psum2);
}

void write_report_text(std::ostream& out, const std::string& text) {
  // Cleared so that an errno left by an earlier call is not reported as the cause.
  errno = 0;
  out << text << std::flush;
  if (!out) {
    // Saved at once, because building the message may change errno.
    const int cause = errno;
    std::string message = "cannot write the report";
    if (cause != 0) message += std::string(": ") + std::strerror(cause);
    throw ReportWriteError(message);
  }
}

void write_report_line(std::ostream& out, const std::string& line) {
  write_report_text(out, line + '\n');
}

}  // namespace idealgas
