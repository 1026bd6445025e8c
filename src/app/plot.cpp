#include "app/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

struct Terminal {
  std::string settings;  // gnuplot's "set terminal" line, without the line end
  std::string picture;   // the file it draws into, in the scratch directory
};

// The terminal for a picture of `size` pixels ("1000,700") as a PNG. SVG
// keeps the pixel size; a PDF page is that size at 150 pixels an inch.
Terminal terminal_for(PictureFormat format, const std::string& size) {
  switch (format) {
    case PictureFormat::svg:
      return {"set terminal svg size " + size + " dynamic font 'Sans,12'", "picture.svg"};
    case PictureFormat::pdf: {
      const std::size_t comma = size.find(',');
      const auto inches = [](const std::string& pixels) {
        return round_trip(std::stod(pixels) / 150) + "in";
      };
      return {"set terminal pdfcairo size " + inches(size.substr(0, comma)) + "," +
                  inches(size.substr(comma + 1)) + " font 'Sans,10'",
              "picture.pdf"};
    }
    case PictureFormat::png:
      break;
  }
  return {"set terminal pngcairo size " + size + " font 'Sans,12'", "picture.png"};
}

// Runs gnuplot on `script_body` (no shell between) inside the scratch
// directory, where the script, its data and the picture have names of the
// program's own; the picture replaces the target only if gnuplot succeeded.
void draw(const std::string& script_body, const std::string& png_path, ScratchDirectory& scratch,
          const std::string& size = "1000,700") {
  const std::optional<PictureFormat> format = picture_format(png_path);
  if (!format) throw PlotError(picture_format_refusal(png_path));
  const Terminal terminal = terminal_for(*format, size);
  const std::string script = scratch.file("plot.gp"), messages = scratch.file("gnuplot.log");
  const std::string picture = scratch.file(terminal.picture);
  write_text(script, terminal.settings + "\nset output " + gnuplot_quoted(terminal.picture) + "\n" +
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

std::optional<PictureFormat> picture_format(const std::string& path) {
  const fs::path name = fs::path(path).filename();
  // A name that is only a dot and a word (".svg", ".jpg") has no extension by
  // the path's rule (a hidden file's leading dot is no extension's), but whoever
  // typed it named a format all the same: it is judged as that extension.
  const std::string whole = name.string();
  std::string extension = name.has_extension() ? name.extension().string()
                          : whole.starts_with('.') ? whole
                                                   : "";
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".svg") return PictureFormat::svg;
  if (extension == ".pdf") return PictureFormat::pdf;
  if (extension == ".png" || extension.empty()) return PictureFormat::png;
  return std::nullopt;
}

std::string picture_format_refusal(const std::string& shown_path) {
  return "--plot: '" + shown_path +
         "' is not a picture the program draws: name a .png, .svg or .pdf file (a name "
         "without an extension is a PNG)";
}

void plot_sweep(const std::vector<SweepPoint>& points, const std::optional<Fit>& fit,
                const std::string& parameter, const std::string& png_path,
                ScratchDirectory& scratch, bool judged) {
  // Columns: N k T / V, P1, its error, the swept value, P1 / (N k T / V), its
  // paired error, kinetic theory's ratio, measured/expected - 1, its error.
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
    for (double v : {ratio - ratio_error, ratio + ratio_error, judged ? expected : ratio})
      if (std::isfinite(v)) ratio_span.push_back(v);
    for (double v : {p.measured_over_expected - 1 - finite(p.paired_error),
                     p.measured_over_expected - 1 + finite(p.paired_error), 0.0})
      if (std::isfinite(v)) deviation_span.push_back(v);
  }
  if (ratio_span.empty()) ratio_span.push_back(1);
  write_text(scratch.file("sweep.dat"), rows);
  const std::string file = "'sweep.dat'";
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
  } else if (!judged) {
    script << "set title 'Wall pressure'\n"
           << "set xlabel " << axis << "\n"
           << "set ylabel 'P1  (wall pressure, program units)'\n"
           << "plot " << file
           << " using 4:2:3 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title 'measured (mean +- "
              "s.e.)'\n";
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
            "paired s.e.)', \\\n";
  if (judged)
    script << "  " << file
           << " using 4:7 with lines lw 2 lc rgb '#d62728' title 'kinetic theory (free width L - "
              "2R)', \\\n";
  script << "  1 lw 1 dt 2 lc rgb '#444444' title 'point particles'\n"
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
      << " lw 2 dt 2 lc rgb '#d62728' title 'kinetic theory (free width L - 2R)', \\\n"
      << "  " << round_trip(gas_law)
      << " lw 1 dt 3 lc rgb '#444444' title 'N k T / V (the naive law)'\n";
  draw(script.str(), png_path, scratch);
}

PlotCsv::PlotCsv(ScratchDirectory& scratch) : file(scratch.file(name)), writer(file) {
  if (!file) throw OutputFileError("cannot create a scratch file in " + scratch.path());
}

void PlotCsv::close(const ScratchDirectory& scratch) {
  file.close();
  if (!file) throw OutputFileError("cannot write a scratch file in " + scratch.path());
}

void draw_png(const std::string& script_body, const std::string& png_path,
              ScratchDirectory& scratch, const std::string& size) {
  draw(script_body, png_path, scratch, size);
}

std::string quoted_for_gnuplot(const std::string& path) { return gnuplot_quoted(path); }

}  // namespace idealgas
