// The report's two kinds of line. The format is a contract that scripts read:
//   P1 <wall> - P2 <gas law> = <difference>                 after each block
//   experiment P=<wall> - formula P=<gas law> = <difference>  once, at the end
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace idealgas {

// The report could not be written; the run must not end as a success.
class ReportWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Both read PRINTF_EXPONENT_DIGITS at every number they format.
std::string block_line(double P1, double P2);
std::string final_line(double Psum, double Psum2);

// Writes `line` and a newline, flushes, and throws ReportWriteError if the
// stream has failed.
void write_report_line(std::ostream& out, const std::string& line);

// Writes `text` as it is, flushes, and throws ReportWriteError naming the
// cause (from errno) if the stream has failed.
void write_report_text(std::ostream& out, const std::string& text);

}  // namespace idealgas
