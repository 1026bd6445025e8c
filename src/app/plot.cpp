#include "app/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/atomic_file.h"
#include "app/csv_output.h"

extern char** environ;

namespace idealgas {

namespace {

namespace fs = std::filesystem;

// A file name inside a gnuplot script: single-quoted, where only a doubled
// quote is special. A line break would end the command, so none is accepted.
std::string gnuplot_quoted(const std::string& path) {
  if (path.find_first_of("\n\r") != std::string::npos)
    throw PlotError(path + ": a plot file name cannot contain a line break");
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// A temporary file that is removed when it goes out of scope.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& stem) {
    std::string name = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
      throw PlotError("cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(fd);
    path_ = name;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw PlotError("cannot write the temporary file " + path);
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs gnuplot on `script` (no shell between), whose output goes to a
// temporary file beside `png_path`; the PNG replaces the target only if
// gnuplot succeeded.
void draw(const std::string& script_body, const std::string& png_path,
          const std::string& size = "1000,700") {
  StagedFile png(png_path);
  ScratchFile script("idealgas-plot"), messages("idealgas-gnuplot");
  write_text(script.path(), "set terminal pngcairo size " + size +
                                " font 'Sans,12'\n"
                                "set output " +
                                gnuplot_quoted(png.temporary()) + "\n" + script_body +
                                "unset output\n");

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, messages.path().c_str(), O_WRONLY | O_TRUNC, 0);
  char program[] = "gnuplot";
  std::string script_path = script.path();
  char* argv[] = {program, script_path.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "gnuplot", &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned == ENOENT)
    throw PlotError("gnuplot not found, so " + png_path +
                    " was not drawn (install the gnuplot-nox package)");
  if (spawned != 0) throw PlotError("cannot start gnuplot: " + std::string(std::strerror(spawned)));
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(png.temporary()) == 0)
    throw PlotError("gnuplot could not draw " + png_path + ": " + first_line(messages.path()));
  png.replace_target();
}

// A y range around the values given, with room above them for the key, so
// no point sits on the frame or under the legend.
std::string y_range_around(const std::vector<double>& values) {
  double low = values.front(), high = values.front();
  for (double v : values) low = std::min(low, v), high = std::max(high, v);
  double span = high - low;
  if (!(span > 0)) span = std::max(std::abs(high) * 1e-6, 1e-12);
  return "set yrange [" + round_trip(low - 0.15 * span) + ":" + round_trip(high + 0.5 * span) +
         "]\n";
}

}  // namespace

void plot_sweep(const std::vector<SweepPoint>& points, const std::optional<Fit>& fit,
                const std::string& parameter, const std::string& png_path) {
  // Columns: N k T / V, P1, its error, the swept value, P1 / (N k T / V), its
  // paired error, kinetic theory's ratio, measured/expected - 1, its error.
  ScratchFile data("idealgas-sweep");
  std::string rows;
  std::vector<double> ratio_span, deviation_span;
  for (const SweepPoint& p : points) {
    const auto finite = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
    const double ratio = p.wall / p.gas_law, expected = p.expected_wall / p.gas_law;
    const double ratio_error = finite(p.paired_error * ratio);
    rows += round_trip(p.gas_law) + " " + round_trip(p.wall) + " " +
            round_trip(finite(p.wall_error)) + " " + round_trip(p.value) + " " + round_trip(ratio) +
            " " + round_trip(ratio_error) + " " + round_trip(expected) + " " +
            round_trip(p.measured_over_expected - 1) + " " + round_trip(finite(p.paired_error)) +
            "\n";
    for (double v : {ratio - ratio_error, ratio + ratio_error, expected})
      if (std::isfinite(v)) ratio_span.push_back(v);
    for (double v : {p.measured_over_expected - 1 - finite(p.paired_error),
                     p.measured_over_expected - 1 + finite(p.paired_error), 0.0})
      if (std::isfinite(v)) deviation_span.push_back(v);
  }
  if (ratio_span.empty()) ratio_span.push_back(1);
  write_text(data.path(), rows);
  const std::string file = gnuplot_quoted(data.path());
  const std::string axis = gnuplot_quoted(parameter + "  (program units)");
  std::ostringstream script;
  script << "set multiplot layout 1,2 title " << gnuplot_quoted("idealgas: sweeping " + parameter)
         << "\n"
         << "set grid\nset key top left box\n"
         << "set offsets graph 0.03, graph 0.03, 0, 0\n";  // no point on the side frames
  if (fit) {
    script << "set title 'Wall pressure against the ideal-gas law'\n"
           << "set xlabel 'N k T / V  (gas-law pressure, program units)'\n"
           << "set ylabel 'P1  (wall pressure, program units)'\n"
           << "set xrange [0:*]\nset yrange [0:*]\n"
           << "plot " << file
           << " using 1:2:3 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title 'measured (mean +- "
              "paired s.e.)', \\\n"
           << "  " << round_trip(fit->slope)
           << " * x lw 2 lc rgb '#d62728' title sprintf('fit: slope %.5f', "
           << round_trip(fit->slope) << "), \\\n"
           << "  x lw 1 dt 2 lc rgb '#444444' title 'ideal gas of point particles: slope 1'\n";
  } else {
    script << "set title 'Measured over expected P1, run by run'\n"
           << "set xlabel " << axis << "\n"
           << "set ylabel 'P1 / expected P1 - 1'\n"
           << y_range_around(deviation_span) << "plot " << file
           << " using 4:8:9 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title 'measured (mean +- "
              "paired s.e.)', \\\n"
           << "  0 lw 1 dt 2 lc rgb '#444444' title 'kinetic theory'\n";
  }
  script << "set title 'Wall contact distance: P1 over N k T / V'\n"
         << "set xlabel " << axis << "\n"
         << "set ylabel 'P1 / (N k T / V)'\n"
         << "set autoscale\n"
         << y_range_around(ratio_span) << "plot " << file
         << " using 4:5:6 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title 'measured (mean +- "
            "paired s.e.)', \\\n"
         << "  " << file
         << " using 4:7 with lines lw 2 lc rgb '#d62728' title 'kinetic theory (free width L - "
            "2R)', \\\n"
         << "  1 lw 1 dt 2 lc rgb '#444444' title 'point particles'\n"
         << "unset multiplot\n";
  draw(script.str(), png_path, "1400,620");
}

void plot_run(const std::string& csv_path, double expected_wall, double gas_law,
              const std::string& png_path) {
  std::ostringstream script;
  script
      << "set datafile separator ','\n"
      << "set title 'Running mean of the wall pressure'\n"
      << "set xlabel 'step  (time units)'\n"
      << "set ylabel 'pressure  (program units)'\n"
      << "set key bottom right box\nset grid\nset logscale x\n"
      << "plot " << gnuplot_quoted(csv_path)
      << " every ::1 using ($1+1):5 with lines lw 2 lc rgb '#1f77b4' title 'mean P1 so far', \\\n"
      << "  " << round_trip(expected_wall)
      << " lw 2 dt 2 lc rgb '#d62728' title 'kinetic theory (free width L - 2R)', \\\n"
      << "  " << round_trip(gas_law)
      << " lw 1 dt 3 lc rgb '#444444' title 'N k T / V (the naive law)'\n";
  draw(script.str(), png_path);
}

}  // namespace idealgas
