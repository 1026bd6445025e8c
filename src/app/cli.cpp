#include "app/cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "app/help_format.h"
#include "app/json_output.h"
#include "app/version.h"
#include "core/format_g.h"

namespace idealgas {

namespace {

constexpr const char* description =
    "Molecular-dynamics check of the ideal-gas law: charged particles in a closed box, the "
    "pressure measured on the walls (experiment) against N k T / V (formula). Lengths, masses "
    "and times are in the program's own units (box 10 x 10 x 100, particle mass 0.01, time step "
    "1); k and q are SI. Without options it runs the standard experiment and writes its 11-line "
    "report.";

constexpr const char* footer =
    "Exit status:\n"
    "  0 when the run completed and everything asked for was written; 1 when an output could "
    "not be written or the run could not complete; 2 when the command line was rejected.\n"
    "\n"
    "See also:\n"
    "  The README, share/doc/idealgas/README.md where installed: the physics, the outputs, and "
    "how to split ensembles and sweeps over a cluster (scripts for Slurm beside it).";

// A command-line value that was rejected; the message names the option.
struct BadValue {
  std::string message;
};

std::string show(double value) { return format_g(value, 2); }

// Strict forms only: no sign, no spaces, no trailing text, no wrap-around.
std::optional<long> parse_whole(const std::string& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A finite decimal number; nan, inf and values beyond a double are refused.
std::optional<double> parse_real(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

long whole_in_range(const std::string& option, const std::string& text, long lo, long hi) {
  const auto value = parse_whole(text);
  if (!value || *value < lo || *value > hi)
    throw BadValue{option + ": '" + text + "' is not a whole number from " + std::to_string(lo) +
                   " to " + std::to_string(hi)};
  return *value;
}

// `what` names the quantity for the message.
double real_in_range(const std::string& option, const std::string& text, double lo, double hi,
                     const std::string& what, bool lo_allowed = true) {
  const auto value = parse_real(text);
  if (!value || *value > hi || *value < lo || (!lo_allowed && *value == lo))
    throw BadValue{option + ": '" + text + "' is not " + what +
                   (lo_allowed ? " from " + show(lo) + " to " : " above " + show(lo) + " up to ") +
                   show(hi)};
  return *value;
}

void check_radius_fits(const std::string& option, const std::string& shown,
                       const GasParameters& gas) {
  const double smallest = std::min({gas.xmax, gas.ymax, gas.zmax});
  if (2 * gas.radius >= smallest)
    throw BadValue{option + ": '" + shown + "' leaves no room in the box: the radius must be " +
                   "below half the smallest extent, " + show(smallest / 2)};
}

// Every point of a sweep must be a valid experiment, checked before any runs.
void check_sweep_points(const SweepRange& range, const std::string& text,
                        const GasParameters& gas) {
  for (double value : sweep_values(range)) {
    const GasParameters point = with_value(gas, range.parameter, value);
    const std::string shown = show(value);
    const std::string option =
        "--sweep: '" + text + "' at " + parameter_name(range.parameter) + "=" + shown;
    switch (range.parameter) {
      case SweepParameter::particles:
        whole_in_range(option, shown, 1, max_particles);
        break;
      case SweepParameter::box_x:
      case SweepParameter::box_y:
      case SweepParameter::box_z:
        real_in_range(option, shown, min_extent, max_extent, "a length");
        break;
      case SweepParameter::speed:
        real_in_range(option, shown, 0, max_speed, "a speed", false);
        break;
      case SweepParameter::radius:
        real_in_range(option, shown, 0, max_extent, "a length");
        break;
    }
    check_radius_fits(option, show(point.radius), point);
  }
}

// The raw texts, converted and checked together once parsing is done, so that
// every message can quote the value as it was typed.
struct RawOptions {
  std::string seed, particles, blocks, steps, radius, speed, threads, every, runs, sweep, point;
  std::vector<std::string> box;
};

void convert(const RawOptions& raw, const CLI::App& app, Options& options) {
  const auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (given("--seed"))
    options.seed = static_cast<std::uint32_t>(
        whole_in_range("--seed", raw.seed, 0, std::numeric_limits<std::uint32_t>::max()));
  GasParameters& gas = options.gas;
  gas.particles = static_cast<int>(whole_in_range("--particles", raw.particles, 1, max_particles));
  options.run.blocks = static_cast<int>(whole_in_range("--blocks", raw.blocks, 1, max_blocks));
  options.run.steps_per_block =
      static_cast<int>(whole_in_range("--steps", raw.steps, 1, max_steps_per_block));
  double* extents[] = {&gas.xmax, &gas.ymax, &gas.zmax};
  for (int a = 0; a < 3; ++a)
    *extents[a] = real_in_range("--box", raw.box[a], min_extent, max_extent, "a length");
  gas.radius = real_in_range("--radius", raw.radius, 0, max_extent, "a length");
  check_radius_fits("--radius", raw.radius, gas);
  gas.speed = real_in_range("--speed", raw.speed, 0, max_speed, "a speed", false);
  if (given("--threads"))
    options.threads = static_cast<int>(whole_in_range("--threads", raw.threads, 1, max_threads));
  gas.pair_threads = options.threads.value_or(1);
  options.trajectory_every = whole_in_range("--every", raw.every, 1, max_steps_per_block);
  if (given("--sweep")) {
    try {
      options.sweep = parse_sweep(raw.sweep);
    } catch (const std::invalid_argument& e) {
      throw BadValue{e.what()};
    }
    check_sweep_points(*options.sweep, raw.sweep, gas);
  }
  if (given("--point") && options.sweep)
    options.point =
        static_cast<int>(whole_in_range("--point", raw.point, 0, options.sweep->count - 1));
  options.runs = given("--runs") ? whole_in_range("--runs", raw.runs, 1, max_runs)
                 : options.sweep ? sweep_default_runs
                                 : 1;
}

// Options that make sense together; the first conflict found is reported.
void check_combinations(const CLI::App& app, const Options& options) {
  const auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (options.csv_path == "-" && options.json_path == "-")
    throw BadValue{"--csv, --json: only one of them can write to standard output ('-')"};
  if (!options.combine_paths.empty()) {
    for (const CLI::Option* option : app.get_options()) {
      const std::string name = option->get_name();
      if (option->count() > 0 && name != "--combine" && name != "--csv" && name != "--plot")
        throw BadValue{
            "--combine: merges run records and takes no other option but --csv and "
            "--plot, not " +
            name};
    }
    return;
  }
  if (options.many_runs()) {
    const char* mode = options.sweep ? "--sweep" : "--runs";
    for (const char* single : {"--json", "--trajectory", "--summary", "--quiet"})
      if (given(single))
        throw BadValue{std::string(single) + ": describes a single run; with " + mode +
                       " use --jsonl for the runs"};
    if (!options.sweep && given("--csv"))
      throw BadValue{"--csv: describes a single run (or a sweep); with --runs use --jsonl"};
    if (!options.sweep && given("--plot"))
      throw BadValue{"--plot: draws a sweep or a single run, not an ensemble"};
  }
  if (given("--point")) {
    if (!options.sweep) throw BadValue{"--point: picks one point of a --sweep and needs one"};
    if (!options.seed)
      throw BadValue{"--point: needs --seed, so that every point belongs to the same sweep"};
    for (const char* whole_sweep : {"--csv", "--plot"})
      if (given(whole_sweep))
        throw BadValue{std::string(whole_sweep) +
                       ": describes the whole sweep; a point records its runs with --jsonl, "
                       "and --combine merges the points"};
  }
  if (given("--every") && !options.trajectory_path)
    throw BadValue{"--every: sets the steps between trajectory frames and needs --trajectory"};
  if (options.plot_path && options.plot_path->find_first_of("\n\r") != std::string::npos)
    throw BadValue{"--plot: a file name with a line break cannot be handed to gnuplot"};
  if (options.csv_path == "-" && options.plot_path && !options.sweep)
    throw BadValue{"--plot: needs the per-step CSV in a file, not on standard output"};
}

int write_parameter_table(std::ostream& out, std::ostream& err) {
  out << parameter_table_json().dump(2) << '\n' << std::flush;
  if (out) return exit_success;
  err << "idealgas: cannot write the parameter table\n";
  return exit_failure;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err) {
  CLI::App app{description, "idealgas"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer(footer);
  app.set_version_flag("--version", version_text(), "Print the version and exit");
  RawOptions raw{.seed = "",
                 .particles = std::to_string(N),
                 .blocks = "10",
                 .steps = "1000",
                 .radius = "0.39",
                 .speed = "10",
                 .threads = "1",
                 .every = "100",
                 .runs = "1",
                 .sweep = "",
                 .point = "",
                 .box = {"10", "10", "100"}};
  CommandLine result;
  Options& options = result.options;
  bool parameter_table = false;

  app.add_option("--seed", raw.seed,
                 "Seed of the mt19937 generator behind the initial state, 0 to 4294967295 "
                 "[default: the calendar time in seconds]")
      ->type_name("S");
  app.add_option("--particles", raw.particles,
                 "Number of particles, 1 to " + std::to_string(max_particles) + " [default: 100]")
      ->type_name("N");
  app.add_option(
         "--blocks", raw.blocks,
         "Blocks the run is averaged over, 1 to " + std::to_string(max_blocks) + " [default: 10]")
      ->type_name("B");
  app.add_option("--steps", raw.steps,
                 "Steps per block, each one time unit, 1 to " +
                     std::to_string(max_steps_per_block) + " [default: 1000]")
      ->type_name("S");
  app.add_option("--box", raw.box,
                 "Box extents along x, y, z in length units, each " + show(min_extent) + " to " +
                     show(max_extent) + " [default: 10 10 100]")
      ->expected(3)
      ->option_text("X Y Z");
  app.add_option("--radius", raw.radius,
                 "Particle radius in length units: the wall contact distance (the walls act on "
                 "the centres at R from the box, so each axis has the free width L - 2R; "
                 "particles pass through one another), 0 up to half the smallest extent "
                 "[default: 0.39]")
      ->type_name("R");
  app.add_option("--speed", raw.speed,
                 "Initial velocity components uniform over [0, V], length units per time unit, "
                 "above 0 up to " +
                     show(max_speed) + " [default: 10]")
      ->type_name("V");
  app.add_option("--threads", raw.threads,
                 "Threads, 1 to " + std::to_string(max_threads) +
                     ". One run: they share its pair forces, worth it from about 1000 "
                     "particles [default: 1]. With --runs or --sweep: whole runs side by side "
                     "[default: every core]")
      ->type_name("T");
  app.add_flag("--summary", options.summary,
               "After the report, P1 against kinetic theory with the run's calibrated error "
               "and a verdict: agrees, disagrees or not applicable");
  app.add_option("--csv", options.csv_path,
                 "Write one row per step to FILE (with --sweep: one row per point); '-' is "
                 "standard output, and the report then goes to standard error")
      ->type_name("FILE");
  app.add_option("--json", options.json_path,
                 "Write the run as one JSON object to FILE; '-' is standard output, and the "
                 "report then goes to standard error")
      ->type_name("FILE");
  app.add_option("--trajectory", options.trajectory_path,
                 "Write the particles as extended XYZ frames to FILE")
      ->type_name("FILE");
  app.add_option("--every", raw.every,
                 "Steps between trajectory frames, 1 to " + std::to_string(max_steps_per_block) +
                     " [default: 100]")
      ->type_name("K");
  app.add_flag("--quiet", options.quiet, "Write no report (nor summary)");
  app.add_option("--runs", raw.runs,
                 "Independent runs with seeds S, S+1, ..., one final line each and the ensemble's "
                 "statistics, 1 to " +
                     std::to_string(max_runs) + " [default: 1; 4 per point with --sweep]")
      ->type_name("K");
  app.add_option("--sweep", raw.sweep,
                 "Sweep PARAM (particles, box-x, box-y, box-z, speed or radius) over COUNT evenly "
                 "spaced values, point p's run r with seed S + p K + r: a CSV row per point, "
                 "measured/expected P1 per point with a chi-square and its p-value, and (but for "
                 "radius) a fit of P1 against NkT/V")
      ->type_name("PARAM=FROM:TO:COUNT");
  app.add_option("--point", raw.point,
                 "With --sweep: run only point I (0 to COUNT - 1), with the value and seeds it "
                 "has in the whole sweep: one task of an array job")
      ->type_name("I");
  app.add_option("--plot", options.plot_path,
                 "Draw the sweep, or the single run's running wall pressure, as a PNG (needs "
                 "gnuplot)")
      ->type_name("FILE.png");
  app.add_option("--jsonl", options.jsonl_path,
                 "Write one JSON line per run (parameters, seed, finals) to FILE, for --combine")
      ->type_name("FILE");
  app.add_option("--combine", options.combine_paths,
                 "Merge the runs of --jsonl files into the ensemble's statistics (and the fit, if "
                 "they form a sweep) instead of running")
      ->option_text("FILE...")
      ->expected(1, std::numeric_limits<int>::max());
  app.add_flag("--parameters-json", parameter_table,
               "Write the parameters (names, units, ranges, defaults, help) as JSON and exit");

  try {
    app.parse(argc, argv);
    if (parameter_table) {
      result.exit_status = write_parameter_table(out, err);
      return result;
    }
    convert(raw, app, options);
    check_combinations(app, options);
  } catch (const CLI::CallForVersion& version) {
    out << version.what() << '\n';
    result.exit_status = out ? exit_success : exit_failure;
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    result.exit_status = out ? exit_success : exit_failure;
  } catch (const CLI::ParseError& e) {
    err << "idealgas: " << e.what() << " (see idealgas --help)\n";
    result.exit_status = exit_usage_error;
  } catch (const BadValue& e) {
    err << "idealgas: " << e.message << '\n';
    result.exit_status = exit_usage_error;
  }
  return result;
}

}  // namespace idealgas
