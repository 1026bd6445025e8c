#include "app/run_records.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "app/json_output.h"

namespace idealgas {

namespace {

// The record's value of `p`: the seed beside the parameters, the rest within
// them (as record_json writes them), a row of a shared key at its place in the
// key's array. Read as the table says: a whole number for a count.
double parameter_value(const nlohmann::json& record, const Parameter& p) {
  const bool seed = &p == &parameter("seed");
  const nlohmann::json& value = seed ? record.at(p.record_key) : [&]() -> const nlohmann::json& {
    const nlohmann::json& stored = record.at("parameters").at(p.record_key);
    if (option_value_count(p.option) == 1) return stored;
    if (!stored.is_array() ||
        stored.size() != static_cast<std::size_t>(option_value_count(p.option)))
      throw std::invalid_argument(std::string(p.record_key) + " must have " +
                                  std::to_string(option_value_count(p.option)) + " values");
    return stored.at(static_cast<std::size_t>(p.option_value));
  }();
  const double number =
      p.whole() ? static_cast<double>(value.get<long long>()) : value.get<double>();
  if (!p.range.contains(number))
    throw std::invalid_argument(std::string(p.name) + " " + value.dump() + " is not " +
                                range_text(p));
  return number;
}

RunRecord record_from_json(const nlohmann::json& j) {
  RunRecord r{};
  for (const Parameter& p : parameters) p.field.set(r.request, parameter_value(j, p));
  r.finals = {j.at("P1").get<double>(), j.at("P2").get<double>()};
  r.expected_ratio = j.at("expected_ratio").get<double>();
  r.speed_change = j.value("speed_change", 0.0);
  r.expectation = expectation_for(r.request);
  return r;
}

// Every parameter but the seed, which tells the runs of one experiment apart.
bool same_parameters(const RunRequest& a, const RunRequest& b) {
  return std::all_of(parameters.begin(), parameters.end(), [&](const Parameter& p) {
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
