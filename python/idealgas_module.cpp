// The Python module's core, idealgas._idealgas: the experiment's parameter
// table as keyword arguments, one run with its per-step series, ensembles and
// sweeps, all on the very code the command line runs. The interpreter's lock is
// released while the model computes and taken again only to call an observer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "app/csv_output.h"
#include "app/ensemble.h"
#include "app/hard_sphere_outputs.h"
#include "app/json_output.h"
#include "app/kernel_cache.h"
#include "app/piston_sweep.h"
#include "app/provenance.h"
#include "app/run_outputs.h"
#include "app/sweep.h"
#include "core/collision_limits.h"
#include "core/hard_sphere_watch.h"
#include "core/kinetic_theory.h"
#include "core/observers.h"
#include "core/output_helpers.h"
#include "core/parameters.h"
#include "core/summary.h"
#include "core/sweep_statistics.h"

namespace py = pybind11;

namespace idealgas {
namespace {

// ---- The parameter table as keyword arguments ----------------------------------------

// The keyword of a row: its name, with '_' for '-' ("box-x" is box_x).
std::string keyword_of(const Parameter& p) {
  std::string keyword(p.name);
  for (char& c : keyword)
    if (c == '-') c = '_';
  return keyword;
}

const Parameter* row_of_keyword(const std::string& keyword) {
  for (const Parameter& p : parameters)
    if (keyword_of(p) == keyword) return &p;
  return nullptr;
}

// A value as the command line would have seen it typed: an int as its digits,
// a float as its shortest round-trip text (Python's repr). A string only where
// the option takes a name (`names`): a number given as text ('10') is refused,
// as Python refuses it where a number belongs, rather than read as typed.
std::string typed_text(const py::handle& value, const std::string& label, bool names = false) {
  if (py::isinstance<py::bool_>(value))
    throw py::type_error(label + ": expects a number, not True or False");
  if (py::isinstance<py::str>(value)) {
    if (names) return value.cast<std::string>();
    throw py::type_error(label + ": expects a number, not the string " +
                         std::string(py::repr(value)));
  }
  if (py::hasattr(value, "__index__"))
    return py::str(py::int_(py::reinterpret_borrow<py::object>(value)));
  if (py::hasattr(value, "__float__"))
    return py::repr(py::float_(py::reinterpret_borrow<py::object>(value)));
  throw py::type_error(label + ": expects a number, not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

// Sets row `p` from a Python value, with the command line's check and message.
void set_row(RunSetup& setup, const Parameter& p, const py::handle& value) {
  const std::string text = typed_text(value, std::string(p.option), p.is_choice());
  const CheckedValue checked = check_value(p, text);
  if (!checked.value) throw py::value_error(checked.error);
  p.field.set(setup, *checked.value);
}

// A count beyond the table (threads, runs), checked as the command line checks it.
long whole_in_range(const py::handle& value, const std::string& option, long lo, long hi) {
  const std::string text = typed_text(value, option);
  long whole = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
  if (error != std::errc{} || end != text.data() + text.size() || whole < lo || whole > hi)
    throw py::value_error(option + ": '" + text + "' is not a whole number from " +
                          std::to_string(lo) + " to " + std::to_string(hi));
  return whole;
}

std::uint32_t seed_from_clock() { return static_cast<std::uint32_t>(std::time(nullptr)); }

// What a call asked for beyond the table.
struct Call {
  RunSetup setup;
  int threads = 1;
  std::optional<PairKernel> kernel;  // kernel=NAME, as --kernel; none: the process's
};

// The setup the keywords describe: every row of the parameter table by its
// keyword (the box also as box=(X, Y, Z), as --box takes it), `collisions`
// and `threads`; anything else is refused. The seed is the calendar time's
// unless given, as on the command line.
Call call_from(const py::kwargs& keywords, const std::vector<std::string>& also_allowed = {}) {
  Call call;
  call.setup.seed = seed_from_clock();
  std::optional<std::string> radius_text;
  // box=(X, Y, Z) and box_x name one extent twice: which would win is the
  // keywords' order, so neither does.
  std::map<const Parameter*, std::string> given;
  const auto set_once = [&given](const Parameter& p, const std::string& keyword) {
    const auto [earlier, first] = given.emplace(&p, keyword);
    if (!first)
      throw py::type_error(earlier->second + " and " + keyword + " both set " +
                           keyword_of(p) + ": give one of them");
  };
  for (const auto& [key, value] : keywords) {
    const std::string keyword = py::str(key);
    if (std::find(also_allowed.begin(), also_allowed.end(), keyword) != also_allowed.end())
      continue;
    if (keyword == "collisions") {
      if (!py::isinstance<py::bool_>(value))
        throw py::type_error("--collisions: expects True or False");
      call.setup.gas.collisions = value.cast<bool>();
    } else if (keyword == "threads") {
      call.threads = static_cast<int>(whole_in_range(value, "--threads", 1, max_threads));
    } else if (keyword == "kernel") {
      if (!py::isinstance<py::str>(value))
        throw py::type_error("--kernel: expects a kernel's name, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
      try {
        call.kernel = pair_kernel_option(value.cast<std::string>());
      } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
      }
    } else if (keyword == "box") {
      std::vector<const Parameter*> rows;
      for (const Parameter& p : parameters)
        if (p.option == "--box") rows.push_back(&p);
      const std::string takes = "--box: takes " + std::to_string(rows.size()) + " extents";
      if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value))
        throw py::type_error(takes + ", (X, Y, Z), not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
      const auto values = py::reinterpret_borrow<py::sequence>(value);
      if (values.size() != rows.size()) throw py::value_error(takes);
      for (const Parameter* p : rows) {
        set_once(*p, "box");
        set_row(call.setup, *p, values[p->option_value]);
      }
    } else if (const Parameter* p = row_of_keyword(keyword)) {
      set_once(*p, keyword);
      set_row(call.setup, *p, value);
      if (p == &parameter("radius")) radius_text = typed_text(value, "--radius");
    } else {
      throw py::type_error("unexpected keyword argument '" + keyword + "'");
    }
  }
  const Parameter& radius = parameter("radius");
  if (!leaves_room(call.setup.gas))
    throw py::value_error(
        no_room_message(call.setup.gas, radius.option, radius_text.value_or(default_text(radius))));
  if (!pair_force_in_reach(call.setup.gas))
    throw py::value_error(too_many_charged_message(call.setup.gas, "--particles"));
  if (!gravity_in_reach(call.setup.gas))
    throw py::value_error(too_strong_gravity_message(call.setup.gas, "--gravity"));
  if (const std::string too_fast = too_fast_for_the_walls_message(call.setup.gas);
      !too_fast.empty())
    throw py::value_error(too_fast);
  const std::string refusal = collision_work_refusal(call.setup.gas);
  if (!refusal.empty()) throw py::value_error("--collisions: " + refusal);
  return call;
}

// A gas whose rows do not go together, refused in the command line's words
// (a sweep checks each point instead, as the command line does).
void refuse_gas_rows(const Call& call) {
  if (const std::string rows = gas_rows_refusal(call.setup.gas); !rows.empty())
    throw py::value_error(rows);
}

// A row given that does nothing without another, refused as the command line
// refuses it.
void refuse_needless_rows(const py::kwargs& keywords, const Call& call,
                          const Parameter* swept = nullptr) {
  const std::string refusal = needless_row_refusal(
      call.setup,
      [&keywords](const Parameter& p) { return keywords.contains(keyword_of(p).c_str()); },
      swept);
  if (!refusal.empty()) throw py::value_error(refusal);
}

// ---- Values for Python ---------------------------------------------------------------

// A JSON value as the Python object json.loads gives for it.
py::object python_of(const nlohmann::ordered_json& j) {
  return py::module_::import("json").attr("loads")(j.dump());
}

// A numpy array viewing `values`, which it keeps alive: no copy.
template <typename T>
py::array_t<T> array_owning(std::vector<T> values, std::vector<py::ssize_t> shape = {}) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  if (shape.empty()) shape = {static_cast<py::ssize_t>(owned->size())};
  return py::array_t<T>(shape, owned->data(), free_when_done);
}

py::array_t<double> read_only_view(const std::vector<double>& values, py::handle owner) {
  py::array_t<double> view({static_cast<py::ssize_t>(values.size())}, values.data(), owner);
  py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return view;
}

py::dict provenance_of(const Provenance& made_by) {
  py::dict d;
  d["version"] = made_by.version;
  d["kernel"] = made_by.kernel;
  return d;
}

// ---- Observers -----------------------------------------------------------------------

// The gas as an observer sees it: read-only views of its arrays, valid only
// during the call (the run goes on changing them).
struct Snapshot {
  long step;
  double wall, gas_law, kinetic_energy;
  const IdealGaz* gas;
};

// Calls a Python callable every `every` steps (and at the last), with the
// interpreter's lock taken for the call alone. An exception in the callable
// stops the run and reaches the caller.
class PythonObserver : public RunObserver {
 public:
  PythonObserver(py::object callable, long every, long steps)
      : callable_(std::move(callable)), every_(every), steps_(steps) {}
  bool watches_wall_pass() const override { return false; }
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override {
    if ((step + 1) % every_ != 0 && step + 1 != steps_) return;
    py::gil_scoped_acquire lock;
    py::object snapshot = py::cast(Snapshot{step, wall, gas_law, gas.Ek, &gas});
    // However the call ends, the snapshot no longer reaches the gas after it.
    struct Expiry {
      Snapshot& snapshot;
      ~Expiry() { snapshot.gas = nullptr; }
    } expiry{snapshot.cast<Snapshot&>()};
    callable_(snapshot);
  }

 private:
  py::object callable_;
  long every_, steps_;
};

// The per-step series of a run, gathered as it goes.
class SeriesRecorder : public RunObserver {
 public:
  explicit SeriesRecorder(long steps) {
    for (auto* series : {&wall, &gas_law, &kinetic_energy}) series->reserve(steps);
  }
  bool watches_wall_pass() const override { return false; }
  void step_done(long step, const IdealGaz& gas, double step_wall, double step_gas_law) override {
    wall.push_back(step_wall);
    gas_law.push_back(step_gas_law);
    kinetic_energy.push_back(gas.Ek);
    // Now and then (some 30 ms at the standard size), a Ctrl-C in the
    // interpreter's main thread stops the run as KeyboardInterrupt.
    if ((step + 1) % 4096 == 0) {
      py::gil_scoped_acquire lock;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  std::vector<double> wall, gas_law, kinetic_energy;
};

// ---- One run -------------------------------------------------------------------------

std::vector<double> interleaved(const bit& triple) {
  std::vector<double> rows;
  rows.reserve(3 * triple.x.size());
  for (std::size_t i = 0; i < triple.x.size(); ++i)
    for (const std::vector<double>* axis : {&triple.x, &triple.y, &triple.z})
      rows.push_back((*axis)[i]);
  return rows;
}

py::dict run(const py::object& observer, long every, const py::kwargs& keywords) {
  const Call call = call_from(keywords, {"observer", "every"});
  refuse_gas_rows(call);
  refuse_needless_rows(keywords, call);
  RunSetup setup = call.setup;
  const PairSweepOptions sweep{
      .threads = std::min(call.threads, std::max(1, setup.gas.particles - 1)),
      .kernel = call.kernel};
  const long steps = static_cast<long>(setup.run.blocks) * setup.run.steps_per_block;
  if (every < 1) throw py::value_error("every: must be at least 1, not " + std::to_string(every));

  std::ostringstream report;
  py::dict result;
  SeriesRecorder series(steps);
  std::optional<PythonObserver> watcher;
  if (!observer.is_none()) watcher.emplace(observer, every, steps);
  std::unique_ptr<IdealGaz> gas;
  RunResult outcome;
  KineticExpectation expectation{};
  double speed_change = 0;
  std::optional<HardSphereResults> hard_spheres;
  std::optional<RunOutputTexts> texts;
  {
    py::gil_scoped_release unlocked;
    gas = std::make_unique<IdealGaz>(setup.seed, setup.gas, sweep);
    expectation = kinetic_expectation(*gas, steps);
    const bit initial_velocities = gas->v;
    ObserverList observers;
    observers.add(series);
    std::optional<HardSphereWatch> spheres;
    if (setup.gas.collisions) observers.add(spheres.emplace(*gas, setup.run));
    // The physics rows' watches, as the command line's single run has them.
    PhysicsWatches watches(*gas, setup.run);
    watches.add_to(observers);
    if (watcher) observers.add(*watcher);
    outcome = gas->cycle(report, setup.run, &observers);
    speed_change = relative_speed_change(initial_velocities, gas->v);
    if (spheres) hard_spheres = spheres->results();
    // The summary and the JSON the command line's --summary and --json give.
    texts = run_output_texts({setup, *gas, outcome, expectation, speed_change, watches,
                              hard_spheres ? &*hard_spheres : nullptr});
  }
  nlohmann::ordered_json& j = texts->json;
  if (call.kernel && gas->has_pair_forces()) {  // at charge 0 no kernel runs
    j["kernel"] = pair_kernel_name(*call.kernel);
    j["pair_sweep"]["why"] = "asked for with kernel=";
  }
  py::dict series_arrays;
  series_arrays["step"] = [&] {
    std::vector<std::int64_t> step(series.wall.size());  // whole numbers, as steps are
    for (std::size_t i = 0; i < step.size(); ++i) step[i] = static_cast<std::int64_t>(i);
    return array_owning(std::move(step));
  }();
  series_arrays["wall_pressure"] = array_owning(std::move(series.wall));
  series_arrays["gas_law_pressure"] = array_owning(std::move(series.gas_law));
  series_arrays["kinetic_energy"] = array_owning(std::move(series.kinetic_energy));
  std::vector<double> blocks;
  for (const PressurePair& b : outcome.blocks) blocks.insert(blocks.end(), {b.wall, b.gas_law});
  result["series"] = series_arrays;
  result["blocks"] =
      array_owning(std::move(blocks), {static_cast<py::ssize_t>(outcome.blocks.size()), 2});
  result["final"] = py::make_tuple(outcome.run.wall, outcome.run.gas_law);
  result["json"] = python_of(j);
  result["report"] = report.str();
  result["summary_text"] = texts->summary_text;
  const auto n = static_cast<py::ssize_t>(gas->particle_count());
  result["positions"] = array_owning(interleaved(gas->r), {n, 3});
  result["velocities"] = array_owning(interleaved(gas->v), {n, 3});
  return result;
}

// ---- Ensembles and sweeps ------------------------------------------------------------

// Runs take the seeds S, S+1, ...: they must not go past the last seed.
void check_seed_sequence(const py::kwargs& keywords, const Call& call, long total_runs,
                         bool sweep) {
  constexpr long last_seed = std::numeric_limits<std::uint32_t>::max();
  if (!keywords.contains("seed") || call.setup.seed + total_runs - 1 <= last_seed) return;
  throw py::value_error(std::string(sweep ? "--seed, --sweep, --runs" : "--seed, --runs") +
                        ": the seeds " + std::to_string(call.setup.seed) + " to " +
                        std::to_string(call.setup.seed + total_runs - 1) + " go past " +
                        std::to_string(last_seed));
}

// Ensembles and sweeps run the process's kernel (idealgas.kernel()), as the
// records they would write say.
void refuse_kernel(const Call& call, const char* what) {
  if (call.kernel)
    throw py::type_error(std::string("kernel: chooses the kernel of one idealgas.run; ") + what +
                         " run the process's, idealgas.kernel()");
}

int workers_for(const py::kwargs& keywords, const Call& call) {
  if (keywords.contains("threads")) return call.threads;
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<RunRecord> run_requests(const std::vector<RunRequest>& requests, int workers) {
  py::gil_scoped_release unlocked;
  return run_all(requests, workers);
}

// The runs' own figures, one numpy array each. Where kinetic theory does not
// describe the runs (heat baths, gravity, the piston, two kinds, a hole) its
// figures are NaN, as the program's text has them "undefined".
py::dict runs_arrays(const std::vector<RunRecord>& records) {
  std::vector<std::int64_t> seeds;  // whole numbers, as seeds are
  std::vector<double> wall, gas_law, expected_ratio, expected_wall, relative_error;
  for (const RunRecord& r : records) {
    seeds.push_back(r.request.seed);
    wall.push_back(r.finals.wall);
    gas_law.push_back(r.finals.gas_law);
    if (!kinetic_theory_reason(r.request.gas).empty()) {
      constexpr double none = std::numeric_limits<double>::quiet_NaN();
      for (auto* column : {&expected_ratio, &expected_wall, &relative_error})
        column->push_back(none);
      continue;
    }
    expected_ratio.push_back(r.expected_ratio);
    expected_wall.push_back(r.expectation.expected_wall());
    relative_error.push_back(r.expectation.wall_relative);
  }
  py::dict d;
  d["seed"] = array_owning(std::move(seeds));
  d["P1"] = array_owning(std::move(wall));
  d["P2"] = array_owning(std::move(gas_law));
  d["expected_ratio"] = array_owning(std::move(expected_ratio));
  d["expected_P1"] = array_owning(std::move(expected_wall));
  d["P1_relative_error"] = array_owning(std::move(relative_error));
  return d;
}

py::dict mean_and_error(const MeanAndError& m) {
  py::dict d;
  d["mean"] = m.mean;
  d["standard_error"] = m.error;
  return d;
}

py::dict ensemble(const py::object& runs_value, const py::kwargs& keywords) {
  const Call call = call_from(keywords);
  refuse_kernel(call, "ensembles");
  refuse_gas_rows(call);
  refuse_needless_rows(keywords, call);
  const long runs = whole_in_range(runs_value, "--runs", 1, max_runs);
  check_seed_sequence(keywords, call, runs, false);
  const auto requests = point_requests(call.setup.gas, call.setup.run, call.setup.seed, 0, runs);
  const std::vector<RunRecord> records = run_requests(requests, workers_for(keywords, call));
  const EnsembleStats s = ensemble_stats(records);
  py::dict stats;
  stats["runs"] = s.runs;
  stats["P1"] = mean_and_error(s.wall);
  stats["P2"] = mean_and_error(s.gas_law);
  stats["ratio"] = mean_and_error(s.ratio);
  // Kinetic theory's figures only where it describes the runs (None where
  // the program's text says "undefined").
  if (kinetic_theory_reason(records.front().request.gas).empty()) {
    stats["expected_ratio"] = s.expected_ratio;
    stats["measured_over_expected"] = mean_and_error(s.measured_over_expected);
    stats["predicted_error"] = s.predicted_error;
  } else {
    for (const char* key : {"expected_ratio", "measured_over_expected", "predicted_error"})
      stats[key] = py::none();
  }
  stats["verdict"] = verdict_name(s.judgement.verdict);
  stats["reason"] = s.judgement.reason;
  py::dict result;
  result["runs"] = runs_arrays(records);
  result["statistics"] = stats;
  result["text"] = ensemble_text(records);
  result["provenance"] = provenance_of(this_program(call.setup.gas));
  return result;
}

py::dict sweep(const std::string& name, const py::object& from, const py::object& to,
               const py::object& count, const py::object& runs_value, const py::kwargs& keywords) {
  const Call call = call_from(keywords);
  refuse_kernel(call, "sweeps");
  const long runs = whole_in_range(runs_value, "--runs", 1, max_runs);
  // The range as --sweep takes it, so that every refusal is the command line's.
  const std::string text = name + "=" + typed_text(from, "--sweep") + ":" +
                           typed_text(to, "--sweep") + ":" + typed_text(count, "--sweep");
  SweepRange range{};
  try {
    range = parse_sweep(text);
    refuse_needless_rows(keywords, call, range.parameter);
    check_sweep_points(range, text, call.setup);
    for (double value : sweep_values(range)) {
      RunSetup point = call.setup;
      range.parameter->field.set(point, value);
      const std::string at = "--sweep: '" + text + "' at " + std::string(name) + "=" +
                             round_trip(value);
      const std::string refusal = collision_work_refusal(point.gas);
      if (!refusal.empty()) throw std::invalid_argument(at + ": " + refusal);
      if (const std::string rows = gas_rows_refusal(point.gas, at); !rows.empty())
        throw std::invalid_argument(rows);
    }
  } catch (const std::invalid_argument& e) {
    throw py::value_error(e.what());
  }
  if (runs * range.count > max_runs)
    throw py::value_error("--sweep, --runs: " + std::to_string(range.count) + " points of " +
                          std::to_string(runs) + " runs are " + std::to_string(runs * range.count) +
                          " runs, more than " + std::to_string(max_runs));
  check_seed_sequence(keywords, call, runs * range.count, true);
  std::vector<RunRequest> requests;
  for (int p = 0; p < range.count; ++p)
    for (RunRequest& r :
         sweep_point_requests(range, p, call.setup.gas, call.setup.run, call.setup.seed, runs))
      requests.push_back(std::move(r));
  const std::vector<RunRecord> records = run_requests(requests, workers_for(keywords, call));
  std::vector<SweepPoint> points = sweep_points(range, records, runs);
  const std::vector<std::vector<RunRecord>> groups = point_groups(records, runs);
  const bool collisions = call.setup.gas.collisions;
  // With collisions P1 / expected P1 carries the runs' scatter, as in the CSV.
  if (collisions) take_runs_scatter(points, groups);
  // Where kinetic theory does not judge the points, its columns are NaN (the
  // CSV's are empty) and there is no law's test nor fit (None).
  const bool judged = sweep_not_kinetic(groups).empty();
  py::object law = py::none(), fit_dict = py::none();
  std::optional<Fit> fit;
  if (collisions) {
    // The hard spheres' law is their equation of state, tested point by point
    // where the program's text tests it (two kinds have the kinds' checks); it
    // fits no line, as Z moves with the density.
    const EquationOfStateTest test = equation_of_state_test(z_points(points, groups));
    if (call.setup.gas.second_kind == 0 && test.applies()) {
      py::dict d;
      d["chi_square"] = test.chi_square;
      d["points"] = test.points;
      d["p_value"] = test.p_value;
      d["theory"] = std::string(equation_of_state_name);
      law = d;
    }
  } else if (judged && sweep_unjudged_run(groups).empty()) {
    // Runs it describes but does not judge (too short) leave no law's test nor fit.
    const LawTest test = test_law(points);
    py::dict d;
    d["chi_square"] = test.chi_square;
    d["points"] = test.points;
    d["p_value"] = test.p_value;
    d["theory"] = std::string("kinetic theory");
    law = d;
    if (range.parameter->moves_gas_law) fit = fit_through_origin(points);
  }
  if (fit) {
    py::dict f;
    f["slope"] = fit->slope;
    f["slope_error"] = fit->slope_error;
    f["expected_slope"] = fit->expected_slope;
    f["points"] = fit->points;
    f["reduced_chi_square"] = fit->reduced_chi_square;
    fit_dict = f;
  }

  std::vector<double> columns[7];
  for (const SweepPoint& p : points) {
    const double row[] = {p.value,       p.gas_law,       p.wall,
                          p.wall_error,  p.expected_wall, p.measured_over_expected,
                          p.paired_error};
    for (int c = 0; c < 7; ++c)
      columns[c].push_back(judged || c < 4 ? row[c] : std::numeric_limits<double>::quiet_NaN());
  }
  const char* names[] = {"value",
                         "gas_law_pressure",
                         "wall_pressure",
                         "wall_pressure_error",
                         "expected_wall_pressure",
                         "measured_over_expected",
                         "measured_over_expected_error"};
  py::dict point_arrays;
  for (int c = 0; c < 7; ++c) point_arrays[names[c]] = array_owning(std::move(columns[c]));
  if (call.setup.gas.collisions) {
    std::vector<double> packing, z, z_error, eos, closed_eos, difference, carnahan_starling;
    for (const ZPoint& p : z_points(points, groups)) {
      packing.push_back(p.packing);
      z.push_back(p.z);
      z_error.push_back(p.z_error);
      eos.push_back(p.eos_z);
      closed_eos.push_back(p.closed_box_z);
      difference.push_back(p.difference);
      carnahan_starling.push_back(p.carnahan_starling);
    }
    point_arrays["packing_fraction"] = array_owning(std::move(packing));
    point_arrays["z"] = array_owning(std::move(z));
    point_arrays["z_error"] = array_owning(std::move(z_error));
    point_arrays["equation_of_state_z"] = array_owning(std::move(eos));
    point_arrays["equation_of_state_z_closed_box"] = array_owning(std::move(closed_eos));
    point_arrays["z_minus_equation_of_state"] = array_owning(std::move(difference));
    point_arrays["carnahan_starling"] = array_owning(std::move(carnahan_starling));
  }
  py::dict result;
  result["parameter"] = std::string(range.parameter->name);
  result["points"] = point_arrays;
  result["runs"] = runs_arrays(records);
  result["law"] = law;
  result["fit"] = fit_dict;
  // The program's text, the command line's for every kind of sweep.
  result["text"] = sweep_report_text(points, fit, groups, range.parameter);
  result["provenance"] = provenance_of(this_program(call.setup.gas));
  return result;
}

// ---- The table itself ----------------------------------------------------------------

py::list parameter_rows() {
  py::list rows;
  const nlohmann::ordered_json table = parameter_table_json();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    py::dict row = python_of(table["parameters"][i]);
    row["keyword"] = keyword_of(parameters[i]);
    rows.append(row);
  }
  return rows;
}

}  // namespace
}  // namespace idealgas

PYBIND11_MODULE(_idealgas, module) {
  using namespace idealgas;
  module.doc() = "The idealgas experiment's core, for the idealgas package.";
  // The kernel the program would run here: the one kept for this CPU.
  settle_pair_kernel(std::nullopt);

  py::class_<Snapshot>(module, "Snapshot",
                       "The gas at the end of a step, for an observer: read-only views of its "
                       "arrays, valid only during the call")
      .def_readonly("step", &Snapshot::step, "the step, from 0")
      .def_readonly("wall_pressure", &Snapshot::wall)
      .def_readonly("gas_law_pressure", &Snapshot::gas_law)
      .def_readonly("kinetic_energy", &Snapshot::kinetic_energy)
      .def_property_readonly(
          "arrays",
          [](py::object self) {
            const Snapshot& s = self.cast<const Snapshot&>();
            if (s.gas == nullptr)
              throw py::value_error("a snapshot is valid only during the observer's call");
            py::dict d;
            const IdealGaz& g = *s.gas;
            const std::pair<const char*, const std::vector<double>*> columns[] = {
                {"x", &g.r.x},  {"y", &g.r.y},  {"z", &g.r.z},
                {"vx", &g.v.x}, {"vy", &g.v.y}, {"vz", &g.v.z}};
            for (const auto& [name, column] : columns) d[name] = read_only_view(*column, self);
            return d;
          },
          "x, y, z, vx, vy, vz: the particles' coordinates, viewed without a copy");

  module.def("run", &run, py::arg("observer") = py::none(), py::arg("every") = 1,
             "One run; see idealgas.run.");
  module.def("ensemble", &ensemble, py::arg("runs"), "Runs with seeds S ... S+K-1.");
  module.def("sweep", &sweep, py::arg("parameter"), py::arg("start"), py::arg("stop"),
             py::arg("count"), py::arg("runs") = sweep_default_runs, "A sweep of one parameter.");
  module.def("parameters", &parameter_rows, "The parameter table, one dict a row.");
  module.def(
      "sweep_seed",
      [](std::uint32_t first_seed, long point, long runs_per_point, long run) {
        // A point or run out of the sweep would wrap round to another's seed.
        if (point < 0 || runs_per_point < 1 || run < 0 || run >= runs_per_point)
          throw py::value_error("sweep_seed: point " + std::to_string(point) + ", run " +
                                std::to_string(run) + " of " + std::to_string(runs_per_point) +
                                " a point: needs point >= 0 and 0 <= run < runs_per_point");
        return sweep_seed(first_seed, point, runs_per_point, run);
      },
      py::arg("first_seed"), py::arg("point"),
             py::arg("runs_per_point"), py::arg("run"),
             "The seed of run `run` of point `point`: first + point x K + run (mod 2^32).");
  module.def(
      "sweep_values",
      [](const std::string& name, double from, double to, int count) {
        const Parameter* p = find_parameter(name);
        if (!p || !p->sweepable) throw py::value_error("--sweep: no parameter " + name);
        return sweep_values(from, to, count, p->whole());
      },
      py::arg("parameter"), py::arg("start"), py::arg("stop"), py::arg("count"));
  module.def("version", [] { return this_program({}).version; });
  module.def("kernel", [] { return this_program({}).kernel; });
}
