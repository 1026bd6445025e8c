#include "parameter_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace idealgas::web {

namespace {

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The shortest decimal that reads back as `value`; whole numbers as integers.
std::string json_number(const Parameter& p, double value) {
  if (p.whole()) return std::to_string(static_cast<long long>(value));
  char text[32];
  if (value == std::floor(value) && std::abs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

std::string row_json(const Parameter& p) {
  std::string row =
      "{\"name\":" + json_string(p.name) + ",\"option\":" + json_string(p.option) +
      ",\"option_value\":" + std::to_string(p.option_value) +
      ",\"option_values\":" + std::to_string(option_value_count(p.option)) +
      ",\"metavar\":" + json_string(p.metavar) + ",\"record_key\":" + json_string(p.record_key) +
      ",\"type\":" + json_string(p.whole() ? "integer" : "number") +
      ",\"unit\":" + json_string(p.unit) + ",\"min\":" + json_number(p, p.range.min) +
      ",\"max\":" + json_number(p, p.range.max) + ",\"min_open\":" + json_bool(p.range.min_open) +
      ",\"max_open\":" + json_bool(p.range.max_open) +
      ",\"default\":" + (p.has_default() ? json_number(p, p.default_value()) : "null");
  if (!p.has_default()) row += ",\"default_text\":" + json_string(p.default_text);
  return row + ",\"help\":" + json_string(p.help) + ",\"sweepable\":" + json_bool(p.sweepable) +
         ",\"moves_gas_law\":" + json_bool(p.moves_gas_law) + "}";
}

const std::string* text_for(const FieldTexts& texts, const Parameter& p) {
  const auto found = texts.find(std::string(p.name));
  return found == texts.end() ? nullptr : &found->second;
}

}  // namespace

std::string parameters_json() {
  std::string rows;
  for (const Parameter& p : parameters) {
    if (!rows.empty()) rows += ',';
    rows += row_json(p);
  }
  return "{\"program\":\"idealgas\",\"units\":\"the program's own: box 10 x 10 x 100 lengths, "
         "particle mass 0.01, time step 1; k and q are SI\",\"parameters\":[" +
         rows +
         "],\"constraints\":[{\"names\":[\"radius\",\"box-x\",\"box-y\",\"box-z\"],"
         "\"rule\":\"2 radius < the smallest box extent\"}]}";
}

ParsedFields parse_fields(const FieldTexts& texts) {
  ParsedFields parsed;
  LabSetup setup;
  for (const Parameter& p : parameters) {
    const std::string* text = text_for(texts, p);
    if (text == nullptr) continue;  // the default, already in `setup`
    const CheckedValue checked = check_value(p, *text);
    if (checked.value)
      p.field.set(setup, *checked.value);
    else
      parsed.errors[std::string(p.name)] = checked.error;
  }
  // The radius is judged against the box only once both are good, as the
  // command line judges it after reading them.
  const Parameter& radius = parameter("radius");
  bool geometry_good = !parsed.errors.count("radius");
  for (const char* extent : {"box-x", "box-y", "box-z"})
    geometry_good = geometry_good && !parsed.errors.count(extent);
  if (geometry_good && !leaves_room(setup.gas)) {
    const std::string* typed = text_for(texts, radius);
    parsed.errors["radius"] = no_room_message(
        setup.gas, radius.option, typed ? *typed : json_number(radius, radius.default_value()));
  }
  if (!parsed.errors.count("particles") && !parsed.errors.count("charge") &&
      !pair_force_in_reach(setup.gas))
    parsed.errors["particles"] = too_many_charged_message(setup.gas, parameter("particles").option);
  if (parsed.errors.empty()) parsed.setup = setup;
  return parsed;
}

std::string command_line(const FieldTexts& texts) {
  const ParsedFields parsed = parse_fields(texts);
  const LabSetup setup = parsed.setup.value_or(LabSetup{});
  const LabSetup defaults;
  std::string line = "idealgas";
  for (std::size_t row = 0; row < parameters.size(); ++row) {
    const Parameter& p = parameters[row];
    if (p.option_value != 0) continue;  // with the first value of its option
    bool given = !p.has_default();      // the seed: always
    std::string values;
    for (std::size_t value = row; value < parameters.size(); ++value) {
      const Parameter& q = parameters[value];
      if (q.option != p.option) continue;
      given = given || q.field.get(setup) != q.field.get(defaults);
      const std::string* text = text_for(texts, q);
      values.append(" ").append(text ? *text : json_number(q, q.field.get(setup)));
    }
    if (given) line.append(" ").append(p.option).append(values);
  }
  return line;
}

}  // namespace idealgas::web
