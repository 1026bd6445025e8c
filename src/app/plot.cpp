#include "app/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

void plot_sweep(const std::vector<SweepPoint>& points, const Fit& fit, const std::string& parameter,
                const std::string& png_path) {
  // Columns: N k T / V, P1, its error, the swept value, P1 / (N k T / V), its
  // error, and kinetic theory's ratio.
  ScratchFile data("idealgas-sweep");
  std::string rows;
  for (const SweepPoint& p : points) {
    const double error = p.wall_error > 0 ? p.wall_error : 0;
    rows += round_trip(p.gas_law) + " " + round_trip(p.wall) + " " + round_trip(error) + " " +
            round_trip(p.value) + " " + round_trip(p.wall / p.gas_law) + " " +
            round_trip(error / p.gas_law) + " " + round_trip(p.expected_wall / p.gas_law) + "\n";
  }
  write_text(data.path(), rows);
  const std::string file = gnuplot_quoted(data.path());
  std::ostringstream script;
  script << "set multiplot layout 1,2 title " << gnuplot_quoted("idealgas: sweeping " + parameter)
         << "\n"
         << "set grid\nset key top left box\n"
         << "set title 'Wall pressure against the ideal-gas law'\n"
         << "set xlabel 'N k T / V  (gas-law pressure, program units)'\n"
         << "set ylabel 'P1  (wall pressure, program units)'\n"
         << "set xrange [0:*]\nset yrange [0:*]\n"
         << "plot " << file
         << " using 1:2:3 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title 'measured (mean +- "
            "s.e.)', \\\n"
         << "  " << round_trip(fit.slope)
         << " * x lw 2 lc rgb '#d62728' title sprintf('fit: slope %.5f', " << round_trip(fit.slope)
         << "), \\\n"
         << "  x lw 1 dt 2 lc rgb '#444444' title 'ideal gas of point particles: slope 1'\n"
         << "set title 'Excluded volume: P1 over N k T / V'\n"
         << "set xlabel " << gnuplot_quoted(parameter + "  (program units)") << "\n"
         << "set ylabel 'P1 / (N k T / V)'\n"
         << "set autoscale\nset yrange [*:*]\n"
         << "plot " << file
         << " using 4:5:6 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title 'measured (mean +- "
            "s.e.)', \\\n"
         << "  " << file
         << " using 4:7 with lines lw 2 lc rgb '#d62728' title 'kinetic theory', \\\n"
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
      << " lw 2 dt 2 lc rgb '#d62728' title 'kinetic theory (excluded volume)', \\\n"
      << "  " << round_trip(gas_law)
      << " lw 1 dt 3 lc rgb '#444444' title 'N k T / V (the naive law)'\n";
  draw(script.str(), png_path);
}

void draw_png(const std::string& script_body, const std::string& png_path,
              const std::string& size) {
  draw(script_body, png_path, size);
}

std::string quoted_for_gnuplot(const std::string& path) { return gnuplot_quoted(path); }

}  // namespace idealgas
