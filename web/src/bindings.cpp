// The module the page's worker loads: the parameter rows, the standard
// experiment, a live run, a sweep's pieces and the step timings, as plain
// JavaScript values. Every exception stops here and comes back as a message.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "core/format_g.h"
#include "core/pair_force.h"
#include "core/summary.h"
#include "lab.h"

namespace idealgas::web {

namespace {

using emscripten::val;

FieldTexts texts_from(const val& object) {
  FieldTexts texts;
  for (const Parameter& p : parameters) {
    const std::string name(p.name);
    const val text = object[name];
    if (!text.isUndefined() && !text.isNull()) texts[name] = text.as<std::string>();
  }
  return texts;
}

LabSetup setup_from(const val& object) {
  const ParsedFields parsed = parse_fields(texts_from(object));
  if (!parsed.setup) throw std::invalid_argument(parsed.errors.begin()->second);
  return *parsed.setup;
}

val summary_object(const RunSummary& s) {
  val o = val::object();
  o.set("blocks", s.blocks);
  o.set("wall", s.wall);
  o.set("wall_error", s.wall_error);
  o.set("ratio", s.ratio);
  o.set("ratio_error", s.ratio_error);
  o.set("expected_ratio", s.expected_ratio);
  o.set("expected_wall", s.expected_wall);
  o.set("relative_difference", s.relative_difference);
  o.set("standard_errors_apart", s.standard_errors_apart);
  return o;
}

val parse(val fields) {
  const ParsedFields parsed = parse_fields(texts_from(fields));
  val result = val::object();
  val errors = val::object();
  for (const auto& [name, message] : parsed.errors) errors.set(name, message);
  result.set("ok", parsed.setup.has_value());
  result.set("errors", errors);
  return result;
}

std::string command(val fields) { return command_line(texts_from(fields)); }

// A C++ exception reaches JavaScript as an opaque object: its message is
// taken here, and the page shows it.
template <typename Work>
val guarded(Work work) {
  try {
    return work();
  } catch (const std::exception& e) {
    val o = val::object();
    o.set("error", std::string(e.what()));
    return o;
  }
}

val standard_unguarded(const val& fields) {
  const LabSetup setup = setup_from(fields);
  const StandardResult result = run_standard(setup);
  val o = val::object();
  o.set("report", result.report);
  o.set("summary", result.summary);
  o.set("numbers", summary_object(result.numbers));
  o.set("gas_law", result.run.gas_law);
  return o;
}

val standard(val fields) {
  return guarded([&] { return standard_unguarded(fields); });
}

// A live run for the worker; the arrays are copied out, so the page may keep
// them after the next step.
class Live {
 public:
  explicit Live(val fields) : run_(setup_from(fields)) {}

  // The steps taken, or the run's breakdown as a message.
  val advance(double steps) {
    return guarded(
        [&] { return val(static_cast<double>(run_.advance(static_cast<long>(steps)))); });
  }

  val frame() const {
    const IdealGaz& gas = run_.gas();
    const int n = gas.particle_count();
    std::vector<float> positions(3 * n), speeds(n);
    const std::vector<double>& in_box = run_.positions_in_box();
    for (int i = 0; i < n; ++i) {
      for (int a = 0; a < 3; ++a) positions[3 * i + a] = static_cast<float>(in_box[3 * i + a]);
      speeds[i] = static_cast<float>(
          std::sqrt(gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]));
    }
    val o = val::object();
    o.set("positions", copy_out(positions));
    o.set("speeds", copy_out(speeds));
    o.set("hits", copy_out(run_.last_hits()));
    return o;
  }

  val stats() const {
    val o = val::object();
    o.set("step", static_cast<double>(run_.steps_done()));
    o.set("total", static_cast<double>(run_.steps_total()));
    o.set("blocks", run_.blocks_done());
    o.set("finished", run_.finished());
    o.set("wall", run_.running_wall());
    o.set("gas_law", run_.running_gas_law());
    o.set("expected_wall", run_.expected_running_wall());
    const auto summary = run_.summary();
    o.set("summary", summary ? summary_object(*summary) : val::null());
    o.set("summary_text", summary ? summary_text(*summary, radius()) : std::string());
    o.set("report", run_.report());
    return o;
  }

 private:
  double radius() const { return run_.gas().R; }

  static val copy_out(const std::vector<float>& values) {
    const val view = val(emscripten::typed_memory_view(values.size(), values.data()));
    return val::global("Float32Array").new_(view);
  }

  LiveRun run_;
};

// A sweep run a point at a time, so that the page can show each point as it
// comes; the runs' records (with their expectations) stay here.
class Sweep {
 public:
  Sweep(val fields, std::string parameter, double from, double to, int count, int runs,
        std::string text)
      : spec_{parameter, from, to, count, runs} {
    const ParsedFields parsed = parse_fields(texts_from(fields));
    if (!parsed.setup) {
      error_ = parsed.errors.begin()->second;
      return;
    }
    base_ = *parsed.setup;
    error_ = sweep_error(base_, spec_, text).value_or("");
    values_ = sweep_values(spec_);
  }

  std::string error() const { return error_; }
  int points() const { return static_cast<int>(values_.size()); }

  // Runs the next point's runs; its point, or the message of a run that broke down.
  val run_point() {
    return guarded([&] {
      const long p = static_cast<long>(points_.size());
      std::vector<SweepRun> runs;
      for (int r = 0; r < spec_.runs; ++r) {
        LabSetup setup = with_value(base_, spec_.parameter, values_[p]);
        setup.seed = sweep_seed(base_.seed, p, spec_.runs, r);
        runs.push_back(run_sweep_run(setup, values_[p]));
      }
      points_.push_back(sweep_point(runs));
      return point_object(points_.back());
    });
  }

  // The law over the points so far, in --sweep's words and numbers.
  val law() const {
    const LawTest test = test_law(points_);
    val o = val::object();
    o.set("chi_square", test.chi_square);
    o.set("p_value", test.p_value);
    o.set("points", test.points);
    o.set("text", law_line(test));
    return o;
  }

  // The fit through the origin, where the parameter moves N k T / V (null for
  // a radius sweep, as --sweep prints none).
  val fit() const {
    if (!changes_gas_law(spec_.parameter) || points_.empty()) return val::null();
    const Fit fit = fit_through_origin(points_);
    val o = val::object();
    o.set("slope", fit.slope);
    o.set("slope_error", fit.slope_error);
    o.set("expected_slope", fit.expected_slope);
    o.set("reduced_chi_square", fit.reduced_chi_square);
    const auto e = [](double value) { return three_digits_or_undefined(value); };
    o.set("text", "fit of P1 against NkT/V through the origin over " + std::to_string(fit.points) +
                      " points: slope " + g_or_undefined(fit.slope) + " +- " + e(fit.slope_error) +
                      ", reduced chi-square " + e(fit.reduced_chi_square) +
                      "; kinetic theory expects " + g_or_undefined(fit.expected_slope));
    return o;
  }

 private:
  static val point_object(const SweepPoint& p) {
    val o = val::object();
    o.set("value", p.value);
    o.set("gas_law", p.gas_law);
    o.set("wall", p.wall);
    o.set("wall_error", p.wall_error);
    o.set("expected_wall", p.expected_wall);
    o.set("measured_over_expected", p.measured_over_expected);
    o.set("paired_error", p.paired_error);
    return o;
  }

  SweepSpec spec_;
  LabSetup base_;
  std::string error_;
  std::vector<double> values_;
  std::vector<SweepPoint> points_;
};

// --- step timings, for the benchmark page ---

PairKernel kernel_named(const std::string& name) {
  if (name == "wasm_simd128") return PairKernel::wasm_simd128;
  if (name == "avx2") return PairKernel::avx2;
  if (name == "avx2_split") return PairKernel::avx2_split;
  return PairKernel::portable;
}

val kernels() {
  val names = val::array();
  for (const char* name : {"portable", "avx2", "avx2_split", "wasm_simd128"})
    if (kernel_available(kernel_named(name))) names.call<void>("push", std::string(name));
  return names;
}

struct Particles {
  std::vector<double> x, y, z, fx, fy, fz;
  explicit Particles(int n) : x(n), y(n), z(n), fx(n), fy(n), fz(n) {
    std::mt19937_64 gen(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < n; ++i)
      x[i] = 10 * unit(gen), y[i] = 10 * unit(gen), z[i] = 100 * unit(gen);
  }
  Positions positions() const { return {x, y, z}; }
  Forces forces() { return {fx, fy, fz}; }
};

// The fastest of `repetitions` timings of `work`, each over enough calls to
// last about 50 ms (a browser's clock is coarse), in seconds per call.
template <typename Work>
double fastest_seconds_per_call(int repetitions, Work work) {
  using clock = std::chrono::steady_clock;
  long calls = 1;
  for (;;) {
    const auto start = clock::now();
    for (long c = 0; c < calls; ++c) work();
    if (std::chrono::duration<double>(clock::now() - start).count() > 0.05) break;
    calls *= 2;
  }
  double best = HUGE_VAL;
  for (int r = 0; r < repetitions; ++r) {
    const auto start = clock::now();
    for (long c = 0; c < calls; ++c) work();
    best = std::min(best, std::chrono::duration<double>(clock::now() - start).count() / calls);
  }
  return best;
}

double pair_sweep_seconds(int n, std::string kernel, int repetitions) {
  Particles p(n);
  const PairKernel k = kernel_named(kernel);
  return fastest_seconds_per_call(
      repetitions, [&] { coulomb_forces_with(k, p.positions(), coupling, p.forces()); });
}

// One whole step of a gas (pair forces with the build's fastest kernel, the
// wall pass, the advance, the pressures).
double step_seconds(int n, int repetitions) {
  GasParameters gas;
  gas.particles = n;
  IdealGaz g(1, gas);
  return fastest_seconds_per_call(repetitions, [&] {
    g.zero_step_tallies();
    g.changeforce();
    g.changespeedwall();
    g.Verle();
    g.step_wall_pressure();
    g.step_gas_law_pressure();
  });
}

// The largest difference from the straightforward loop over all particles
// and components, in units of each particle's sum of pair-term magnitudes.
double kernel_error(int n, std::string kernel) {
  Particles p(n), reference(n);
  coulomb_forces_with(kernel_named(kernel), p.positions(), 1, p.forces());
  coulomb_forces_reference(reference.positions(), 1, reference.forces());
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    double scale = 0;
    for (int j = 0; j < n; ++j) {
      const double dx = p.x[i] - p.x[j], dy = p.y[i] - p.y[j], dz = p.z[i] - p.z[j];
      const double r2 = dx * dx + dy * dy + dz * dz;
      if (r2 > 0) scale += 1 / r2;
    }
    for (double d :
         {p.fx[i] - reference.fx[i], p.fy[i] - reference.fy[i], p.fz[i] - reference.fz[i]})
      worst = std::max(worst, std::abs(d) / scale);
  }
  return worst;
}

std::string fastest_kernel_name() { return std::string(pair_kernel_name(fastest_kernel())); }

}  // namespace

EMSCRIPTEN_BINDINGS(idealgas) {
  using namespace emscripten;
  function("parametersJson", &parameters_json);
  function("parse", &parse);
  function("commandLine", &command);
  function("runStandard", &standard);
  class_<Live>("Live")
      .constructor<val>()
      .function("advance", &Live::advance)
      .function("frame", &Live::frame)
      .function("stats", &Live::stats);
  class_<Sweep>("Sweep")
      .constructor<val, std::string, double, double, int, int, std::string>()
      .function("error", &Sweep::error)
      .function("points", &Sweep::points)
      .function("runPoint", &Sweep::run_point)
      .function("law", &Sweep::law)
      .function("fit", &Sweep::fit);
  function("kernels", &kernels);
  function("fastestKernel", &fastest_kernel_name);
  function("pairSweepSeconds", &pair_sweep_seconds);
  function("stepSeconds", &step_seconds);
  function("kernelError", &kernel_error);
}

}  // namespace idealgas::web
