/*
 * Opens the outputs the options name, finishes them, and settles what standard output carries. An
 * Output writes through stream_, which points at the caller's stream or at that of the AtomicFile
 * it owns. commit() comes after the last write, since that is where a failure is thrown.
 */
#include "app/outputs.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace idealgas {

Output::Output(const std::string& path, std::ostream& standard_output, std::string what)
    : what_(std::move(what)) {
  if (path == "-" && &standard_output != &std::cout) {
    stream_ = &standard_output;
  } else {
    file_ = std::make_unique<AtomicFile>(path, what_);
    stream_ = &file_->stream();
  }
}

void Output::commit() {
  if (file_) return file_->commit();
  // Cleared so that the reason quoted below comes from this flush and not from some earlier call.
  errno = 0;
  stream_->flush();
  if (!*stream_)
    throw OutputFileError("cannot write " + what_ + " to standard output" +
                          (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
}

std::optional<Output> open_output(const std::optional<std::string>& path, std::ostream& out,
                                  const char* what) {
  std::optional<Output> output;
  if (path) output.emplace(*path, out, what);
  return output;
}

const char* standard_output_contents(const Options& options) {
  // A sweep writes its CSV to standard output unless told otherwise; one point has none.
  if (options.csv_path == "-" || (options.sweep && !options.point && !options.csv_path))
    return "the CSV";
  if (options.json_path == "-") return "the JSON";
  if (options.jsonl_path == "-") return "the run records";
  if (options.trajectory_path == "-") return "the trajectory";
  if (options.speeds_path == "-") return "the speed histogram";
  if (options.profile_path == "-") return "the density profile";
  return options.quiet ? nullptr : "the report";
}

std::ostream& report_stream(const Options& options, std::ostream& out, std::ostream& err) {
  const char* contents = standard_output_contents(options);
  // With quiet set and no data, contents is null, which must be tested before the string is built;
  // the report's stream is then still out.
  const bool data = contents != nullptr && std::string(contents) != "the report";
  return data ? err : out;
}

}  // namespace idealgas
