#include "app/run_records.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "app/json_output.h"

namespace idealgas {

namespace {

RunRecord record_from_json(const nlohmann::json& j) {
  const auto& p = j.at("parameters");
  RunRecord r{};
  r.request.seed = j.at("seed").get<std::uint32_t>();
  r.request.gas.particles = p.at("particles").get<int>();
  r.request.run.blocks = p.at("blocks").get<int>();
  r.request.run.steps_per_block = p.at("steps_per_block").get<int>();
  const auto& box = p.at("box");
  if (box.size() != 3) throw std::invalid_argument("box must have three extents");
  r.request.gas.xmax = box[0].get<double>();
  r.request.gas.ymax = box[1].get<double>();
  r.request.gas.zmax = box[2].get<double>();
  r.request.gas.radius = p.at("radius").get<double>();
  r.request.gas.speed = p.at("speed").get<double>();
  r.finals = {j.at("P1").get<double>(), j.at("P2").get<double>()};
  r.expected_ratio = j.at("expected_ratio").get<double>();
  r.speed_change = j.value("speed_change", 0.0);
  r.expectation = expectation_for(r.request);
  return r;
}

bool same_parameters(const RunRequest& a, const RunRequest& b) {
  return a.gas.particles == b.gas.particles && a.gas.xmax == b.gas.xmax &&
         a.gas.ymax == b.gas.ymax && a.gas.zmax == b.gas.zmax && a.gas.radius == b.gas.radius &&
         a.gas.speed == b.gas.speed && a.run.blocks == b.run.blocks &&
         a.run.steps_per_block == b.run.steps_per_block;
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
      try {
        records.push_back(record_from_json(nlohmann::json::parse(line)));
      } catch (const std::exception& e) {
        throw std::invalid_argument(path + ":" + std::to_string(line_number) +
                                    ": not a run record (" + e.what() + ")");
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
