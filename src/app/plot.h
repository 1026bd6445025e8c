// Pictures of a sweep or a run, drawn by gnuplot.
#pragma once

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/atomic_file.h"
#include "app/csv_output.h"
#include "app/sweep.h"

namespace idealgas {

class PlotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The pictures are drawn inside `scratch` (made before the run, so a bad
// TMPDIR is found at once) and then moved onto `png_path`, in the format its
// extension names.

// The formats a picture can be drawn in, each by one of gnuplot's terminals.
enum class PictureFormat { png, svg, pdf };

// The format a file name's extension names (".png", ".svg", ".pdf", in any
// case, or the whole name, as ".svg"; a name without one is a PNG), or none:
// ".jpg" and ".plot" are refused like "p.jpg".
std::optional<PictureFormat> picture_format(const std::string& path);

// The one-line refusal of a name in no format the program draws:
//   --plot: 'p.jpg' is not a picture the program draws: name a .png, .svg or .pdf file
//   (a name without an extension is a PNG)
std::string picture_format_refusal(const std::string& shown_path);

// P1 with error bars against N k T / V with the fitted and the ideal line
// (where there is a fit), and P1 / (N k T / V) against the swept parameter with
// kinetic theory's curve; without a fit (a radius sweep) the second panel shows
// measured/expected - 1 with its paired error instead. Where kinetic theory
// does not judge the points (`judged` false) neither its curve nor the points
// against it are drawn: that panel shows P1 against the parameter.
void plot_sweep(const std::vector<SweepPoint>& points, const std::optional<Fit>& fit,
                const std::string& parameter, const std::string& png_path,
                ScratchDirectory& scratch, bool judged = true);

// The per-step CSV that a plot of a single run is drawn from, in the scratch
// directory, written beside any --csv the user asked for.
struct PlotCsv {
  static constexpr const char* name = "run.csv";
  std::ofstream file;
  CsvWriter writer;
  // Throws OutputFileError if the file cannot be made.
  explicit PlotCsv(ScratchDirectory& scratch);
  // Closes the file; throws OutputFileError if it could not be written.
  void close(const ScratchDirectory& scratch);
};

// The running mean of the wall pressure over the steps of one run, read from
// its per-step CSV (`csv_name`, a file in `scratch`), converging on kinetic
// theory's expectation.
void plot_run(const std::string& csv_name, double expected_wall, double gas_law,
              const std::string& png_path, ScratchDirectory& scratch);

// For the other pictures: gnuplot run in `scratch` on `script_body` (terminal
// and output already set, for the format png_path's extension names), the
// picture replacing `png_path` only if gnuplot succeeded; `size` in pixels of
// the PNG ("1000,700"); and a file name quoted for a gnuplot script.
void draw_png(const std::string& script_body, const std::string& png_path,
              ScratchDirectory& scratch, const std::string& size);
std::string quoted_for_gnuplot(const std::string& path);

}  // namespace idealgas
