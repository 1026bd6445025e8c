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

// An integer in the JSON (not 2.5, not "3") from lo to hi.
long whole_field(const nlohmann::json& value, const std::string& field, long lo, long hi) {
  const std::string range =
      "not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
  if (!value.is_number_integer())
    throw BadField{field, one_line(value.dump(), 60) + " is " + range};
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(hi) &&
                                  value.get<std::int64_t>() >= lo
                            : value.get<std::int64_t>() >= lo && value.get<std::int64_t>() <= hi;
  if (!in_range) throw BadField{field, value.dump() + " is " + range};
  return value.get<long>();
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

RunRecord record_from_json(const nlohmann::json& j) {
  const auto& p = field_of(j, "parameters", "parameters");
  struct Field {
    const nlohmann::json& value;
    std::string name;
  };
  const auto parameter = [&p](const char* name) {
    const std::string shown = std::string("parameters.") + name;
    return Field{field_of(p, name, shown), shown};
  };
  RunRecord r{};
  r.request.seed = static_cast<std::uint32_t>(whole_field(
      field_of(j, "seed", "seed"), "seed", 0, std::numeric_limits<std::uint32_t>::max()));
  const Field particles = parameter("particles");
  r.request.gas.particles =
      static_cast<int>(whole_field(particles.value, particles.name, 1, max_particles));
  const Field blocks = parameter("blocks");
  r.request.run.blocks = static_cast<int>(whole_field(blocks.value, blocks.name, 1, max_blocks));
  const Field steps = parameter("steps_per_block");
  r.request.run.steps_per_block =
      static_cast<int>(whole_field(steps.value, steps.name, 1, max_steps_per_block));
  const Field box = parameter("box");
  if (!box.value.is_array() || box.value.size() != 3)
    throw BadField{box.name, "must hold three extents"};
  double* extents[] = {&r.request.gas.xmax, &r.request.gas.ymax, &r.request.gas.zmax};
  for (std::size_t a = 0; a < 3; ++a)
    *extents[a] =
        real_field(box.value[a], box.name + "[" + std::to_string(a) + "]", min_extent, max_extent);
  const Field radius = parameter("radius");
  r.request.gas.radius = real_field(radius.value, radius.name, 0, max_extent);
  const double smallest = std::min({r.request.gas.xmax, r.request.gas.ymax, r.request.gas.zmax});
  if (2 * r.request.gas.radius >= smallest)
    throw BadField{radius.name,
                   "leaves no room in the box: it must be below " + format_g(smallest / 2, 2)};
  const Field speed = parameter("speed");
  r.request.gas.speed = real_field(speed.value, speed.name, 0, max_speed, false);
  // Written only by runs with --collisions.
  if (p.is_object() && p.contains("collisions")) {
    if (!p["collisions"].is_boolean())
      throw BadField{"parameters.collisions",
                     one_line(p["collisions"].dump(), 60) + " is not true or false"};
    r.request.gas.collisions = p["collisions"].get<bool>();
  }
  const GasParameters& gas = r.request.gas;
  if (gas.collisions && gas.particles > most_spheres_placed({gas.xmax, gas.ymax, gas.zmax},
                                                            gas.radius, max_particles))
    throw BadField{particles.name, "are more spheres than fit in the box without overlap"};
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
  return r;
}

bool same_parameters(const RunRequest& a, const RunRequest& b) {
  return a.gas.particles == b.gas.particles && a.gas.xmax == b.gas.xmax &&
         a.gas.ymax == b.gas.ymax && a.gas.zmax == b.gas.zmax && a.gas.radius == b.gas.radius &&
         a.gas.speed == b.gas.speed && a.gas.collisions == b.gas.collisions &&
         a.run.blocks == b.run.blocks && a.run.steps_per_block == b.run.steps_per_block;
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
