// The module the page's worker loads: the parameter rows, the standard
// experiment, a live run, a sweep's pieces and the step timings, as plain
// JavaScript values. Every exception stops here and comes back as a message.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>

#include "app/csv_output.h"
#include "app/json_output.h"
#include "app/provenance.h"
#include "core/collision_limits.h"
#include "core/effusion.h"
#include "core/format_g.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_watch.h"
#include "core/pair_force.h"
#include "core/physics.h"
#include "core/piston_theory.h"
#include "core/piston_watch.h"
#include "core/species.h"
#include "core/summary.h"
#include "gauges.h"
#include "lab.h"
#include "run_files.h"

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

// The fields' setup, and the messages refusing it: the numbers' own, then
// (with hard spheres) what the event-driven flight cannot do, beside the
// pair interaction's field, as --pair-interaction says it.
ParsedFields parse_with_choices(const val& object) {
  ParsedFields parsed = parse_fields(texts_from(object));
  if (!parsed.setup) return parsed;
  if (const std::string refusal = collision_work_refusal(parsed.setup->gas); !refusal.empty()) {
    parsed.errors["pair-interaction"] = "--pair-interaction: " + refusal;
    parsed.setup.reset();
  }
  return parsed;
}

LabSetup setup_from(const val& object) {
  const ParsedFields parsed = parse_with_choices(object);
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
  const ParsedFields parsed = parse_with_choices(fields);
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

// The standard experiment with the files the command line would write.
val files(val fields) {
  return guarded([&] {
    const RunFiles files = run_files(setup_from(fields));
    val o = val::object();
    o.set("report", files.report);
    o.set("summary", files.summary);
    o.set("csv", files.csv);
    o.set("json", files.json);
    o.set("speeds", files.speeds);
    o.set("complete", files.complete);
    return o;
  });
}

// A live run for the worker; the arrays are copied out, so the page may keep
// them after the next step.
class Live {
 public:
  explicit Live(val fields) : run_(setup_from(fields)) { start_gauges(); }

  // Takes the rows `names` of the fields, where the running experiment can
  // take them (the walls' temperatures, the piston's speed and end); the
  // names of the rows it took, or the refusal. The rest of the fields wait
  // for a restart (the page says so beside them).
  val take(val fields, val names) {
    return guarded([&] {
      const LabSetup wanted = setup_from(fields);
      const auto named = [&](const std::string& name) {
        return names.call<bool>("includes", val(name));
      };
      const auto now = wall_temperatures(run_.setup().gas);
      const auto asked = wall_temperatures(wanted.gas);
      val taken = val::array(), refused = val::object();
      const IdealGaz& gas = run_.gas();
      for (int w = 0; w < wall_count; ++w) {
        const std::string name = "wall-temperature-" + std::string(wall_names[w]);
        if (asked[w] == now[w] || !named(name)) continue;
        if (gas.has_physics() && gas.physics->piston && w == wall_of(2, 1)) {
          refused.set(name, std::string("the z-high wall is the piston in this run: it stays one"));
          continue;
        }
        run_.set_wall_temperature(w, asked[w]);
        adiabat_.reset();  // a bath's heat is no adiabat's
        taken.call<void>("push", name);
      }
      if (named("piston-speed") || named("piston-end")) take_piston(wanted.gas, taken);
      if (taken["length"].as<int>() > 0) {
        pump_kT_ = false;  // the walls, not the pump, now say what k T is
        // Walls that keep the energy from now on keep today's k T.
        if (!run_.gas().has_physics() || !run_.gas().physics->any_heat_bath()) start_kT_ = kT();
        start_gauges();
      }
      val o = val::object();
      o.set("taken", taken);
      o.set("refused", refused);
      return o;
    });
  }

  // Pumps `count` particles of `kind` (0 the first, 1 the second) at k T
  // `kT` (0: the gas's own k T now) into the running gas; an error message,
  // or nothing. The thermometer's theory follows at once: energy
  // conservation of the mixture.
  val pump(int kind, int count, double kT) {
    return guarded([&] {
      if (kT == 0) kT = kT_now();
      run_.pump(kind, count, kT);
      adiabat_.reset();
      const LiveRun::Pumped& p = *run_.pumped();
      if (!run_.gas().has_physics() || !run_.gas().physics->any_heat_bath())
        start_kT_ = p.kT_mixture, pump_kT_ = true;
      start_gauges();
      return val::object();
    });
  }

  // The steps taken, or the run's breakdown as a message.
  val advance(double steps) {
    return guarded([&] {
      long taken = 0;
      for (; taken < static_cast<long>(steps) && !run_.finished(); ++taken) {
        note_adiabat_start();
        if (run_.gas().has_collisions())
          advance_spheres(1);
        else
          run_.advance(1);
        count_hits();
        count_free_flight_hits();
        hold_pressure_step();
        observe_gauges();
        if (piston_moving()) start_kT_ = kT(), pump_kT_ = false;  // at rest, the walls keep what it left
      }
      if (std::isnan(start_kT_) && run_.steps_done() > 0) start_kT_ = kT();
      if (!gauges_on_ && run_.steps_done() > 0) start_gauges();
      return val(static_cast<double>(taken));
    });
  }

  // Holds the pressure on the piston (the z-high wall) at `target` by
  // moving it (0: lets go, the wall resting where it is); an error message,
  // or nothing.
  val holdPressure(double target) {
    return guarded([&] {
      if (!(target >= 0) || !std::isfinite(target))
        throw std::invalid_argument("the pressure to hold is a finite number from 0");
      const IdealGaz& gas = run_.gas();
      if (target > 0 && !(gas.has_physics() && gas.physics->piston)) run_.drive_piston(0, gas.zmax);
      if (target == 0 && pressure_target_ > 0) run_.drive_piston(0, gas.zmax);
      pressure_target_ = target;
      window_from_ = run_.steps_done();
      if (gas.has_physics()) window_impulse_ = gas.physics->ledger.settled.impulse[wall_of(2, 1)];
      start_gauges();
      return val::object();
    });
  }

  // The particles the page draws: all of them, or an even sample of `drawn`
  // (particle floor(k n / drawn) for k = 0 ... drawn - 1, as the page's
  // drawnSample), so that a frame of a million particles costs the page no
  // more than one of `drawn`.
  val frame(double drawn) const {
    const IdealGaz& gas = run_.gas();
    const std::int64_t n = gas.particle_count();  // k n reaches 2e10: past a 32-bit long
    const std::int64_t count = std::min(n, static_cast<std::int64_t>(drawn));
    std::vector<float> positions(3 * count), speeds(count);
    const std::vector<double>& in_box = run_.positions_in_box();
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t i = k * n / count;
      for (int a = 0; a < 3; ++a) positions[3 * k + a] = static_cast<float>(in_box[3 * i + a]);
      speeds[k] = static_cast<float>(
          std::sqrt(gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]));
    }
    // Each drawn particle's kind, where there are two (none: one kind).
    std::vector<float> kinds(gas.masses.empty() ? 0 : count);
    for (std::size_t k = 0; k < kinds.size(); ++k)
      kinds[k] = static_cast<float>(gas.kind_of(static_cast<int>(static_cast<std::int64_t>(k) * n / count)));
    val o = val::object();
    o.set("positions", copy_out(positions));
    o.set("speeds", copy_out(speeds));
    o.set("kinds", copy_out(kinds));
    o.set("height", gas.zmax);  // the piston moves the z-high wall
    o.set("hits", copy_out(run_.gas().has_collisions() ? sphere_hits_ : run_.last_hits()));
    return o;
  }

  // The speeds now against Maxwell-Boltzmann at the gas's kT/m = <v^2> / 3:
  // the histogram and the KS distance of --speeds (core/hard_sphere_theory.h).
  // With two kinds, each kind's too, at its own kT/m, in the bins of the
  // lighter (faster) kind, so that both share one speed axis.
  val speeds() const {
    const IdealGaz& gas = run_.gas();
    const int n = gas.particle_count();
    std::vector<double> speeds(n);
    for (int i = 0; i < n; ++i)
      speeds[i] = std::sqrt(gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
    const auto kT_over_m = [&](int from, int to) {
      double square_sum = 0;
      for (int i = from; i < to; ++i) square_sum += speeds[i] * speeds[i];
      return square_sum / std::max(to - from, 1) / 3;
    };
    const auto histogram = [&](int from, int to, double width) {
      std::vector<double> some(speeds.begin() + from, speeds.begin() + to);
      const double kT_m = kT_over_m(from, to);
      const SpeedHistogram h = speed_histogram(some, kT_m, speed_bins, width);
      val o = val::object();
      o.set("bin_width", width);
      o.set("counts", val::array(h.counts));
      o.set("expected", val::array(h.expected));
      o.set("samples", to - from);
      o.set("kT_over_m", kT_m);
      o.set("ks", ks_distance(std::move(some), kT_m));
      return o;
    };
    const auto width_for = [](double kT_m) {
      return speed_range_in_thermal_speeds * std::sqrt(kT_m) / speed_bins;
    };
    val o = histogram(0, n, width_for(kT_over_m(0, n)));
    if (!gas.masses.empty() && gas.second_kind_from > 0 && gas.second_kind_from < n) {
      const int split = gas.second_kind_from;
      const double width = width_for(std::max(kT_over_m(0, split), kT_over_m(split, n)));
      val kinds = val::array();
      kinds.call<void>("push", histogram(0, split, width));
      kinds.call<void>("push", histogram(split, n, width));
      o.set("kinds", kinds);
    }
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
    o.set("physics_text", run_.physics_text());
    o.set("instruments", instruments());
    o.set("counters", counters());
    // The piston as the run now has it (a hold moves it as no field says).
    o.set("piston_speed", run_.setup().gas.piston_speed);
    o.set("piston_end", run_.setup().gas.piston_end);
    return o;
  }

 private:
  double radius() const { return run_.gas().R; }

  // Spheres meet the walls inside the step's flight, after the wall pass the
  // run watches: a wall hit is a component that turned in the step where the
  // sphere is within its step's travel of that wall (a collision with another
  // sphere there looks the same, and flashes too). Four floats a hit, as
  // LiveRun::last_hits.
  long advance_spheres(long steps) {
    const IdealGaz& gas = run_.gas();
    const std::vector<double>* v[3] = {&gas.v.x, &gas.v.y, &gas.v.z};
    const std::vector<double>* r[3] = {&gas.r.x, &gas.r.y, &gas.r.z};
    const double extent[3] = {gas.xmax, gas.ymax, gas.zmax};
    long taken = 0;
    for (; taken < steps && !run_.finished(); ++taken) {
      for (int a = 0; a < 3; ++a) before_[a] = *v[a];
      run_.advance(1);
      sphere_hits_.clear();
      for (int i = 0; i < gas.particle_count(); ++i) {
        for (int a = 0; a < 3; ++a) {
          const double is = (*v[a])[i], was = before_[a][i];
          const double wall = is > 0 ? 0 : extent[a];
          if (!(was * is < 0) || std::abs((*r[a])[i] - wall) > gas.R + std::abs(is)) continue;
          float at[3] = {static_cast<float>(gas.r.x[i]), static_cast<float>(gas.r.y[i]),
                         static_cast<float>(gas.r.z[i])};
          at[a] = static_cast<float>(wall);
          sphere_hits_.insert(sphere_hits_.end(), {at[0], at[1], at[2], static_cast<float>(a)});
        }
      }
    }
    return taken;
  }

  std::vector<double> before_[3];
  std::vector<float> sphere_hits_;

  // 2/3 of the kinetic energy per particle inside, from the velocities now
  // (before the first step too).
  double kT_now() const {
    const IdealGaz& gas = run_.gas();
    return 2 * kinetic_energy_inside(gas) / (3 * std::max(gas.inside_count(), 1));
  }

  // Hard spheres' adiabat: the kinetic energy and the z extent when the
  // piston began to move (a bath or the pump since starts none).
  struct AdiabatStart {
    double kinetic, extent;
  };
  std::optional<AdiabatStart> adiabat_;
  void note_adiabat_start() {
    const IdealGaz& gas = run_.gas();
    if (adiabat_ || !gas.has_collisions() || !gas.has_physics() || !gas.physics->piston) return;
    const PistonProtocol& p = *gas.physics->piston;
    if (p.velocity_before(run_.steps_done() + 1) == 0) return;
    adiabat_ = AdiabatStart{kinetic_energy_inside(gas), gas.zmax};
  }

  // The gas's k T = (2/3) Ek / N of the N particles inside, from the kinetic
  // energy after the last step (none before it), in the program's energy units.
  double kT() const {
    const IdealGaz& gas = run_.gas();
    return run_.steps_done() > 0 ? gas.temp * k : NAN;  // of the particles inside
  }

  // What theory says of the thermometer: the steady state's k T where the
  // walls set one (steady_kT); elastic walls without a field keep the gas's
  // energy (the pair potential's share is some 1e-30 of it), so k T stays at
  // the first step's, or at what it was when the last bath went. Anything
  // else leaves no single k T to expect: none is shown.
  double theory_kT() const {
    const GasParameters& gas = run_.setup().gas;
    if (const double steady = steady_kT(); steady > 0) return steady;
    if (run_.gas().has_physics() && run_.gas().physics->any_heat_bath()) return NAN;
    return gas.gravity == 0 && !piston_moving() && gas.hole_area == 0 ? start_kT_ : NAN;
  }

  // Whether the piston moved in the last step or moves in the next.
  bool piston_moving() const {
    const IdealGaz& gas = run_.gas();
    if (!gas.has_physics() || !gas.physics->piston) return false;
    const PistonProtocol& p = *gas.physics->piston;
    return p.velocity_before(run_.steps_done()) != 0 || p.velocity_before(run_.steps_done() + 1) != 0;
  }

  // The thermometer, in program units and in kelvin (through the program's k).
  val instruments() const {
    val rows = val::array();
    const auto row = [&](const char* id, const char* name, double value, double theory,
                         double spread, const char* unit, double error = NAN,
                         const std::string& note = "", const std::string& verdict = "") {
      val o = val::object();
      o.set("id", std::string(id));
      o.set("name", std::string(name));
      o.set("value", value);
      o.set("theory", theory);
      o.set("spread", spread);
      o.set("unit", std::string(unit));
      o.set("standard_error", error);
      o.set("note", note);
      o.set("verdict", verdict);
      rows.call<void>("push", o);
    };
    const double theory = theory_kT();
    // At the baths' k T a reading spreads by sqrt(2 / 3N) k T (the kinetic
    // energy of 3N Maxwellian components); energy the walls keep has none.
    double spread = bath_kT() > 0 && steady_kT() > 0
                        ? theory * std::sqrt(2.0 / (3 * run_.gas().inside_count()))
                        : NAN;
    if (pump_kT_ && !std::isnan(theory) && !(steady_kT() > 0)) spread = run_.pumped()->kT_mixture_spread;
    row("kT", "thermometer: k T", kT(), theory, spread, "energy units", NAN, "",
        thermometer_verdict(theory, spread));
    row("T", "T = k T / k", kT() / k, theory / k, spread / k, "K");
    add_gauges(row);
    add_kinds(row);
    add_piston(row);
    add_hole(row);
    add_hold(row);
    add_pump(row);
    return rows;
  }

  // At the baths' k T, once the gas has relaxed from the last change (the
  // gauges' relaxation, web/src/gauges.h), a reading lies within
  // agreement_sigmas of its spread; the mixture's k T after a pump does so
  // at once (both validated over seeds in the native LabLive tests).
  std::string thermometer_verdict(double theory, double spread) const {
    if (std::isnan(spread) || run_.steps_done() == 0) return "";
    if (!pump_kT_ && gauges_on_ && run_.steps_done() < gauges_.reads_from())
      return "relaxing until step " + std::to_string(gauges_.reads_from());
    return verdict_within(kT(), theory, spread);
  }

  // A verdict where the error is a calibrated one, validated over seeds:
  // agrees within agreement_sigmas of it (core/kinetic_theory.h).
  static std::string verdict_within(double value, double theory, double error) {
    if (!std::isfinite(value) || !std::isfinite(theory) || !(error > 0)) return "";
    return std::abs(value - theory) <= agreement_sigmas * error ? "agrees" : "does not agree";
  }

  // The pump: what it added, the mixture's k T by energy conservation (where
  // the walls keep the energy), the pressure since against kinetic theory
  // with its calibrated error and verdict, and the pumped particles' partial
  // pressure: without collisions each particle keeps its speed, so the
  // pumped keep their k T and press with n k T_n / V beside the rest.
  template <class Row>
  void add_pump(const Row& row) const {
    const auto& pumped = run_.pumped();
    if (!pumped) return;
    const LiveRun::Pumped& p = *pumped;
    const IdealGaz& gas = run_.gas();
    const std::string kind = p.kind == 0 ? "first" : "second";
    row("pump-added", ("pump: particles of the " + kind + " kind pumped in at step " +
                       std::to_string(p.at) + ", at k T " + format_g(p.kT_pumped, 3))
                          .c_str(),
        p.added, NAN, NAN, "");
    row("pump-inside", "pump: particles in the box (theory: before + pumped)", gas.inside_count(),
        gas.has_physics() && gas.physics->hole ? NAN : p.before + p.added, NAN, "");
    const bool kept = !std::isnan(theory_kT()) && pump_kT_;
    row("pump-kT", "pump: the mixture's k T (theory: (N kT_before + n kT_pumped) / (N + n))",
        run_.steps_done() > p.at ? kT() : kT_now(), kept ? p.kT_mixture : NAN,
        kept ? p.kT_mixture_spread : NAN, "energy units", NAN, "",
        kept ? verdict_within(kT_now(), p.kT_mixture, p.kT_mixture_spread) : "");
    // The gas law at once: P = N k T / V with the mixture's k T.
    const double per_volume = gas.inside_count() / gas.volume();
    row("pump-law", "pump: N k T / V now (theory: at the mixture's k T)", per_volume * kT_now(),
        kept ? per_volume * p.kT_mixture : NAN, kept ? per_volume * p.kT_mixture_spread : NAN,
        "pressure units");
    if (p.steps == 0) return;
    if (gas.has_collisions())
      add_pumped_spheres_pressure(row, p, kept);
    else
      add_pumped_pressure(row, p);
    row("pump-gas-law", "pump: P2 = N k T / V over the same steps", p.gas_law, NAN, NAN,
        "pressure units");
    if (gas.has_collisions()) return;
    double pumped_energy = 0;
    for (int i = p.first; i < p.first + p.added && i < gas.particle_count(); ++i)
      if (gas.is_inside(i))
        pumped_energy += 0.5 * gas.mass_of(i) *
                         (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
    // Its theory holds where nothing but the specular walls acts on them.
    const bool own = p.expectation.has_value();
    row("pump-partial", "pump: the pumped particles' partial pressure n k T_n / V (theory: at k T_pumped)",
        2 * pumped_energy / (3 * gas.volume()), own ? p.added * p.kT_pumped / gas.volume() : NAN,
        own ? p.kT_pumped * std::sqrt(2.0 * p.added / 3) / gas.volume() : NAN, "pressure units");
  }
  // P1 since the pump against kinetic theory, with its calibrated error and verdict.
  template <class Row>
  void add_pumped_pressure(const Row& row, const LiveRun::Pumped& p) const {
    const Judgement j = p.judgement();
    const std::string verdict = j.verdict == Verdict::agrees      ? "agrees"
                                : j.verdict == Verdict::disagrees ? "does not agree"
                                                                  : "not judged: " + j.reason;
    row("pump-pressure",
        ("pump: P1 over the " + std::to_string(p.steps) +
         " steps since (theory: kinetic theory, N k T / V on the free widths)")
            .c_str(),
        p.wall, p.expected_wall(), NAN, "pressure units", p.wall_error(), "", verdict);
  }

  // Hard spheres after the pump: P1 since against the equation of state at
  // the new density and the mixture's k T (energy conservation, where the
  // walls keep it), as hard_sphere_expectation reads it for the box's walls.
  // Its error over a live run is not calibrated: no verdict.
  template <class Row>
  void add_pumped_spheres_pressure(const Row& row, const LiveRun::Pumped& p, bool kept) const {
    const IdealGaz& gas = run_.gas();
    const double n = gas.particle_count();
    const HardSphereExpectation e =
        hard_sphere_expectation(n, {gas.xmax, gas.ymax, gas.zmax}, gas.R, p.kT_mixture / gas.mass);
    const bool shown = kept && e.applicable;
    row("pump-pressure",
        ("pump: P1 over the " + std::to_string(p.steps) +
         " steps since (theory: the hard spheres' equation of state at the new density; no verdict)")
            .c_str(),
        p.wall, shown ? e.pressure_ratio * n * p.kT_mixture / gas.volume() : NAN, NAN,
        "pressure units");
  }
  bool pump_kT_ = false;  // the thermometer's theory is the pump's mixture

  // Two kinds: each kind's thermometer, against the steady state's k T where
  // the walls set one (without collisions or baths each kind keeps its own
  // energy, and no exchange brings the two together).
  template <class Row>
  void add_kinds(const Row& row) const {
    const IdealGaz& gas = run_.gas();
    if (gas.masses.empty() || run_.steps_done() == 0) return;
    const std::array<double, 2> energy = energy_per_particle(gas);
    const double theory = steady_kT();
    for (int kind = 0; kind < 2; ++kind)
      row(kind == 0 ? "kT-first-kind" : "kT-second-kind",
          kind == 0 ? "thermometer: k T of the first kind" : "thermometer: k T of the second kind",
          2 * energy[static_cast<std::size_t>(kind)] / 3, theory, NAN, "energy units");
  }

  // The piston: where it is, the work it has done on the gas (the kinetic
  // energy its hits gave), and the z energy against the free adiabat, each
  // particle's v_z W kept, at the extent it has now (one stroke in, between
  // specular walls without a field: core/piston_theory.h).
  template <class Row>
  void add_piston(const Row& row) const {
    const IdealGaz& gas = run_.gas();
    if (!gas.has_physics() || !gas.physics->piston) return;
    const Physics& p = *gas.physics;
    row("piston-extent", "piston: the z-high wall at z", gas.zmax, NAN, NAN, "length units");
    row("piston-work", "piston: work done on the gas", p.ledger.heat[wall_of(2, 1)], NAN, NAN,
        "energy units");
    double expected = NAN;
    // One way, the invariants hold at rest at the end too; a return stroke
    // takes the first's end as its start, which this does not follow.
    const bool first_stroke = !p.piston->returns || run_.steps_done() <= p.piston->stroke_steps();
    if (first_stroke && !p.field && !p.any_heat_bath() && gas.masses.empty()) {
      PistonProtocol so_far = *p.piston;
      so_far.end = gas.zmax, so_far.returns = false;
      expected = free_adiabat_expectation(p.start_z, p.start_vz, gas.R, so_far, gas.mass)
                     .kinetic_z_expected;
    }
    if (gas.has_collisions()) {
      // Collisions share the work among the components: the whole kinetic
      // energy follows the hard spheres' adiabat from where the piston began
      // (core/piston_theory.h), for a slow piston and walls that are mirrors.
      double adiabat = NAN;
      if (adiabat_ && !p.any_heat_bath())
        adiabat = adiabat_->kinetic * hard_sphere_adiabat_factor(gas.particle_count(),
                                                                 {gas.xmax, gas.ymax, adiabat_->extent},
                                                                 {gas.xmax, gas.ymax, gas.zmax}, gas.R);
      row("piston-kinetic", "piston: kinetic energy K (theory: the hard spheres' adiabat)",
          kinetic_energy_inside(gas), adiabat, NAN, "energy units");
      if (adiabat_)
        row("piston-kinetic-start", "piston: kinetic energy K when it began to move", adiabat_->kinetic,
            NAN, NAN, "energy units");
      return;
    }
    row("piston-kinetic-z", "piston: z energy K_z (theory: the free adiabat)", kinetic_z(gas),
        expected, NAN, "energy units");
  }

  // The hole: the particles that have left, and after the relaxation the
  // exits and the rate per particle against n <v> a / 4 (where every wall is
  // a bath at one k T: core/effusion.h), its spread the count's Poisson one.
  template <class Row>
  void add_hole(const Row& row) const {
    const IdealGaz& gas = run_.gas();
    const std::optional<EffusionWatch>& effusion = run_.watches().experiments.effusion;
    if (!gas.has_physics() || !gas.physics->hole || !effusion) return;
    const EffusionWatch& watch = *effusion;
    row("hole-left", "hole: particles that have left", gas.particle_count() - gas.inside_count(),
        NAN, NAN, "");
    const bool two_kinds = !gas.masses.empty();
    const bool theory = watch.kT() > 0 && !run_.edited();
    const std::string after = " after step " + std::to_string(watch.relaxation_steps());
    for (int kind = 0; kind < (two_kinds ? 2 : 1); ++kind) {
      const auto k = static_cast<std::size_t>(kind);
      const std::string of = two_kinds ? (kind == 0 ? " of the first kind" : " of the second kind") : "";
      const std::string id = two_kinds ? (kind == 0 ? "-first-kind" : "-second-kind") : "";
      const double expected = theory ? watch.expected()[k] : NAN;
      row(("hole-exits" + id).c_str(), ("hole: exits" + of + after).c_str(),
          static_cast<double>(watch.exits()[k]), expected, std::sqrt(expected), "");
      row(("hole-rate" + id).c_str(), ("hole: exit rate per particle" + of).c_str(),
          watch.exits()[k] / watch.exposure()[k], theory ? watch.rate_per_particle()[k] : NAN, NAN,
          "per unit time");
    }
  }

  // The k T of the steady state the heat-bath walls bring the gas to (0
  // without baths, NaN where theory here gives none). Baths all at one k T
  // bring it to theirs, with or without a field. Between a hot and a cold
  // wall facing each other, the rest specular and no field, the two streams
  // (n_h sqrt(T_h) = n_c sqrt(T_c), core/heat_bath.h) give every component
  // the mean (n_h k T_h + n_c k T_c) / n = k sqrt(T_h T_c).
  double steady_kT() const {
    const GasParameters& gas = run_.setup().gas;
    if (gas.hole_area > 0 || piston_moving()) return NAN;
    const double bath = bath_kT();
    if (!std::isnan(bath) || gas.gravity > 0) return bath;
    const auto kT = wall_temperatures(gas);
    for (int axis = 0; axis < 3; ++axis) {
      bool rest_specular = true;
      for (int w = 0; w < wall_count; ++w)
        if (w / 2 != axis && kT[w] != 0) rest_specular = false;
      const double low = kT[wall_of(axis, 0)], high = kT[wall_of(axis, 1)];
      // Free molecular flow's: collisions conduct heat between them instead.
      if (rest_specular && low > 0 && high > 0)
        return run_.gas().has_collisions() ? NAN : std::sqrt(low * high);
    }
    return NAN;
  }

  // The one k T of the heat-bath walls, where every bath has the same (0
  // without baths, NaN where they differ).
  double bath_kT() const {
    double bath = 0;
    for (double kT : wall_temperatures(run_.setup().gas)) {
      if (kT == 0) continue;
      if (bath != 0 && kT != bath) return NAN;
      bath = kT;
    }
    return bath;
  }

  // The piston's speed and end, where the fields change them: the wall
  // moves from where it is to the new end at the new speed (a speed of 0
  // stops it). A gas without a piston that is asked for none keeps its wall.
  void take_piston(const GasParameters& wanted, val& taken) {
    const GasParameters& had = run_.setup().gas;
    const IdealGaz& gas = run_.gas();
    const bool speed = wanted.piston_speed != had.piston_speed, end = wanted.piston_end != had.piston_end;
    if (!speed && !end) return;
    const bool has_piston = gas.has_physics() && gas.physics->piston;
    if (wanted.piston_speed > 0 || has_piston) {
      run_.drive_piston(wanted.piston_speed, wanted.piston_speed > 0 ? wanted.piston_end : gas.zmax);
      pressure_target_ = 0;  // the fields take the piston over
    }
    if (speed) taken.call<void>("push", std::string("piston-speed"));
    if (end) taken.call<void>("push", std::string("piston-end"));
  }

  // Constant pressure: every `pressure_window` steps the piston is sent
  // towards the free length at which the pressure on it over the window
  // would have been the target (P W constant for the gas as it is, since
  // P = N k T / (A W)), half the way in the logarithm and at most 5%, so
  // that the noise of one window moves it little.
  static constexpr long pressure_window = 50;
  void hold_pressure_step() {
    if (!(pressure_target_ > 0)) return;
    const IdealGaz& gas = run_.gas();
    const long steps = run_.steps_done() - window_from_;
    if (steps < pressure_window) return;
    const double impulse = gas.physics->ledger.settled.impulse[wall_of(2, 1)];
    window_pressure_ = (impulse - window_impulse_) / (wall_area(wall_of(2, 1)) * steps);
    const double free = gas.zmax - 2 * gas.R;
    const double ratio = std::clamp(std::sqrt(window_pressure_ / pressure_target_), 0.95, 1.05);
    const double end = free * ratio + 2 * gas.R;
    run_.drive_piston(std::abs(end - gas.zmax) / pressure_window, end);
    window_from_ = run_.steps_done();
    window_impulse_ = impulse;
  }

  double pressure_target_ = 0, window_pressure_ = NAN, window_impulse_ = 0;
  long window_from_ = 0;

  // The hold's instruments: the piston's pressure over the last window
  // against the target, and the z extent against the gas's at the target:
  // free flight presses on a z wall with sum m v_z^2 / (A W) (k T_z, which
  // the piston alone changes without collisions or baths), so
  // W = sum m v_z^2 / (P A), and the contact planes add 2R.
  template <class Row>
  void add_hold(const Row& row) const {
    if (!(pressure_target_ > 0)) return;
    const IdealGaz& gas = run_.gas();
    row("hold-pressure", "hold: pressure on the piston, over the last 50 steps", window_pressure_,
        pressure_target_, NAN, "pressure units");
    double z_squares = 0;  // sum m v_z^2 of the particles inside
    for (int i = 0; i < gas.particle_count(); ++i)
      if (gas.is_inside(i)) z_squares += gas.mass_of(i) * gas.v.z[i] * gas.v.z[i];
    const double extent = z_squares / (pressure_target_ * wall_area(wall_of(2, 1))) + 2 * gas.R;
    row("hold-extent", "hold: the piston at z (the gas's at the target)", gas.zmax, extent, NAN,
        "length units");
  }

  // --- counters: the walls' hits, and the stopwatch's theory ---

  // Each wall's hits so far. The physics step's ledger counts every contact
  // (a fast particle may meet both walls of an axis in a step); the plain
  // step turns a particle at most once an axis a step, which the turned
  // components it leaves show (four floats a hit: the contact point, on its
  // wall, and the axis), as do the spheres' flights.
  void count_hits() {
    const IdealGaz& gas = run_.gas();
    if (gas.has_physics() && !gas.has_collisions()) {
      const auto& hits = gas.physics->ledger.hits;
      for (int w = 0; w < wall_count; ++w) {
        hit_counts_[static_cast<std::size_t>(w)] += hits[w] - ledger_hits_[w];
        ledger_hits_[w] = hits[w];
      }
      return;
    }
    const std::vector<float>& hits = gas.has_collisions() ? sphere_hits_ : run_.last_hits();
    for (std::size_t h = 0; h + 3 < hits.size(); h += 4) {
      const int axis = static_cast<int>(hits[h + 3]);
      hit_counts_[static_cast<std::size_t>(wall_of(axis, hits[h + axis] == 0 ? 0 : 1))] += 1;
    }
  }
  std::array<double, wall_count> hit_counts_{}, ledger_hits_{};

  // The rate at which free flight between the walls meets each wall now: a
  // particle crosses the free length W_a of its axis in W_a / |v_a|, meeting
  // each wall of the axis every 2 W_a / |v_a|. (Where something acts in
  // flight, a field or the other spheres, this is not the rate.)
  std::array<double, wall_count> free_flight_rates() const {
    const IdealGaz& gas = run_.gas();
    std::array<double, 3> speed_sums{};
    for (int i = 0; i < gas.particle_count(); ++i) {
      if (!gas.is_inside(i)) continue;
      speed_sums[0] += std::abs(gas.v.x[i]);
      speed_sums[1] += std::abs(gas.v.y[i]);
      speed_sums[2] += std::abs(gas.v.z[i]);
    }
    std::array<double, wall_count> rates;
    for (int w = 0; w < wall_count; ++w) rates[w] = speed_sums[w / 2] / (2 * free_length(w));
    return rates;
  }
  bool free_flight() const {
    const IdealGaz& gas = run_.gas();
    return !gas.has_collisions() && !(gas.has_physics() && gas.physics->field);
  }
  // Free flight's hits summed over the steps so far, a step at each step's rate.
  void count_free_flight_hits() {
    if (!free_flight()) return;
    const auto rates = free_flight_rates();
    for (int w = 0; w < wall_count; ++w) free_flight_hits_[w] += rates[w];
  }
  std::array<double, wall_count> free_flight_hits_{};

  // The counters: each wall's hits and free flight's, the particles that left.
  val counters() const {
    const IdealGaz& gas = run_.gas();
    const auto as_array = [](const std::array<double, wall_count>& a) {
      return val::array(std::vector<double>(a.begin(), a.end()));
    };
    val o = val::object();
    o.set("step", static_cast<double>(run_.steps_done()));
    o.set("hits", as_array(hit_counts_));
    o.set("exits", gas.particle_count() - gas.inside_count());
    o.set("free_flight_hits", free_flight() ? as_array(free_flight_hits_) : val::null());
    return o;
  }

  // --- a pressure gauge per wall, where the experiment makes walls differ ---

  // Walls differ under a field (the floor bears the weight) and where heat
  // baths are not all six at one k T.
  bool walls_differ() const {
    const GasParameters& gas = run_.setup().gas;
    if (gas.gravity > 0) return true;
    const auto kT = wall_temperatures(gas);
    for (double t : kT)
      if (t != kT[0]) return true;
    return false;
  }

  // The gauges read the walls' impulse from the last change of the walls (or
  // the first step) on, once the gas has relaxed (web/src/gauges.h).
  void start_gauges() {
    const IdealGaz& gas = run_.gas();
    gauges_on_ = gas.has_physics();
    if (!gauges_on_) return;
    const double steady = steady_kT();
    const double pace = steady > 0 ? steady : 2 * gas.Ek / (3 * gas.particle_count());
    const long left = run_.steps_total() - run_.steps_done();
    gauges_ = WallGauges(run_.steps_done(), gauge_times(run_.setup().gas, gas, pace, left),
                         gas.physics->ledger.settled.impulse, run_.steps_done());
  }
  void observe_gauges() {
    if (gauges_on_) gauges_.observe(run_.steps_done(), run_.gas().physics->ledger.settled.impulse);
  }

  double wall_area(int w) const { return web::wall_area(run_.gas(), w); }
  double free_length(int w) const { return web::free_length(run_.gas(), w); }

  // Each gauge: the mean over whole blocks after the relaxation, its
  // standard error from the block means, and theory (web/src/gauges.h).
  template <class Row>
  void add_gauges(const Row& row) const {
    const IdealGaz& gas = run_.gas();
    if (!walls_differ() || !gauges_on_) return;
    const auto theory = gauge_theory(run_.setup().gas, gas, steady_kT());
    const std::string note = "read from step " + std::to_string(gauges_.reads_from()) + ", " +
                             std::to_string(gauges_.blocks()) + " blocks of " +
                             std::to_string(gauges_.block()) + " steps so far";
    static const char* const names[wall_count] = {"x-low", "x-high", "y-low", "y-high",
                                                  "z-low (floor)", "z-high (ceiling)"};
    for (int w = 0; w < wall_count; ++w) {
      GaugeReading p = gauges_.pressure(w, wall_area(w));
      const double renewal =
          renewal_error(run_.setup().gas, gas, w,
                        static_cast<double>(p.blocks) * static_cast<double>(gauges_.block()));
      if (!std::isnan(renewal)) p.error = renewal;
      row(("gauge-" + std::string(wall_names[w])).c_str(),
          ("gauge: " + std::string(names[w]) + " wall").c_str(), p.mean, theory[w], NAN,
          "pressure units", p.error, note, verdict_within(p.mean, theory[w], p.error));
    }
    if (run_.setup().gas.gravity > 0) {
      // Exact on average: the floor's impulse less the ceiling's is the
      // weight's N m g per unit time and the change of the z momentum.
      const GaugeReading p = gauges_.difference(wall_of(2, 0), wall_of(2, 1), wall_area(4));
      const double weight = gas.inside_count() * gas.mass * run_.setup().gas.gravity / wall_area(4);
      row("gauge-weight", "gauge: floor less ceiling", p.mean, weight, NAN, "pressure units",
          p.error, note, verdict_within(p.mean, weight, p.error));
    }
  }

  bool gauges_on_ = false;
  WallGauges gauges_;

  double start_kT_ = NAN;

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
    if (base_.gas.collisions) {
      error_ = "the page's sweeps are of the gas without collisions; a sweep of hard spheres "
               "runs on the command line: " + command(fields) + " --sweep " + text;
      return;
    }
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

  // The points so far as --sweep's CSV writes them (app/sweep.cpp's
  // sweep_csv, whose file reads numbers with a from_chars this library lacks;
  // the page's test holds the two to the same bytes).
  std::string csv() const {
    std::string csv = provenance_comment() + spec_.parameter +
                      ",gas_law_pressure,wall_pressure,wall_pressure_error,"
                      "expected_wall_pressure,measured_over_expected,measured_over_expected_error\n";
    for (const SweepPoint& p : points_) {
      for (double value : {p.value, p.gas_law, p.wall, p.wall_error, p.expected_wall,
                           p.measured_over_expected})
        csv += round_trip(value) + ",";
      csv += round_trip(p.paired_error) + "\n";
    }
    return csv;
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
  // The table's first line, as --sweep's: what made it (one program and
  // kernel for every run here), the swept values and runs a point, and the
  // parameters of its first run.
  std::string provenance_comment() const {
    const Parameter* row = find_parameter(spec_.parameter);
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    for (const SweepPoint& p : points_) {
      if (row == nullptr || row->whole())
        values.push_back(static_cast<long long>(p.value));
      else
        values.push_back(p.value);
    }
    const nlohmann::ordered_json sweep = {{"parameter", spec_.parameter},
                                          {"values", values},
                                          {"runs_per_point", static_cast<std::size_t>(spec_.runs)}};
    LabSetup first = with_value(base_, spec_.parameter, values_.front());
    first.seed = sweep_seed(base_.seed, 0, spec_.runs, 0);
    return csv_provenance_comment(this_program(first.gas),
                                  parameters_json(first.gas, first.run, first.seed),
                                  "sweep " + sweep.dump());
  }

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
  function("runFiles", &files);
  class_<Live>("Live")
      .constructor<val>()
      .function("advance", &Live::advance)
      .function("take", &Live::take)
      .function("holdPressure", &Live::holdPressure)
      .function("pump", &Live::pump)
      .function("frame", &Live::frame)
      .function("speeds", &Live::speeds)
      .function("stats", &Live::stats);
  class_<Sweep>("Sweep")
      .constructor<val, std::string, double, double, int, int, std::string>()
      .function("error", &Sweep::error)
      .function("points", &Sweep::points)
      .function("runPoint", &Sweep::run_point)
      .function("law", &Sweep::law)
      .function("fit", &Sweep::fit)
      .function("csv", &Sweep::csv);
  function("kernels", &kernels);
  function("fastestKernel", &fastest_kernel_name);
  function("pairSweepSeconds", &pair_sweep_seconds);
  function("stepSeconds", &step_seconds);
  function("kernelError", &kernel_error);
}

}  // namespace idealgas::web
