#include "app/run_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>

#include "app/cli.h"
#include "app/json_output.h"
#include "core/format_g.h"
#include "core/sphere_placement.h"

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

RunRecord record_from_json(const nlohmann::json& j) {
  RunRecord r{};
  for (const Parameter& p : parameters) p.field.set(r.request, parameter_field(j, p));
  if (!leaves_room(r.request.gas)) {
    const double smallest = std::min({r.request.gas.xmax, r.request.gas.ymax, r.request.gas.zmax});
    throw BadField{"parameters." + std::string(parameter("radius").record_key),
                   "leaves no room in the box: it must be below " + format_g(smallest / 2, 2)};
  }
  // Written only by runs with --collisions.
  const nlohmann::json& stored = j["parameters"];
  if (stored.contains("collisions")) {
    if (!stored["collisions"].is_boolean())
      throw BadField{"parameters.collisions",
                     one_line(stored["collisions"].dump(), 60) + " is not true or false"};
    r.request.gas.collisions = stored["collisions"].get<bool>();
  }
  const GasParameters& gas = r.request.gas;
  const Parameter& particles = parameter("particles");
  if (gas.collisions &&
      gas.particles > most_spheres_placed({gas.xmax, gas.ymax, gas.zmax}, gas.radius,
                                          static_cast<long>(particles.range.max)))
    throw BadField{"parameters." + std::string(particles.record_key),
                   "are more spheres than fit in the box without overlap"};
  // N k T / V is above zero in every run; the wall's impulses are never negative.
  r.finals = {pressure_field(j, "P1", false), pressure_field(j, "P2", true)};
  r.expected_ratio = pressure_field(j, "expected_ratio", false);
  // Written by every run since the drift check; absent in older records.
  if (j.contains("speed_change")) {
    constexpr double any = std::numeric_limits<double>::max();
    r.speed_change = real_field(j["speed_change"], "speed_change", -any, any);
  }
  r.expectation = expectation_for(r.request);
  // With collisions the run judged by the bulk density it measured, which the
  // seed alone cannot rebuild: the recorded ratio stands.
  if (r.request.gas.collisions) {
    r.expectation.wall_per_speed *= r.expected_ratio / r.expectation.ratio;
    r.expectation.ratio = r.expected_ratio;
  }
  if (j.contains("bulk")) {
    // null where the run's box had no middle
    constexpr double any = std::numeric_limits<double>::max();
    const auto number = [&j](const char* name) {
      const nlohmann::json& v = field_of(j["bulk"], name, std::string("bulk.") + name);
      return v.is_null() ? std::numeric_limits<double>::quiet_NaN()
                         : real_field(v, std::string("bulk.") + name, -any, any);
    };
    r.bulk = BulkFigures{number("density"), number("z")};
  }
  // What made the run, for the outputs of a combine; absent in older records.
  const auto text = [&j](const char* name) {
    if (!j.contains(name)) return std::string("unknown");
    if (!j[name].is_string())
      throw BadField{name, one_line(j[name].dump(), 60) + " is not a string"};
    return one_line(j[name].get<std::string>(), 200);
  };
  r.made_by = {text("version"), text("kernel")};
  return r;
}

// Every parameter but the seed, which tells the runs of one experiment apart.
bool same_parameters(const RunRequest& a, const RunRequest& b) {
  return a.gas.collisions == b.gas.collisions &&
         std::all_of(parameters.begin(), parameters.end(), [&](const Parameter& p) {
           return &p == &parameter("seed") || p.field.get(a) == p.field.get(b);
         });
}

}  // namespace

nlohmann::ordered_json record_json(const RunRecord& r) {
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
  if (r.bulk) record["bulk"] = {{"density", number(r.bulk->density)}, {"z", number(r.bulk->z)}};
  const Provenance made_by = r.provenance();
  record["version"] = made_by.version;
  record["kernel"] = made_by.kernel;
  return record;
}

std::vector<RunRecord> read_records(const std::vector<std::string>& paths) {
  std::vector<RunRecord> records;
  for (const std::string& path : paths) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument(path + " cannot be read");
    int line_number = 0;
    for (std::string line; std::getline(in, line);) {
      ++line_number;
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const std::string where = path + ":" + std::to_string(line_number) + ": ";
      try {
        records.push_back(record_from_json(nlohmann::json::parse(line)));
      } catch (const BadField& bad) {
        throw std::invalid_argument(where + bad.field + ": " + bad.reason);
      } catch (const std::exception& e) {
        throw std::invalid_argument(where + "not a run record (" + e.what() + ")");
      }
    }
    if (in.bad()) throw std::invalid_argument(path + " cannot be read");
  }
  if (records.empty()) throw std::invalid_argument("no run records in the files given");
  return records;
}

std::vector<std::vector<RunRecord>> group_by_parameters(std::vector<RunRecord> records) {
  std::vector<std::vector<RunRecord>> groups;
  for (RunRecord& r : records) {
    const auto match = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
      return same_parameters(g.front().request, r.request);
    });
    const auto index = static_cast<std::size_t>(match - groups.begin());
    if (index == groups.size()) groups.emplace_back();
    groups[index].push_back(std::move(r));
  }
  for (auto& group : groups) {
    std::stable_sort(group.begin(), group.end(), [](const RunRecord& a, const RunRecord& b) {
      return a.request.seed < b.request.seed;
    });
    for (std::size_t i = 1; i < group.size(); ++i)
      if (group[i].request.seed == group[i - 1].request.seed)
        throw std::invalid_argument("seed " + std::to_string(group[i].request.seed) +
                                    " appears twice with the same parameters");
  }
  return groups;
}

}  // namespace idealgas
