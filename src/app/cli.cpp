#include "app/cli.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/atomic_file.h"
#include "app/csv_output.h"
#include "app/help_format.h"
#include "app/json_output.h"
#include "app/kernel_cache.h"
#include "app/parameter_options.h"
#include "app/plot.h"
#include "app/trajectory.h"
#include "app/version.h"
#include "core/collision_limits.h"
#include "core/format_g.h"
#include "core/physics.h"
#include "core/hard_spheres.h"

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
    "how to split ensembles and sweeps over a cluster (the scripts for Slurm are in "
    "share/idealgas/slurm/).";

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
    throw BadValue{option + ": '" + one_line(text, 60) + "' is not a whole number from " +
                   std::to_string(lo) + " to " + std::to_string(hi)};
  return *value;
}

std::string show(double value) { return format_g(value, 2); }
std::string show_steps(double steps) {
  return std::to_string(static_cast<long long>(steps)) + (steps == 1 ? " step" : " steps");
}

// How far the whole-step stroke may move the piston's speed from the one asked.
constexpr double max_piston_speed_rounding = 0.01;

// With --collisions the spheres must fit without overlap, stay a fluid, and
// be slow enough for their events to be followed one by one, or the run is
// refused (core/collision_limits.h).
void check_spheres_fit(const std::string& option, const GasParameters& gas) {
  const std::string refusal = collision_work_refusal(gas);
  if (!refusal.empty()) throw BadValue{option + ": " + refusal};
}

// A moving piston needs room at its end.
void check_piston(const std::string& option, const GasParameters& gas) {
  if (!(gas.piston_speed > 0)) return;
  if (!piston_leaves_room(gas))
    throw BadValue{option + ": the piston's end " + show(gas.piston_end) +
                   " leaves no room between the z contact planes: give --piston-end above 2R = " +
                   show(2 * gas.radius)};
  // The stroke takes whole steps: one shorter than a step would run at another speed.
  const double stroke = std::abs(gas.zmax - gas.piston_end);
  if (stroke > 0 && gas.piston_speed > stroke)
    throw BadValue{option + ": at speed " + show(gas.piston_speed) + " the stroke from " +
                   show(gas.zmax) + " to " + show(gas.piston_end) +
                   " takes less than one step: give --piston-speed at most " + show(stroke)};
  // Rounded to whole steps, a short stroke runs at another speed than asked
  // (1.5 steps as 2 is 25% slower), while the records name the speed asked:
  // refused beyond 1%, which every stroke of 50 steps or more keeps.
  const double steps = stroke / gas.piston_speed, whole = std::round(steps);
  if (stroke > 0 && std::abs(steps / whole - 1) > max_piston_speed_rounding) {
    const double fewer = std::max(1.0, std::floor(steps)), more = std::floor(steps) + 1;
    throw BadValue{option + ": at speed " + show(gas.piston_speed) + " the stroke from " +
                   show(gas.zmax) + " to " + show(gas.piston_end) + " is " + show(steps) +
                   " steps, and the piston moves whole steps: it would run at " +
                   show(stroke / whole) + ", " + show(100 * std::abs(steps / whole - 1)) +
                   "% off; give a speed within 1% of " + show(stroke / fewer) + " (" +
                   show_steps(fewer) + ") or " + show(stroke / more) + " (" + show_steps(more) +
                   ")"};
  }
}

// A hole fits within its wall's free patch, and the piston's wall does not
// yet let particles out.
void check_hole(const std::string& option, const GasParameters& gas) {
  if (!(gas.hole_area > 0)) return;
  if (!hole_fits(gas))
    throw BadValue{option + ": a hole of area " + show(gas.hole_area) + " does not fit in " +
                   wall_names[static_cast<std::size_t>(gas.hole_wall)] +
                   "'s free patch: its side sqrt(A) must be at most " +
                   show(hole_wall_free_side(gas))};
  if (gas.piston_speed > 0) throw BadValue{option + ": a hole does not yet take the piston"};
}

// The second kind is some of the particles.
void check_kinds(const std::string& option, const GasParameters& gas) {
  if (gas.second_kind > gas.particles)
    throw BadValue{option + ": " + std::to_string(gas.second_kind) +
                   " particles of the second kind is more than the " +
                   std::to_string(gas.particles) + " particles there are"};
}

// The hard spheres' theory is written for the standard mass: other masses
// wait for it. `label` names a sweep's point where the value comes from one.
void check_spheres_physics(const std::string& label, const GasParameters& gas) {
  if (!gas.collisions) return;
  const std::string at = label.empty() ? "" : " (" + label + ")";
  if (gas.mass != GasParameters{}.mass)
    throw BadValue{"--mass: hard spheres (--collisions) take only the standard mass, " +
                   default_text(parameter("mass")) + at};
}

// The rules across one gas's rows: the spheres' mass, the piston, the kinds,
// the hole. `at` names a sweep's point ("" for a single gas: each rule names
// its own options).
void check_gas_rows(const std::string& at, const GasParameters& gas) {
  check_spheres_physics(at, gas);
  check_piston(at.empty() ? "--piston-speed, --piston-end" : at, gas);
  check_kinds(at.empty() ? "--second-kind" : at, gas);
  check_hole(at.empty() ? "--hole-area" : at, gas);
}

// The CPUs this process may run on (taskset, a cgroup's cpuset, a batch
// system's allocation), which may be far fewer than the machine's cores:
// threads beyond them only take turns, and a thread team that waits for all
// of its members at every step then crawls.
int usable_cpus() {
  for (int size = 1024; size <= 1 << 16; size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const bool known = ::sched_getaffinity(0, bytes, set) == 0;
    const int count = known ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (known) return std::max(1, count);
    if (errno != EINVAL) break;  // EINVAL: more CPUs than the set holds
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Pairs a step below which another member of the pair forces' thread team
// costs more in its hand-over than it saves: whole runs here (AMD EPYC, 5
// CPUs) were 1.1 times slower on 2 threads than on 1 at N = 400 (80,000 pairs
// each) and 1.8 times faster at N = 800, and 14 threads still gain on 8 at
// N = 2,000 (143,000 each).
constexpr double min_pairs_per_thread = 100000;


// Many runs of hard spheres are judged by the equation of state at one k T
// and one bulk density, which judges neither spheres leaving through a hole,
// nor walls at different temperatures, nor a piston (whose sweep judges the
// free adiabat, which collisions break). An ensemble of the piston's or the
// hole's runs pools their own checks (the adiabat, the exits); their sweeps,
// and any many runs between walls at different temperatures, are refused.
void check_sphere_runs(const Options& options) {
  const GasParameters& gas = options.gas;
  const std::string swept = options.sweep ? std::string(options.sweep->parameter->name) : "";
  std::array<double, wall_count> kT = wall_temperatures(gas);
  const bool one_temperature = std::all_of(kT.begin(), kT.end(), [&](double t) { return t == kT[0]; });
  const bool sweep = options.sweep.has_value();
  const char* what = sweep && (gas.hole_area > 0 || swept == "hole-area") ? "a hole"
                     : sweep && (gas.piston_speed > 0 || swept.starts_with("piston"))
                         ? "the piston"
                     : !one_temperature || swept.starts_with("wall-temperature")
                         ? "heat-bath walls at different temperatures"
                         : nullptr;
  if (what)
    throw BadValue{std::string(options.sweep ? "--sweep" : "--runs") +
                   ": many runs of hard spheres are judged by the equation of state, which does "
                   "not judge " + what + "; run them one at a time"};
  // A sweep's points are judged by Z against the equation of state, which a
  // gas whose density varies with height does not have; an ensemble stands it
  // aside and pools the weight check.
  if (options.sweep && (gas.gravity > 0 || swept == "gravity"))
    throw BadValue{"--sweep: a sweep of hard spheres is judged by the equation of state, which "
                   "does not judge a gas under gravity; run them one at a time or as an "
                   "ensemble (--runs)"};
}

// What --threads means, decided here once. One run shares its pair forces
// among the threads; many runs go side by side, a thread each (more threads
// per run would only contend for cores). Threads beyond the work, or beyond
// the CPUs the process may use, only wait on each other at every step: at most
// one per min_pairs_per_thread pairs and per CPU. (run_all gives no worker
// more than one run at a time, so it never starts more workers than runs.)
void resolve_threads(std::optional<int> threads, Options& options) {
  const int cpus = usable_cpus();
  if (options.many_runs()) {
    options.workers = std::min(threads.value_or(cpus), cpus);
    options.pair_sweep.threads = 1;
  } else {
    const double n = options.gas.particles;
    const int for_the_work = static_cast<int>(
        std::clamp(n * (n - 1) / 2 / min_pairs_per_thread, 1.0, static_cast<double>(max_threads)));
    options.workers = 1;
    options.pair_sweep.threads = std::min({threads.value_or(1), for_the_work, cpus});
  }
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
  std::string threads, every, runs, sweep, point, kernel;
};

// The kernels a build for x86-64 or any other CPU has, by name:
// "portable, avx2, ...".
std::string kernel_names(bool runnable_only) {
  std::string text;
  for (PairKernel kernel : pair_kernels_in_preference) {
    if (kernel == PairKernel::wasm_simd128 || (runnable_only && !kernel_available(kernel)))
      continue;
    text += (text.empty() ? "" : ", ") + std::string(pair_kernel_name(kernel));
  }
  return text;
}

PairKernel kernel_option(const std::string& text) {
  const std::optional<PairKernel> kernel = pair_kernel_named(text);
  if (!kernel || *kernel == PairKernel::wasm_simd128)
    throw BadValue{"--kernel: '" + one_line(text, 60) +
                   "' is not a kernel: " + kernel_names(false)};
  if (!kernel_available(*kernel))
    throw BadValue{"--kernel: this CPU cannot run " + text + "; it runs " + kernel_names(true)};
  return *kernel;
}

// The version, and the pair sweep's kernel on this machine (which times the
// candidates if none was asked for).
std::string version_and_kernel() {
  const KernelChoice& choice = settle_pair_kernel(std::nullopt);
  const std::string kept = kernel_choice_kept_in();
  return std::string(version_text()) +
         "\npair sweep kernel: " + std::string(pair_kernel_name(choice.kernel)) + " (" +
         choice.why(true) + (kept.empty() ? "" : "; kept in " + kept) + ")";
}

void convert(const RawOptions& raw, const CLI::App& app, const ParameterOptions& table,
             Options& options) {
  const auto given = [&app](const char* name) { return app.count(name) > 0; };
  RunSetup setup{0, options.gas, options.run};
  if (options.gas.collisions && table.given(parameter("pair-interaction").option))
    throw BadValue{"--collisions, --pair-interaction: give one of them (--collisions is "
                   "--pair-interaction hard-spheres)"};
  try {
    table.apply(setup);
  } catch (const std::invalid_argument& e) {
    throw BadValue{e.what()};
  }
  options.gas = setup.gas;
  options.run = setup.run;
  check_spheres_physics("", options.gas);
  if (table.given(parameter("seed").option)) options.seed = setup.seed;
  std::optional<int> threads;
  if (given("--threads"))
    threads = static_cast<int>(whole_in_range("--threads", raw.threads, 1, max_threads));
  if (given("--kernel")) options.pair_sweep.kernel = kernel_option(raw.kernel);
  if (given("--every"))
    options.trajectory_every = whole_in_range("--every", raw.every, 1, max_steps_per_block);
  if (given("--sweep")) {
    try {
      options.sweep = parse_sweep(raw.sweep);
    } catch (const std::invalid_argument& e) {
      throw BadValue{e.what()};
    }
    try {
      check_sweep_points(*options.sweep, one_line(raw.sweep, 60), setup);
    } catch (const std::invalid_argument& e) {
      throw BadValue{e.what()};
    }
    for (double value : sweep_values(*options.sweep)) {
      RunSetup point = setup;
      options.sweep->parameter->field.set(point, value);
      const std::string at = "--sweep: '" + one_line(raw.sweep, 60) + "' at " +
                             std::string(options.sweep->parameter->name) + "=" +
                             round_trip(value);
      check_spheres_fit(at, point.gas);
      check_gas_rows(at, point.gas);
    }
  } else {
    check_spheres_fit(table.given(parameter("pair-interaction").option) ? "--pair-interaction"
                                                                          : "--collisions",
                      options.gas);
    check_gas_rows("", options.gas);
  }
  if (given("--point") && options.sweep)
    options.point =
        static_cast<int>(whole_in_range("--point", raw.point, 0, options.sweep->count - 1));
  options.runs = given("--runs") ? whole_in_range("--runs", raw.runs, 1, max_runs)
                 : options.sweep ? sweep_default_runs
                                 : 1;
  const long total_runs = options.runs * (options.sweep ? options.sweep->count : 1);
  // A point of a sweep runs only its own runs, but takes its seeds from the whole sweep's.
  if (!options.point && total_runs > max_runs)
    throw BadValue{"--sweep, --runs: " + std::to_string(options.sweep->count) + " points of " +
                   std::to_string(options.runs) + " runs are " + std::to_string(total_runs) +
                   " runs, more than " + std::to_string(max_runs)};
  constexpr long last_seed = std::numeric_limits<std::uint32_t>::max();
  // A sweep's runs take the seeds S, S+1, ... point after point.
  if (options.seed && *options.seed + total_runs - 1 > last_seed)
    throw BadValue{std::string(options.sweep ? "--seed, --sweep, --runs" : "--seed, --runs") +
                   ": the seeds " + std::to_string(*options.seed) + " to " +
                   std::to_string(*options.seed + total_runs - 1) + " go past " +
                   std::to_string(last_seed)};
  resolve_threads(threads, options);
}

// The file an output names, to tell two names of one file apart from two
// files: its device and inode if it exists, else the file that writing it
// would create (a dangling link's target: resolve_links, as the staging file
// follows it), its path made absolute with the links of its directories
// resolved.
std::string file_identity(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0)
    return std::to_string(existing.st_dev) + ":" + std::to_string(existing.st_ino);
  std::error_code ignored;
  const std::string created = resolve_links(path);
  return std::filesystem::weakly_canonical(std::filesystem::absolute(created, ignored), ignored)
      .string();
}

bool is_character_device(const std::string& path) {
  struct stat existing {};
  return ::stat(path.c_str(), &existing) == 0 && S_ISCHR(existing.st_mode);
}

// A name for standard output itself (/dev/stdout, or a file that is the one
// standard output already writes to) becomes "-", so that its data is not
// written twice over one file, nor the file replaced under the shell's
// redirection. Devices are left alone: /dev/null may take any number.
void name_standard_output(std::optional<std::string>& path) {
  if (!path || *path == "-") return;
  if (*path == "/dev/stdout" || *path == "/dev/fd/1" || *path == "/proc/self/fd/1") {
    *path = "-";
    return;
  }
  struct stat standard_output {};
  if (is_character_device(*path) || ::fstat(STDOUT_FILENO, &standard_output) != 0) return;
  if (file_identity(*path) ==
      std::to_string(standard_output.st_dev) + ":" + std::to_string(standard_output.st_ino))
    *path = "-";
}

// One file, one output; at most one data stream on standard output; nothing
// written over a --combine input.
void check_outputs(Options& options) {
  struct Named {
    const char* option;
    std::optional<std::string>* path;
  };
  const Named outputs[] = {{"--csv", &options.csv_path},
                           {"--json", &options.json_path},
                           {"--trajectory", &options.trajectory_path},
                           {"--jsonl", &options.jsonl_path},
                           {"--plot", &options.plot_path},
                           {"--speeds", &options.speeds_path},
                           {"--profile", &options.profile_path}};
  for (const Named& output : outputs)
    if (*output.path && output.path->value().empty())
      throw BadValue{std::string(output.option) + ": the file name is empty"};
  for (const Named& output : outputs) {
    const std::string option = output.option;
    if (!*output.path || option == "--trajectory" || option == "--plot") continue;
    if (const std::string compressor = compressor_named(**output.path); !compressor.empty())
      throw BadValue{option + ": '" + one_line(**output.path, 60) + "' names a file compressed with " +
                     compressor + ", and the program writes plain text: compress it afterwards, "
                     "or write through a pipe, " + option + " >(" + compressor + " > FILE)"};
  }
  for (const std::string& input : options.combine_paths)
    if (input.empty()) throw BadValue{"--combine: a file name is empty"};
  if (std::count(options.combine_paths.begin(), options.combine_paths.end(), "-") > 1)
    throw BadValue{"--combine: standard input ('-') can be read only once"};
  if (options.plot_path == "-" || options.plot_path == "/dev/stdout")
    throw BadValue{"--plot: draws a picture into a file, not to standard output"};
  if (options.trajectory_path) {
    const std::string format = other_trajectory_format(*options.trajectory_path);
    if (!format.empty())
      throw BadValue{"--trajectory: '" + one_line(*options.trajectory_path, 60) + "' names a " +
                     format + " file, and the program writes extended XYZ: name a .xyz file"};
  }
  if (options.plot_path && !picture_format(*options.plot_path))
    throw BadValue{picture_format_refusal(one_line(*options.plot_path, 60))};
  for (const Named& output : outputs)
    if (output.path != &options.plot_path) name_standard_output(*output.path);

  std::vector<const char*> on_standard_output;
  if (options.sweep && !options.point && !options.csv_path)
    on_standard_output.push_back("--sweep (its CSV)");
  for (const Named& output : outputs)
    if (*output.path == "-") on_standard_output.push_back(output.option);
  if (on_standard_output.size() > 1)
    throw BadValue{std::string(on_standard_output[0]) + ", " + on_standard_output[1] +
                   ": only one of them can write to standard output ('-')"};

  std::vector<std::pair<std::string, std::string>> seen;  // identity, what names it
  for (const std::string& input : options.combine_paths)
    if (input != "-") seen.emplace_back(file_identity(input), "--combine");
  for (const Named& output : outputs) {
    if (!*output.path || *output.path == "-" || is_character_device(**output.path)) continue;
    const std::string identity = file_identity(**output.path);
    for (const auto& [other, option] : seen)
      if (other == identity)
        throw BadValue{option + ", " + output.option + ": '" + one_line(**output.path, 60) +
                       "' is one file for both" +
                       (option == "--combine" ? "; the input would be overwritten" : "")};
    seen.emplace_back(identity, output.option);
  }
}

// Options that make sense together; the first conflict found is reported.
void check_combinations(const CLI::App& app, const Options& options) {
  const auto given = [&app](const char* name) { return app.count(name) > 0; };
  if (!options.combine_paths.empty()) {
    for (const CLI::Option* option : app.get_options()) {
      const std::string name = option->get_name();
      if (option->count() > 0 && name != "--combine" && name != "--csv" && name != "--plot" &&
          name != "--allow-missing-points")
        throw BadValue{
            "--combine: merges run records and takes no other option but --csv, --plot and "
            "--allow-missing-points, not " +
            name};
    }
    return;
  }
  if (given("--allow-missing-points"))
    throw BadValue{"--allow-missing-points: lets --combine merge a sweep with points missing, and "
                   "needs --combine"};
  RunSetup setup;
  setup.gas = options.gas, setup.run = options.run;
  if (const std::string refusal = needless_row_refusal(
          setup, [&given](const Parameter& p) { return given(std::string(p.option).c_str()); },
          options.sweep ? options.sweep->parameter : nullptr);
      !refusal.empty())
    throw BadValue{refusal};
  if (options.many_runs()) {
    const std::string mode = options.sweep ? "--sweep" : "--runs";
    // Advice to use --jsonl only where it is not already given.
    const std::string records = given("--jsonl")
                                    ? "with " + mode + " the runs' records are --jsonl's"
                                    : "with " + mode + " use --jsonl for the runs";
    if (given("--quiet"))
      throw BadValue{"--quiet: drops a single run's report; with " + mode + " the " +
                     (options.sweep ? "sweep's table and text are" : "ensemble's text is") +
                     " the result, not a report to drop"};
    for (const char* single : {"--json", "--trajectory", "--summary", "--speeds", "--profile"})
      if (given(single))
        throw BadValue{std::string(single) + ": describes a single run; " + records};
    if (!options.sweep && given("--csv"))
      throw BadValue{"--csv: describes a single run (or a sweep); " +
                     (given("--jsonl") ? records : std::string("with --runs use --jsonl"))};
    if (!options.sweep && given("--plot"))
      throw BadValue{"--plot: draws a sweep or a single run, not an ensemble"};
  }
  if (options.many_runs() && options.gas.collisions) check_sphere_runs(options);
  if (given("--profile") && !options.gas.collisions)
    throw BadValue{"--profile: the density profile of hard spheres needs --collisions"};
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
}

int write_parameter_table(std::ostream& out, std::ostream& err) {
  errno = 0;
  out << parameter_table_json().dump(2) << '\n' << std::flush;
  if (out) return exit_success;
  err << "idealgas: cannot write the parameter table" << (errno != 0 ? ": " : "")
      << (errno != 0 ? std::strerror(errno) : "") << '\n';
  return exit_failure;
}

// An option given the wrong number of values, in the program's words
// ("--seed: takes one value, not 2: give it once") rather than the parser's.
std::string value_count_message(const CLI::App& app, const CLI::ArgumentMismatch& e) {
  // "NAME: At Most 1 required but received 2", "NAME: At least 3 required but
  // received 2", "NAME: 1 required TEXT missing".
  const std::string what = e.what();
  const auto colon = what.find(": ");
  if (colon == std::string::npos) return one_line(what);
  const std::string name = what.substr(0, colon), rest = what.substr(colon + 2);
  long counted = 0, received = 0;
  const bool numbers =
      std::sscanf(rest.c_str(), "At Most %ld required but received %ld", &counted, &received) == 2 ||
      std::sscanf(rest.c_str(), "At least %ld required but received %ld", &counted, &received) == 2;
  const bool none = !numbers && rest.find(" required ") != std::string::npos &&
                    rest.ends_with(" missing");
  if (!numbers && !none) return one_line(what);
  const CLI::Option* option = app.get_option_no_throw(name);
  const long expected = option != nullptr ? option->get_items_expected_min() : counted;
  const bool open_ended = option != nullptr && option->get_items_expected_max() > expected;
  const std::string values =
      expected == 1 ? "one value" : std::to_string(expected) + " values";
  return name + ": takes " + (open_ended ? "at least " : "") + values + ", not " +
         std::to_string(received) + (received > expected ? ": give it once" : "");
}

}  // namespace

std::string gas_rows_refusal(const GasParameters& gas, const std::string& at) {
  try {
    check_gas_rows(at, gas);
  } catch (const BadValue& refused) {
    return refused.message;
  }
  return "";
}

std::string needless_row_refusal(const RunSetup& setup,
                                 const std::function<bool(const Parameter&)>& given,
                                 const Parameter* swept) {
  // Each row, and the row above 0 without which it does nothing.
  static constexpr std::pair<std::string_view, std::string_view> needs[] = {
      {"piston-end", "piston-speed"}, {"piston-stroke", "piston-speed"},
      {"second-mass", "second-kind"}, {"hole-wall", "hole-area"},
      {"temperature-start", "temperature"}};
  for (const auto& [row, needed_row] : needs) {
    const Parameter& p = parameter(row);
    const Parameter& needed = parameter(needed_row);
    // At its default it asks for nothing, and nothing is ignored.
    const bool asks = given(p) && p.field.get(setup) != p.default_value();
    if (!asks || needed.field.get(setup) > 0 || swept == &needed) continue;
    return std::string(p.option) + ": does nothing without " + std::string(needed.option) +
           " above 0 (or a --sweep of " + std::string(needed.name) + ")";
  }
  return "";
}

PairKernel pair_kernel_option(const std::string& text) {
  try {
    return kernel_option(text);
  } catch (const BadValue& bad) {
    throw std::invalid_argument(bad.message);
  }
}

std::string one_line(const std::string& text, std::size_t max_bytes) {
  std::string shown;
  for (unsigned char c : text) {
    if (shown.size() >= max_bytes) return shown + "...";
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err) {
  CLI::App app{description, "idealgas"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.footer(footer);
  app.set_version_flag("--version", version_and_kernel,
                       "Print the version, and the pair sweep kernel this CPU runs, and exit");
  RawOptions raw;
  CommandLine result;
  Options& options = result.options;
  bool parameter_table = false;

  const ParameterOptions table(app, [](const std::string& text) { return one_line(text, 60); });
  app.add_option("--threads", raw.threads,
                 "Threads, 1 to " + std::to_string(max_threads) +
                     ". One run: they share its pair forces, worth it from about 1000 "
                     "particles, at most one per 100,000 pairs [default: 1]. With --runs or "
                     "--sweep: whole runs side by side [default: every CPU the process may use]. "
                     "Never more than those CPUs")
      ->type_name("T");
  app.add_option("--kernel", raw.kernel,
                 "The pair sweep's kernel, one of " + kernel_names(false) +
                     " (the CPU must have its instructions); it changes the speed, never the "
                     "report [default: the fastest on this CPU, timed at its first run and kept in "
                     "~/.cache/idealgas; --version says which]")
      ->type_name("NAME");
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
                 "Write the particles as extended XYZ frames to FILE (.xyz; names of other "
                 "trajectory formats are refused)")
      ->type_name("FILE");
  app.add_option("--every", raw.every,
                 "Steps between trajectory frames, 1 to " + std::to_string(max_steps_per_block) +
                     " [default: " + std::to_string(TrajectoryWriter::default_every) + "]")
      ->type_name("K");
  app.add_flag("--quiet", options.quiet, "Write no report (nor summary)");
  app.add_flag("--check", options.check_only,
               "Check the options and exit, running nothing and writing no file: status 0 if "
               "they would start a run, else the one-line error (whether the outputs can be "
               "written is found when they are opened)");
  app.add_flag("--collisions", options.gas.collisions,
               "Hard spheres of diameter 2R that collide elastically with one another, each "
               "contact at its exact time; they start without overlap, and the fastest may cross "
               "the box at most " +
                   show(HardSphereFlight::most_crossings_per_step) +
                   " times a step. The summary then judges Z in the bulk (from the collisions' "
                   "virial, in a window in the middle of the box) against the hard-sphere "
                   "equation of state (Kolafa-Labik-Malijevsky) for N spheres in a closed box, "
                   "with Z on the walls beside it; a box without a middle, P1 on the walls");
  app.add_option("--speeds", options.speeds_path,
                 "Write the speed histogram of the run's last block, with Maxwell-Boltzmann's and "
                 "the start's (which a run without collisions keeps for ever), as CSV to FILE; "
                 "with two kinds, each kind's against its own, in its own bins")
      ->type_name("FILE");
  app.add_option("--profile", options.profile_path,
                 "With --collisions: write the density against the distance from the nearest "
                 "contact plane (the layers at the walls, and the plateau the bulk density is "
                 "read from) as CSV to FILE")
      ->type_name("FILE");
  app.add_option("--runs", raw.runs,
                 "Independent runs with seeds S, S+1, ..., one final line each and the ensemble's "
                 "statistics, 1 to " +
                     std::to_string(max_runs) + " [default: 1; " +
                     std::to_string(sweep_default_runs) + " per point with --sweep]")
      ->type_name("K");
  app.add_option(
         "--sweep", raw.sweep,
         "Sweep PARAM (" + sweepable_names() +
             ") over COUNT evenly spaced values from FROM to TO, in PARAM's units, COUNT 1 to " +
             std::to_string(max_sweep_points) +
             "; point p's run r with seed S + p K + r: a CSV row "
             "per point, measured/expected P1 per point with a chi-square and its p-value, and "
             "(but for radius) a fit of P1 against NkT/V; with --collisions, Z against the "
             "equation of state point by point, and no fit")
      ->type_name("PARAM=FROM:TO:COUNT");
  app.add_option("--point", raw.point,
                 "With --sweep: run only point I (0 to COUNT - 1), with the value and seeds it "
                 "has in the whole sweep: one task of an array job")
      ->type_name("I");
  app.add_option("--plot", options.plot_path,
                 "Draw the sweep, or the single run's running wall pressure, as the PNG, SVG or "
                 "PDF picture FILE's extension names, a PNG for a FILE without one (needs "
                 "gnuplot)")
      ->type_name("FILE");
  app.add_option("--jsonl", options.jsonl_path,
                 "Write one JSON line per run (parameters, seed, finals) to FILE, for --combine")
      ->type_name("FILE");
  app.add_option("--combine", options.combine_paths,
                 "Merge the runs of --jsonl files ('-': standard input) into the ensemble's "
                 "statistics (and the fit, if they form a sweep) instead of running; records of "
                 "different physics or of different sweeps are refused, and so is a sweep with "
                 "points missing")
      ->option_text("FILE...")
      ->expected(1, std::numeric_limits<int>::max());
  app.add_flag("--allow-missing-points", options.allow_missing_points,
               "With --combine: merge a sweep's points that are there when some are missing "
               "(named on standard error)");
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
    check_outputs(options);
  } catch (const CLI::CallForVersion& version) {
    errno = 0;
    out << version.what() << '\n' << std::flush;
    result.exit_status = out ? exit_success : exit_failure;
    if (!out)
      err << "idealgas: cannot write the version" << (errno != 0 ? ": " : "")
          << (errno != 0 ? std::strerror(errno) : "") << '\n';
  } catch (const CLI::CallForHelp&) {
    errno = 0;
    out << app.help() << std::flush;
    result.exit_status = out ? exit_success : exit_failure;
    if (!out)
      err << "idealgas: cannot write the help" << (errno != 0 ? ": " : "")
          << (errno != 0 ? std::strerror(errno) : "") << '\n';
  } catch (const CLI::ArgumentMismatch& e) {
    err << "idealgas: " << value_count_message(app, e) << " (see idealgas --help)\n";
    result.exit_status = exit_usage_error;
  } catch (const CLI::ParseError& e) {
    err << "idealgas: " << one_line(e.what()) << " (see idealgas --help)\n";
    result.exit_status = exit_usage_error;
  } catch (const BadValue& e) {
    err << "idealgas: " << one_line(e.message) << '\n';
    result.exit_status = exit_usage_error;
  }
  return result;
}

}  // namespace idealgas
