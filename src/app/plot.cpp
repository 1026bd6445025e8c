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

// A program-chosen text inside a gnuplot script: single-quoted, where only a
// doubled quote is special. No file name from outside is ever written into a
// script: gnuplot would run one that starts with '|' or '<' as a command.
std::string gnuplot_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) throw PlotError("cannot write the temporary file " + path);
}

// Why gnuplot failed: its first message, else how it ended.
std::string failure_reason(const std::string& messages_path, int status) {
  std::ifstream in(messages_path);
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t\r^") != std::string::npos) return line;
  if (WIFSIGNALED(status))
    return "gnuplot was killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "gnuplot exited with status " + std::to_string(WEXITSTATUS(status));
  return "gnuplot wrote an empty picture";
}

// Copies the finished picture onto its target through the atomic writer.
void move_into_place(const std::string& picture, const std::string& png_path) {
  std::ifstream in(picture, std::ios::binary);
  AtomicFile out(png_path, "the picture");
  out.stream() << in.rdbuf();
  if (!in) throw PlotError("cannot read gnuplot's picture back from " + picture);
  out.commit();
}

// Runs gnuplot on `script_body` (no shell between) inside the scratch
// directory, where the script, its data and the picture have names of the
// program's own; the picture replaces the target only if gnuplot succeeded.
void draw(const std::string& script_body, const std::string& png_path, ScratchDirectory& scratch,
          const std::string& size = "1000,700") {
  const std::string script = scratch.file("plot.gp"), messages = scratch.file("gnuplot.log");
  const std::string picture = scratch.file("picture.png");
  write_text(script, "set terminal pngcairo size " + size +
                         " font 'Sans,12'\n"
                         "set output 'picture.png'\n" +
                         script_body + "unset output\n");

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addchdir_np(&files, scratch.path().c_str());
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "gnuplot.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char program[] = "gnuplot";
  char script_name[] = "plot.gp";
  char* argv[] = {program, script_name, nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "gnuplot", &files, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned == ENOENT)
    throw PlotError("gnuplot not found, so " + png_path +
                    " was not drawn (install the gnuplot-nox package)");
  if (spawned != 0) throw PlotError("cannot start gnuplot: " + std::string(std::strerror(spawned)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code no_picture;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(picture, no_picture) == 0 ||
      no_picture)
    throw PlotError("gnuplot could not draw " + png_path + ": " + failure_reason(messages, status));
  move_into_place(picture, png_path);
}

}  // namespace

void plot_sweep(const std::vector<SweepPoint>& points, const Fit& fit, const std::string& parameter,
                const std::string& png_path, ScratchDirectory& scratch) {
  // Columns: N k T / V, P1, its error, the swept value, P1 / (N k T / V), its
  // error, and kinetic theory's ratio.
  std::string rows;
  for (const SweepPoint& p : points) {
    const double error = p.wall_error > 0 ? p.wall_error : 0;
    rows += round_trip(p.gas_law) + " " + round_trip(p.wall) + " " + round_trip(error) + " " +
            round_trip(p.value) + " " + round_trip(p.wall / p.gas_law) + " " +
            round_trip(error / p.gas_law) + " " + round_trip(p.expected_wall / p.gas_law) + "\n";
  }
  write_text(scratch.file("sweep.dat"), rows);
  const std::string file = "'sweep.dat'";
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
  draw(script.str(), png_path, scratch, "1400,620");
}

void plot_run(const std::string& csv_name, double expected_wall, double gas_law,
              const std::string& png_path, ScratchDirectory& scratch) {
  std::ostringstream script;
  script
      << "set datafile separator ','\n"
      << "set title 'Running mean of the wall pressure'\n"
      << "set xlabel 'step  (time units)'\n"
      << "set ylabel 'pressure  (program units)'\n"
      << "set key bottom right box\nset grid\nset logscale x\n"
      << "plot " << gnuplot_quoted(csv_name)
      << " every ::1 using ($1+1):5 with lines lw 2 lc rgb '#1f77b4' title 'mean P1 so far', \\\n"
      << "  " << round_trip(expected_wall)
      << " lw 2 dt 2 lc rgb '#d62728' title 'kinetic theory (excluded volume)', \\\n"
      << "  " << round_trip(gas_law)
      << " lw 1 dt 3 lc rgb '#444444' title 'N k T / V (the naive law)'\n";
  draw(script.str(), png_path, scratch);
}

}  // namespace idealgas
