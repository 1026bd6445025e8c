#include "app/run_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <numbers>
#include <set>
#include <limits>
#include <stdexcept>

#include "app/cli.h"
#include "app/csv_output.h"
#include "app/json_output.h"
#include "core/format_g.h"
#include "app/version.h"
#include "core/collision_limits.h"
#include "core/hard_sphere_watch.h"

namespace idealgas {

namespace {

// A field of a record that is not what the command line would have accepted.
struct BadField {
  std::string field, reason;
};

const nlohmann::json& field_of(const nlohmann::json& object, const std::string& name,
                               const std::string& shown) {
  if (!object.is_object() || !object.contains(name)) throw BadField{shown, "missing"};
  return object[name];
}

// A finite number from lo to hi (above lo if !lo_allowed).
double real_field(const nlohmann::json& value, const std::string& field, double lo, double hi,
                  bool lo_allowed = true) {
  if (!value.is_number() || !std::isfinite(value.get<double>()))
    throw BadField{field, one_line(value.dump(), 60) + " is not a finite number"};
  const double number = value.get<double>();
  if (number > hi || (lo_allowed ? number < lo : number <= lo))
    throw BadField{field, value.dump() + " is not a number " + (lo_allowed ? "from " : "above ") +
                              format_g(lo, 2) + " to " + format_g(hi, 2)};
  return number;
}

// A pressure, or a ratio of them, of a real run: finite, not negative, and
// (if `positive`) above zero. (A run of one step expects P1 = 0: it is
// measured before any particle moves.)
double pressure_field(const nlohmann::json& j, const char* name, bool positive) {
  const nlohmann::json& value = field_of(j, name, name);
  if (!value.is_number() || !std::isfinite(value.get<double>()))
    throw BadField{name, one_line(value.dump(), 60) + " is not a finite number"};
  if (value.get<double>() < 0 || (positive && value.get<double>() == 0))
    throw BadField{name, value.dump() + (positive ? " is not above 0" : " is negative")};
  return value.get<double>();
}

// The record's value of `p`, where record_json writes it (the seed beside the
// parameters, the rest within them; a row of a shared key at its place in the
// key's array), checked as the command line checks a typed value: an integer
// for a count (not 2.5, not "3"), within the row's range.
double parameter_field(const nlohmann::json& record, const Parameter& p) {
  const bool seed = &p == &parameter("seed");
  const std::string key(p.record_key);
  std::string field = seed ? key : "parameters." + key;
  // Absent where the run left every row of its key at the default.
  if (p.recorded_when_set && !field_of(record, "parameters", "parameters").contains(key))
    return p.default_value();
  const nlohmann::json* value =
      &field_of(seed ? record : field_of(record, "parameters", "parameters"), key, field);
  const int count = option_value_count(p.option);
  if (count > 1) {
    if (!value->is_array() || value->size() != static_cast<std::size_t>(count))
      throw BadField{field, "must hold " + std::to_string(count) + " numbers"};
    field.append("[").append(std::to_string(p.option_value)).append("]");
    value = &(*value)[static_cast<std::size_t>(p.option_value)];
  }
  if (p.field.boolean) {  // a choice of two, written as false / true
    if (!value->is_boolean())
      throw BadField{field, one_line(value->dump(), 60) + " is not true or false"};
    return value->get<bool>() ? 1 : 0;
  }
  if (p.is_choice()) {
    const std::optional<double> choice =
        value->is_string() ? parse_value(p, value->get<std::string>()) : std::nullopt;
    if (!choice) throw BadField{field, one_line(value->dump(), 60) + " is not " + range_text(p)};
    return *choice;
  }
  const std::string refusal =
      std::string(" is not ") + (p.whole() ? "a whole number " : "a number ") + range_text(p);
  const bool number = p.whole() ? value->is_number_integer() : value->is_number();
  if (!number) throw BadField{field, one_line(value->dump(), 60) + refusal};
  const double x = value->get<double>();
  if (!p.range.contains(x)) throw BadField{field, value->dump() + refusal};
  return x;
}

// Every key a record may hold; any other is refused, so that a field a reader
// does not know (a newer record's, or a typing error) is never ignored.
void refuse_unknown_keys(const nlohmann::json& object, const std::set<std::string>& known,
                         const std::string& prefix) {
  for (const auto& [key, value] : object.items())
    if (known.count(key) == 0)
      throw BadField{prefix + one_line(key, 60), "is not a field of a run record"};
}

const std::set<std::string>& record_keys() {
  static const std::set<std::string> keys{"seed", "parameters", "P1", "P2", "expected_ratio",
                                          "speed_change", "P1_relative_error", "bulk", "physics", "physics_checks",
                                          "sweep", "version", "kernel"};
  return keys;
}

const std::set<std::string>& parameter_keys() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> k{"collisions"};
    for (const Parameter& p : parameters)
      if (&p != &parameter("seed")) k.emplace(p.record_key);
    return k;
  }();
  return keys;
}

bool boolean_field(const nlohmann::json& value, const std::string& field) {
  if (!value.is_boolean()) throw BadField{field, one_line(value.dump(), 60) + " is not true or false"};
  return value.get<bool>();
}

// The physics choices: "physics" where written; in older records only
// parameters.collisions, written by runs with collisions. Where both are
// present they must agree.
void read_physics(const nlohmann::json& j, GasParameters& gas) {
  const nlohmann::json& stored = j["parameters"];
  const bool in_parameters =
      stored.contains("collisions") && boolean_field(stored["collisions"], "parameters.collisions");
  gas.collisions = in_parameters;
  if (!j.contains("physics")) return;
  const nlohmann::json& physics = j["physics"];
  if (!physics.is_object()) throw BadField{"physics", "is not an object"};
  refuse_unknown_keys(physics, {"collisions", "temperature_start"}, "physics.");
  gas.collisions =
      boolean_field(field_of(physics, "collisions", "physics.collisions"), "physics.collisions");
  if (stored.contains("collisions") && in_parameters != gas.collisions)
    throw BadField{"physics.collisions", "disagrees with parameters.collisions"};
  // The other choices, written where set, as the parameters hold them too.
  const Parameter& start = parameter("temperature-start");
  const int in_parameters_start = gas.temperature_start;
  if (physics.contains("temperature_start")) {
    const nlohmann::json& value = physics["temperature_start"];
    const std::optional<double> choice =
        value.is_string() ? parse_value(start, value.get<std::string>()) : std::nullopt;
    if (!choice)
      throw BadField{"physics.temperature_start",
                     one_line(value.dump(), 60) + " is not " + range_text(start)};
    gas.temperature_start = static_cast<int>(*choice);
  }
  if (gas.temperature_start != in_parameters_start)
    throw BadField{"physics.temperature_start", "disagrees with parameters.temperature_start"};
}

// A whole number from lo to hi.
long whole_field(const nlohmann::json& object, const char* name, const std::string& prefix,
                 long lo, long hi) {
  const std::string field = prefix + name;
  const nlohmann::json& value = field_of(object, name, field);
  if (!value.is_number_integer() || value.get<double>() < static_cast<double>(lo) ||
      value.get<double>() > static_cast<double>(hi))
    throw BadField{field, one_line(value.dump(), 60) + " is not a whole number from " +
                              std::to_string(lo) + " to " + std::to_string(hi)};
  return value.get<long>();
}

// The sweep a record names, checked as --sweep and --point would check it,
// and against the record's own parameters and seed: the value of its point,
// and one of its point's seeds.
SweepMembership read_sweep(const nlohmann::json& sweep, const RunRequest& request) {
  if (!sweep.is_object()) throw BadField{"sweep", "is not an object"};
  refuse_unknown_keys(sweep, {"parameter", "from", "to", "count", "runs_per_point", "first_seed",
                              "point"},
                      "sweep.");
  const nlohmann::json& name = field_of(sweep, "parameter", "sweep.parameter");
  const Parameter* swept = name.is_string() ? find_parameter(name.get<std::string>()) : nullptr;
  if (swept == nullptr || !swept->sweepable)
    throw BadField{"sweep.parameter", one_line(name.dump(), 60) + " is not a sweepable parameter"};
  constexpr double any = std::numeric_limits<double>::max();
  SweepMembership m{{swept,
                     real_field(field_of(sweep, "from", "sweep.from"), "sweep.from", -any, any),
                     real_field(field_of(sweep, "to", "sweep.to"), "sweep.to", -any, any),
                     static_cast<int>(whole_field(sweep, "count", "sweep.", 1, 10000))},
                    whole_field(sweep, "runs_per_point", "sweep.", 1, max_runs),
                    static_cast<std::uint32_t>(whole_field(sweep, "first_seed", "sweep.", 0,
                                                           std::numeric_limits<std::uint32_t>::max())),
                    0};
  m.point = static_cast<int>(whole_field(sweep, "point", "sweep.", 0, m.range.count - 1));
  const double value = sweep_value(m.range, m.point);
  if (value_of(request.gas, *swept) != value)
    throw BadField{"parameters." + std::string(swept->record_key),
                   "is not the value " + round_trip(value) + " of the sweep's point " +
                       std::to_string(m.point)};
  const std::uint32_t first = sweep_seed(m.first_seed, m.point, m.runs_per_point, 0);
  if (static_cast<std::uint32_t>(request.seed - first) >= m.runs_per_point)
    throw BadField{"seed", std::to_string(request.seed) + " is not a seed of the sweep's point " +
                               std::to_string(m.point) + " (" + std::to_string(first) + " to " +
                               std::to_string(first + m.runs_per_point - 1) + ")"};
  return m;
}

// With collisions, the bulk as measured in the middle of the box: a density
// from 0 to what N spheres would give if all were in the middle (and below
// close packing), and a compressibility factor that is not negative; null
// where the box had no middle.
BulkFigures read_bulk(const nlohmann::json& bulk, const GasParameters& gas) {
  if (!bulk.is_object()) throw BadField{"bulk", "is not an object"};
  refuse_unknown_keys(bulk,
                      {"density", "z", "z_minus_eos", "z_minus_eos_error", "blocks", "virial_z",
                       "virial_z_minus_eos", "virial_z_minus_eos_error", "virial_blocks",
                       "walls_minus_virial", "walls_minus_virial_error"},
                      "bulk.");
  // The window the run read its bulk density through (hard_sphere_watch.h).
  const double inner_volume = bulk_window_volume({gas.xmax, gas.ymax, gas.zmax}, gas.radius);
  const double close_packed =
      std::numbers::pi / (3 * std::numbers::sqrt2) / (4 * std::numbers::pi / 3 * std::pow(gas.radius, 3));
  const double densest = std::min(gas.particles / inner_volume, close_packed);
  constexpr double any = std::numeric_limits<double>::max();
  const auto number = [&bulk](const char* name, double lo, double hi) {
    const std::string field = std::string("bulk.") + name;
    const nlohmann::json& v = field_of(bulk, name, field);
    return v.is_null() ? std::numeric_limits<double>::quiet_NaN() : real_field(v, field, lo, hi);
  };
  BulkFigures figures{number("density", 0, densest), number("z", 0, any)};
  // Z - EOS block by block, its error and the blocks: absent in records that
  // predate them (the run is then not judged in an ensemble).
  if (bulk.contains("z_minus_eos")) {
    figures.z_minus_eos = number("z_minus_eos", -any, any);
    figures.z_minus_eos_error = number("z_minus_eos_error", 0, any);
    const double blocks = number("blocks", 2, 1e9);
    figures.blocks = std::isfinite(blocks) ? static_cast<int>(blocks) : 0;
  }
  // The bulk's Z from the collisions' virial: absent in older records.
  if (bulk.contains("virial_z_minus_eos")) {
    figures.virial_z = number("virial_z", 0, any);
    figures.virial_minus_eos = number("virial_z_minus_eos", -any, any);
    figures.virial_minus_eos_error = number("virial_z_minus_eos_error", 0, any);
    const double blocks = number("virial_blocks", 2, 1e9);
    figures.virial_blocks = std::isfinite(blocks) ? static_cast<int>(blocks) : 0;
    figures.walls_minus_virial = number("walls_minus_virial", -any, any);
    figures.walls_minus_virial_error = number("walls_minus_virial_error", 0, any);
  }
  return figures;
}

// A figure the record holds for its readers that the seed rebuilds: it must
// be the rebuilt one (to rounding), or the record was edited. `earlier` is
// what the program gave before, which its records still hold.
void check_rebuilt(const nlohmann::json& j, const char* name, double rebuilt,
                   std::optional<double> earlier = std::nullopt) {
  const double recorded = j[name].get<double>();
  const auto apart = [recorded](double value) {
    return std::abs(recorded - value) > 1e-9 * std::abs(value);
  };
  if (apart(rebuilt) && (!earlier || apart(*earlier)))
    throw BadField{name, j[name].dump() + " is not the " + format_g(rebuilt, 2) +
                             " that the seed's initial state gives"};
}

ReadRecord record_from_json(const nlohmann::json& j) {
  if (!j.is_object()) throw BadField{"the line", "is not a JSON object"};
  refuse_unknown_keys(j, record_keys(), "");
  ReadRecord read{};
  RunRecord& r = read.run;
  // A row written only when set reads as its default where the record leaves it out.
  for (const Parameter& p : parameters) p.field.set(r.request, parameter_field(j, p));
  refuse_unknown_keys(j["parameters"], parameter_keys(), "parameters.");
  if (!leaves_room(r.request.gas)) {
    const double smallest = std::min({r.request.gas.xmax, r.request.gas.ymax, r.request.gas.zmax});
    throw BadField{"parameters." + std::string(parameter("radius").record_key),
                   "leaves no room in the box: it must be below " + format_g(smallest / 2, 2)};
  }
  read_physics(j, r.request.gas);
  read.physics = physics_json(r.request.gas).dump();
  const GasParameters& gas = r.request.gas;
  const std::string refusal = collision_work_refusal(gas);
  if (!refusal.empty())
    throw BadField{"parameters", "are not a gas the program runs with collisions: " + refusal};
  // N k T / V is above zero in every run; the wall's impulses are never negative.
  r.finals = {pressure_field(j, "P1", false), pressure_field(j, "P2", true)};
  r.expected_ratio = pressure_field(j, "expected_ratio", false);
  // Written by every run since the drift check; absent in older records.
  if (j.contains("speed_change"))
    r.speed_change =
        real_field(j["speed_change"], "speed_change", 0, std::numeric_limits<double>::max());
  if (j.contains("P1_relative_error"))
    real_field(j["P1_relative_error"], "P1_relative_error", 0, std::numeric_limits<double>::max());
  r.expectation = expectation_for(r.request);
  if (j.contains("P1_relative_error"))
    check_rebuilt(j, "P1_relative_error", r.expectation.wall_relative,
                  r.expectation.wall_relative_biases_apart);
  // With collisions the run judged by the bulk density it measured, which the
  // seed alone cannot rebuild: the recorded ratio stands.
  if (gas.collisions) {
    r.expectation.wall_per_speed *= r.expected_ratio / r.expectation.ratio;
    r.expectation.ratio = r.expected_ratio;
  } else {
    check_rebuilt(j, "expected_ratio", r.expectation.ratio);
  }
  // Written by runs with heat baths or gravity.
  if (j.contains("physics_checks")) {
    const nlohmann::json& checks = j["physics_checks"];
    if (!checks.is_array()) throw BadField{"physics_checks", "is not an array"};
    constexpr double any = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < checks.size(); ++i) {
      const std::string at = "physics_checks[" + std::to_string(i) + "]";
      const nlohmann::json& c = checks[i];
      const nlohmann::json& key = field_of(c, "check", at + ".check");
      if (!key.is_string()) throw BadField{at + ".check", "is not a name"};
      const auto number = [&](const char* name) {
        const nlohmann::json& v = field_of(c, name, at + "." + name);
        return v.is_null() ? std::numeric_limits<double>::quiet_NaN()
                           : real_field(v, at + "." + name, -any, any);
      };
      Check check{.key = key.get<std::string>(),
                  .label = key.get<std::string>(),
                  .measured = number("measured"),
                  .expected = number("expected"),
                  .error = number("error")};
      // The ensemble judges the runs' checks anew; a check that did not apply
      // to its run says why, and has no deviate where its error is undefined.
      check.judgement = {Verdict::agrees, ""};
      if (c.contains("not_judged")) {
        const nlohmann::json& why = c["not_judged"];
        if (!why.is_string()) throw BadField{at + ".not_judged", "is not a text"};
        check.judgement = {Verdict::not_applicable, one_line(why.get<std::string>(), 300)};
      }
      const double z = number("standard_errors_apart");
      const bool judged = check.judgement.verdict != Verdict::not_applicable;
      if (judged && !std::isfinite(z))
        throw BadField{at + ".standard_errors_apart", "is not a finite number"};
      check.z = z;
      r.physics_checks.push_back(check);
    }
  }
  if (gas.collisions != j.contains("bulk"))
    throw BadField{"bulk", gas.collisions ? "missing in a run with collisions"
                                          : "present in a run without collisions"};
  if (gas.collisions) r.bulk = read_bulk(j["bulk"], gas);
  if (j.contains("sweep")) read.sweep = read_sweep(j["sweep"], r.request);
  if (j.contains("version")) {
    if (!j["version"].is_string()) throw BadField{"version", "is not a text"};
    read.version = j["version"].get<std::string>();
  }
  // What made the run, for the outputs of a combine; absent in older records.
  const auto text = [&j](const char* name) {
    if (!j.contains(name)) return std::string("unknown");
    if (!j[name].is_string())
      throw BadField{name, one_line(j[name].dump(), 60) + " is not a string"};
    return one_line(j[name].get<std::string>(), 200);
  };
  r.made_by = {text("version"), text("kernel")};
  return read;
}

// The numbers that tell the runs of one experiment apart: every parameter but
// the seed.
std::vector<double> parameter_key(const RunRequest& request) {
  std::vector<double> key;
  for (const Parameter& p : parameters)
    if (&p != &parameter("seed")) key.push_back(p.field.get(request));
  key.push_back(request.gas.collisions ? 1 : 0);
  return key;
}

void sort_by_seed(std::vector<RunRecord>& group) {
  std::stable_sort(group.begin(), group.end(), [](const RunRecord& a, const RunRecord& b) {
    return a.request.seed < b.request.seed;
  });
  for (std::size_t i = 1; i < group.size(); ++i)
    if (group[i].request.seed == group[i - 1].request.seed)
      throw std::invalid_argument("seed " + std::to_string(group[i].request.seed) +
                                  " appears twice with the same parameters");
}

// "3, 7 and 12", at most `shown` of them and then "and N more".
std::string listed(const std::vector<std::string>& items, std::size_t shown = 10) {
  std::string text;
  const std::size_t n = std::min(items.size(), shown);
  for (std::size_t i = 0; i < n; ++i)
    text += (i == 0 ? "" : i + 1 == n && n == items.size() ? " and " : ", ") + items[i];
  if (items.size() > n) text += " and " + std::to_string(items.size() - n) + " more";
  return text;
}

std::string in_quotes(const std::string& text) {
  std::string shown = one_line(text, 60);
  shown.insert(shown.begin(), '\'');
  shown.push_back('\'');
  return shown;
}

std::string belonging(const ReadRecord& r) {
  return r.sweep ? "the sweep " + r.sweep->describe() : "no sweep";
}

// The records of one sweep by point, in the sweep's order; every point and
// every run of a point present unless `allow_missing`.
CombinedRecords sweep_groups(std::vector<ReadRecord> records, bool allow_missing) {
  const SweepMembership sweep = *records.front().sweep;
  const RunRequest& base = records.front().run.request;
  std::vector<std::vector<RunRecord>> points(static_cast<std::size_t>(sweep.range.count));
  for (ReadRecord& r : records) {
    RunRequest other = r.run.request;
    sweep.range.parameter->field.set(other, value_of(base.gas, *sweep.range.parameter));
    other.seed = base.seed;
    if (parameter_key(other) != parameter_key(base))
      throw std::invalid_argument(r.where + " and " + records.front().where +
                                  " of the sweep " + sweep.describe() +
                                  " differ in a parameter other than " +
                                  std::string(sweep.range.parameter->name));
    points[static_cast<std::size_t>(r.sweep->point)].push_back(std::move(r.run));
  }
  CombinedRecords combined;
  combined.parameter = sweep.range.parameter;
  std::vector<std::string> missing, short_points;
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (points[p].empty()) {
      missing.push_back(std::to_string(p));
      continue;
    }
    sort_by_seed(points[p]);
    if (static_cast<long>(points[p].size()) < sweep.runs_per_point)
      short_points.push_back(std::to_string(p) + " (" + std::to_string(points[p].size()) + " of " +
                             std::to_string(sweep.runs_per_point) + " runs)");
    combined.groups.push_back(std::move(points[p]));
  }
  if (missing.empty() && short_points.empty()) return combined;
  std::string gaps;
  if (!missing.empty())
    gaps = (missing.size() == 1 ? "point " : "points ") + listed(missing) + " of " +
           std::to_string(sweep.range.count);
  if (!short_points.empty())
    gaps += (gaps.empty() ? "" : ", and ") + std::string("runs of ") +
            (short_points.size() == 1 ? "point " : "points ") + listed(short_points);
  if (!allow_missing)
    throw std::invalid_argument("the sweep " + sweep.describe() + " lacks " + gaps +
                                ": run what is missing with --point I and the same options, or combine the "
                                "rest with --allow-missing-points");
  combined.notes.push_back("combining the sweep " + sweep.describe() + " without " + gaps);
  return combined;
}

}  // namespace

bool SweepMembership::same_sweep(const SweepMembership& other) const {
  return range.parameter == other.range.parameter && range.from == other.range.from &&
         range.to == other.range.to && range.count == other.range.count &&
         runs_per_point == other.runs_per_point && first_seed == other.first_seed;
}

std::string SweepMembership::describe() const {
  return std::string(range.parameter->name) + "=" + round_trip(range.from) + ":" +
         round_trip(range.to) + ":" + std::to_string(range.count) + ", " +
         std::to_string(runs_per_point) + (runs_per_point == 1 ? " run" : " runs") +
         " a point from seed " + std::to_string(first_seed);
}

nlohmann::ordered_json physics_json(const GasParameters& gas) {
  nlohmann::ordered_json physics = {{"collisions", gas.collisions}};
  // The other choice rows only where set, so that the records of older runs
  // and of runs without them read as before.
  const Parameter& start = parameter("temperature-start");
  const RunSetup setup{0, gas, {}};
  if (is_recorded(start, setup))
    physics["temperature_start"] = choice_name(start, start.field.get(setup));
  return physics;
}

nlohmann::ordered_json record_json(const RunRecord& r, const std::optional<SweepMembership>& sweep) {
  nlohmann::ordered_json parameters = parameters_json(r.request.gas, r.request.run, r.request.seed);
  parameters.erase("seed");
  nlohmann::ordered_json record{{"seed", r.request.seed},
                                {"parameters", parameters},
                                {"P1", r.finals.wall},
                                {"P2", r.finals.gas_law},
                                {"expected_ratio", r.expected_ratio},
                                {"speed_change", r.speed_change}};
  // For readers of the file; --combine rebuilds it from the seed. Absent where
  // undefined (a run of one step), so every value written is a finite number.
  if (std::isfinite(r.expectation.wall_relative))
    record["P1_relative_error"] = r.expectation.wall_relative;
  // NaN (no middle in the box) is written as null.
  const auto number = [](double v) {
    return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json();
  };
  if (r.bulk) {
    record["bulk"] = {{"density", number(r.bulk->density)}, {"z", number(r.bulk->z)}};
    if (r.bulk->blocks > 0) {
      record["bulk"]["z_minus_eos"] = number(r.bulk->z_minus_eos);
      record["bulk"]["z_minus_eos_error"] = number(r.bulk->z_minus_eos_error);
      record["bulk"]["blocks"] = r.bulk->blocks;
    }
    if (r.bulk->virial_blocks > 0) {
      record["bulk"]["virial_z"] = number(r.bulk->virial_z);
      record["bulk"]["virial_z_minus_eos"] = number(r.bulk->virial_minus_eos);
      record["bulk"]["virial_z_minus_eos_error"] = number(r.bulk->virial_minus_eos_error);
      record["bulk"]["virial_blocks"] = r.bulk->virial_blocks;
      record["bulk"]["walls_minus_virial"] = number(r.bulk->walls_minus_virial);
      record["bulk"]["walls_minus_virial_error"] = number(r.bulk->walls_minus_virial_error);
    }
  }
  record["physics"] = physics_json(r.request.gas);
  if (sweep)
    record["sweep"] = {{"parameter", sweep->range.parameter->name},
                       {"from", sweep->range.from},
                       {"to", sweep->range.to},
                       {"count", sweep->range.count},
                       {"runs_per_point", sweep->runs_per_point},
                       {"first_seed", sweep->first_seed},
                       {"point", sweep->point}};
  const Provenance made_by = r.provenance();
  record["version"] = made_by.version;
  record["kernel"] = made_by.kernel;
  if (!r.physics_checks.empty()) {
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const Check& c : r.physics_checks) {
      checks.push_back({{"check", c.key},
                        {"measured", number(c.measured)},
                        {"expected", number(c.expected)},
                        {"error", number(c.error)},
                        {"standard_errors_apart", number(c.standard_errors_apart())}});
      if (c.judgement.verdict == Verdict::not_applicable)
        checks.back()["not_judged"] = c.judgement.reason;
    }
    record["physics_checks"] = checks;
  }
  return record;
}

namespace {

// What every refusal of a file that holds no records says it should hold.
const std::string records_are =
    "--combine reads the run records --jsonl writes, one JSON object a line";

bool is_text(const std::string& line) {
  return std::none_of(line.begin(), line.end(), [](unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\r') || c == 0x7f;
  });
}

// Why a line that does not parse as JSON is no record, in the words of the
// files users mistake for records, never echoing the line (it may be binary).
std::string why_not_json(const std::string& line, const nlohmann::json::parse_error& error,
                         bool last_line_without_newline) {
  const std::size_t first = line.find_first_not_of(" \t\r");
  const std::string opened = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
  if (opened == "{" || opened == "[")
    return "starts a JSON document spread over many lines, as --json writes: " + records_are;
  if (!is_text(line)) return "is not text: " + records_are;
  if (error.byte > line.size())  // the line ended inside the JSON value
    return last_line_without_newline
               ? "the file ends inside this record: it was cut short"
               : "ends inside its record: " + records_are;
  return "is not JSON: " + records_are;
}

}  // namespace

std::vector<ReadRecord> read_records(const std::vector<std::string>& paths) {
  std::vector<ReadRecord> records;
  for (const std::string& path : paths) {
    std::ifstream file;
    if (path != "-") file.open(path);
    std::istream& in = path == "-" ? std::cin : file;
    const std::string shown = path == "-" ? "standard input" : path;
    if (!in) throw std::invalid_argument(shown + " cannot be read");
    const std::size_t records_before = records.size();
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
      ++line_number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const std::string where = (path == "-" ? "-" : path) + ":" + std::to_string(line_number);
      nlohmann::json parsed;
      try {
        parsed = nlohmann::json::parse(line);
      } catch (const nlohmann::json::parse_error& e) {
        throw std::invalid_argument(where + ": " + why_not_json(line, e, in.eof()));
      }
      if (!parsed.is_object())
        throw std::invalid_argument(where + ": a JSON " + parsed.type_name() +
                                    ", not a record: " + records_are);
      try {
        records.push_back(record_from_json(parsed));
        records.back().where = where;
      } catch (const BadField& bad) {
        throw std::invalid_argument(where + ": " + bad.field + ": " + bad.reason);
      } catch (const std::exception& e) {
        throw std::invalid_argument(where + ": not a run record (" + e.what() + ")");
      }
    }
    if (in.bad()) throw std::invalid_argument(shown + " cannot be read");
    if (records.size() == records_before)
      throw std::invalid_argument(shown + " holds no run records" +
                                  (line_number == 0 ? " (it is empty): " : ": ") + records_are);
  }
  if (records.empty()) throw std::invalid_argument("no run records in the files given");
  return records;
}

std::vector<std::vector<RunRecord>> group_by_parameters(std::vector<RunRecord> records) {
  std::vector<std::vector<RunRecord>> groups;
  std::map<std::vector<double>, std::size_t> index_of;
  for (RunRecord& r : records) {
    const auto [where, added] = index_of.try_emplace(parameter_key(r.request), groups.size());
    if (added) groups.emplace_back();
    groups[where->second].push_back(std::move(r));
  }
  for (auto& group : groups) sort_by_seed(group);
  return groups;
}

CombinedRecords combine_records(std::vector<ReadRecord> records, bool allow_missing_points) {
  const ReadRecord& first = records.front();
  std::vector<std::string> versions;
  for (const ReadRecord& r : records) {
    if (r.physics != first.physics)
      throw std::invalid_argument(first.where + " and " + r.where + " are runs of different " +
                                  "physics (" + first.physics + " and " + r.physics +
                                  "), which cannot be combined: combine each kind apart");
    const bool same_belonging = r.sweep.has_value() == first.sweep.has_value() &&
                                (!r.sweep || r.sweep->same_sweep(*first.sweep));
    if (!same_belonging)
      throw std::invalid_argument(first.where + " belongs to " + belonging(first) + ", " + r.where +
                                  " to " + belonging(r) + ": combine each apart");
    if (std::find(versions.begin(), versions.end(), r.version) == versions.end())
      versions.push_back(r.version);
  }
  CombinedRecords combined;
  if (first.sweep) {
    combined = sweep_groups(std::move(records), allow_missing_points);
  } else {
    std::vector<RunRecord> runs;
    runs.reserve(records.size());
    for (ReadRecord& r : records) runs.push_back(std::move(r.run));
    combined.groups = group_by_parameters(std::move(runs));
  }
  if (versions.size() > 1) {
    for (std::string& v : versions) v = v.empty() ? std::string("(none recorded)") : in_quotes(v);
    combined.notes.push_back("the records were made by " + std::to_string(versions.size()) +
                             " versions of the program: " + listed(versions, 3));
  }
  return combined;
}

}  // namespace idealgas
