/*
 * Carries one experiment from parsed options to finished outputs. The CSV and JSON outputs are
 * opened first, the gas then runs with the report stream and an optional CSV observer, and the
 * result is summarised and written. Committing the outputs comes last, so an exception on the way
 * leaves both uncommitted.
 */
#include "experiment.h"

#include <ctime>
#include <memory>
#include <ostream>
#include <streambuf>

#include "atomic_file.h"
#include "csv_output.h"
#include "json_output.h"
#include "kinetic_theory.h"
#include "observers.h"
#include "report.h"
#include "summary.h"

namespace idealgas {

namespace {

// Where --quiet sends the report.
class DiscardBuffer : public std::streambuf {
 protected:
  // Returning the character signals success, so the discarding stream stays good and the later
  // check of the report passes.
  int overflow(int c) override { return c; }
};

// An output named on the command line: a file written whole, or standard output.
class Output {
 public:
  Output(const std::string& path, std::ostream& standard_output) {
    if (path == "-") {
      stream_ = &standard_output;
    } else {
      file_ = std::make_unique<AtomicFile>(path);
      stream_ = &file_->stream();
    }
  }
  std::ostream& stream() { return *stream_; }
  void commit() {
    if (file_) return file_->commit();
    // Flushing first makes a buffered write error show in the stream state tested next.
    stream_->flush();
    if (!*stream_) throw ReportWriteError("cannot write to standard output");
  }

 private:
  std::unique_ptr<AtomicFile> file_;
  // Borrowed: either the caller's stream, which must outlive this object, or the one inside file_.
  std::ostream* stream_ = nullptr;
};

std::ostream& report_stream(const Options& options, std::ostream& out, std::ostream& err,
                            std::ostream& discard) {
  if (options.quiet) return discard;
  // Data sent to "-" takes standard output, so the report moves to the error stream and cannot mix
  // with it.
  if (options.csv_path == "-" || options.json_path == "-") return err;
  return out;
}

}  // namespace

std::uint32_t seed_from_clock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

int run_experiment(const Options& options, std::ostream& out, std::ostream& err) {
  const std::uint32_t seed = options.seed.value_or(seed_from_clock());
  // Outputs are opened first, so a bad path fails before the run, not after it.
  std::optional<Output> csv, json;
  if (options.csv_path) csv.emplace(*options.csv_path, out);
  if (options.json_path) json.emplace(*options.json_path, out);

  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  std::ostream& report = report_stream(options, out, err, discard);

  IdealGaz gas(seed, options.gas);
  // Casting before multiplying forms the product in long: 50,000 blocks of 100,000 steps make
  // 5,000,000,000, too large for a 32-bit int.
  const long steps = static_cast<long>(options.run.blocks) * options.run.steps_per_block;
  const double expected_ratio = expected_pressure_ratio(gas, steps);

  ObserverList observers;
  // Declared outside the if so that the writer still exists while cycle runs.
  std::optional<CsvWriter> csv_writer;
  if (csv) observers.add(csv_writer.emplace(csv->stream()));

  const RunResult result = gas.cycle(report, options.run, &observers);
  const RunSummary summary = summarise(result, expected_ratio);
  if (options.summary) {
    report << summary_text(summary, options.gas.radius) << std::flush;
    if (!report) throw ReportWriteError("cannot write the report");
  }
  if (json) json->stream() << run_json(options.gas, options.run, seed, result, summary).dump(2)
                           << '\n';
  if (csv) csv->commit();
  if (json) json->commit();
  return exit_success;
}

}  // namespace idealgas
