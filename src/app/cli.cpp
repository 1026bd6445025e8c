#include "app/cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/json_output.h"
#include "app/parameter_options.h"
#include "app/trajectory.h"

namespace idealgas {

namespace {

constexpr const char* description =
    "Molecular-dynamics check of the ideal-gas law: charged particles in a closed box,\n"
    "the pressure measured on the walls (experiment) against N k T / V (formula).\n"
    "Lengths, masses and times are in the program's own units (box 10 x 10 x 100,\n"
    "particle mass 0.01, time step 1); k and q are SI.";

// A command-line value that was rejected; the message names the option.
struct BadValue {
  std::string message;
};

// Strict forms only: no sign, no spaces, no trailing text, no wrap-around.
std::optional<long> parse_whole(const std::string& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

long whole_in_range(const std::string& option, const std::string& text, long lo, long hi) {
  const auto value = parse_whole(text);
  if (!value || *value < lo || *value > hi)
    throw BadValue{option + ": '" + text + "' is not a whole number from " + std::to_string(lo) +
                   " to " + std::to_string(hi)};
  return *value;
}

// One run shares its pair forces among the threads; many runs go side by
// side, a thread each (more threads per run would only contend for cores).
void resolve_threads(std::optional<int> threads, Options& options) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.workers = options.many_runs() ? threads.value_or(cores) : 1;
  options.gas.pair_threads = options.many_runs() ? 1 : threads.value_or(1);
}

// "particles, box-x, ... or speed".
std::string sweepable_names() {
  std::vector<std::string_view> names;
  for (const Parameter& p : parameters)
    if (p.sweepable) names.push_back(p.name);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
  return text;
}

// The texts of the options beyond the parameter table's, converted and checked
// together once parsing is done, so that every message can quote the value as
// it was typed.
struct RawOptions {
  std::string threads, every, runs, sweep;
};

void convert(const RawOptions& raw, const CLI::App& app, const ParameterOptions& table,
             Options& options) {
  const auto given = [&app](const char* name) { return app.count(name) > 0; };
  RunSetup setup{0, options.gas, options.run};
  try {
    table.apply(setup);
  } catch (const std::invalid_argument& e) {
    throw BadValue{e.what()};
  }
  options.gas = setup.gas;
  options.run = setup.run;
  if (table.given(parameter("seed").option)) options.seed = setup.seed;
  std::optional<int> threads;
  if (given("--threads"))
    threads = static_cast<int>(whole_in_range("--threads", raw.threads, 1, max_threads));
  if (given("--every"))
    options.trajectory_every = whole_in_range("--every", raw.every, 1, max_steps_per_block);
  if (given("--sweep")) {
    try {
      options.sweep = parse_sweep(raw.sweep);
    } catch (const std::invalid_argument& e) {
      throw BadValue{e.what()};
    }
    try {
      check_sweep_points(*options.sweep, raw.sweep, setup);
    } catch (const std::invalid_argument& e) {
      throw BadValue{e.what()};
    }
  }
  options.runs = given("--runs") ? whole_in_range("--runs", raw.runs, 1, max_runs)
                 : options.sweep ? sweep_default_runs
                                 : 1;
  resolve_threads(threads, options);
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
  RawOptions raw;
  CommandLine result;
  Options& options = result.options;
  bool parameter_table = false;

  const ParameterOptions table(app, [](const std::string& text) { return text; });
  app.add_option("--threads", raw.threads,
                 "Threads, 1 to " + std::to_string(max_threads) +
                     ": of the pair sweep for one run (worth it from about 1000 particles) "
                     "[default: 1], or running whole runs side by side with --runs or --sweep "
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
                     " [default: " + std::to_string(TrajectoryWriter::default_every) + "]")
      ->type_name("K");
  app.add_flag("--quiet", options.quiet, "Write no report (nor summary)");
  app.add_option("--runs", raw.runs,
                 "Independent runs with seeds S, S+1, ..., one final line each and the ensemble's "
                 "statistics, 1 to " +
                     std::to_string(max_runs) + " [default: 1; " +
                     std::to_string(sweep_default_runs) + " per point with --sweep]")
      ->type_name("K");
  app.add_option(
         "--sweep", raw.sweep,
         "Sweep PARAM (" + sweepable_names() +
             ") over COUNT evenly spaced values, point p's run r with seed S + p K + r: a CSV row "
             "per point, measured/expected P1 per point with a chi-square and its p-value, and "
             "(but for radius) a fit of P1 against NkT/V")
      ->type_name("PARAM=FROM:TO:COUNT");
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
      ->type_name("FILE")
      ->expected(1, std::numeric_limits<int>::max());
  app.add_flag("--parameters-json", parameter_table,
               "Write the parameters (names, units, ranges, defaults, help) as JSON and exit");

  try {
    app.parse(argc, argv);
    if (parameter_table) {
      result.exit_status = write_parameter_table(out, err);
      return result;
    }
    convert(raw, app, table, options);
    check_combinations(app, options);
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
