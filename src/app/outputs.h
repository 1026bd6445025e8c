// Where a mode's outputs go: the files and streams the command line named, and
// which stream carries the report.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "app/atomic_file.h"
#include "app/cli.h"

namespace idealgas {

// An output named on the command line: a file written whole, or standard
// output ("-"). The process's own standard output is written through a
// descriptor of its own, so that a failure keeps its reason (errno); any other
// stream given as standard output (a caller's, in-process) is written as it is.
// `what` names the output in an error ("the CSV").
class Output {
 public:
  Output(const std::string& path, std::ostream& standard_output, std::string what);
  std::ostream& stream() { return *stream_; }
  // Writes the file in place of its target, or flushes standard output;
  // throws OutputFileError naming the output if it could not be written.
  void commit();

 private:
  std::string what_;
  std::unique_ptr<AtomicFile> file_;
  std::ostream* stream_ = nullptr;
};

// The output at `path`, if one was asked for.
std::optional<Output> open_output(const std::optional<std::string>& path, std::ostream& out,
                                  const char* what);

// What goes to standard output, named for an error ("the CSV"), or nothing.
const char* standard_output_contents(const Options& options);

// The report's stream: standard error when data goes to standard output.
std::ostream& report_stream(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace idealgas
