/*
 * Turns the shared parameter table into JSON for building controls, typed texts into a checked
 * setup, and those texts back into a command line. The three public functions walk the same
 * `parameters` rows, so a row's type, range, default and option name come from one place. Parsing
 * starts from a default setup, writes each good value through its row's accessor, then applies the
 * checks that involve several values. The command line parses first, compares values with the
 * defaults to choose options, and prints the typed text where there is one.
 */
#include "parameter_table.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace idealgas::web {

namespace {

// Escapes only quotes and backslashes, so the table's texts must hold no control characters.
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
  // Without this branch the loop below would settle on exponent form for round values: 100 would
  // come out as 1e+02.
  if (value == std::floor(value) && std::abs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Seventeen significant digits are enough for a double to read back exactly, so the loop ends
  // with a faithful text. For 0.25, one digit gives 0.2, which fails, and two digits give 0.25.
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
      ",\"type\":" + json_string(p.is_choice() ? "choice" : p.whole() ? "integer" : "number") +
      ",\"unit\":" + json_string(p.unit) + ",\"min\":" + json_number(p, p.range.min) +
      ",\"max\":" + json_number(p, p.range.max) + ",\"min_open\":" + json_bool(p.range.min_open) +
      ",\"max_open\":" + json_bool(p.range.max_open) +
      ",\"default\":" +
      (p.is_choice()      ? json_string(choice_name(p, p.default_value()))
       : p.has_default() ? json_number(p, p.default_value())
                         : "null");
  // Goes with the null default above: a reader gets words to show in place of a number.
  if (!p.has_default()) row += ",\"default_text\":" + json_string(p.default_text);
  row += ",\"help\":" + json_string(p.help) + ",\"sweepable\":" + json_bool(p.sweepable) +
         ",\"moves_gas_law\":" + json_bool(p.moves_gas_law);
  if (p.is_choice()) {
    std::string choices;
    for (const Choice& c : p.choices)
      choices += std::string(choices.empty() ? "" : ",") + "{\"name\":" + json_string(c.name) +
                 ",\"help\":" + json_string(c.help) + "}";
    row += ",\"choices\":[" + choices + "]";
  }
  if (p.is_keyed()) row += ",\"option_key\":" + json_string(p.option_key);
  if (p.recorded_when_set) row += ",\"recorded_when_set\":true";
  return row + "}";
}

// Null means the name is missing, which is different from an empty text that was typed. The
// pointer refers into `texts` and lasts only as long as that entry.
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
  // The constraint is fixed text, not derived from the rows, so renaming the radius or box rows
  // means editing it here as well as in parse_fields.
  return "{\"program\":\"idealgas\",\"units\":\"the program's own: box 10 x 10 x 100 lengths, "
         "particle mass 0.01, time step 1; k and q are SI\",\"parameters\":[" +
         rows +
         "],\"constraints\":[{\"names\":[\"radius\",\"box-x\",\"box-y\",\"box-z\"],"
         "\"rule\":\"2 radius < the smallest box extent\"}]}";
}

namespace {

// The field a message about an option belongs beside: the first row of the
// option it opens with ("--speed: ...").
std::string field_of_message(std::string_view message) {
  // With no colon, find returns npos and the whole message is taken as the option. A message that
  // matches no row lands on the speed field.
  const std::string_view option = message.substr(0, message.find(':'));
  for (const Parameter& p : parameters)
    if (p.option == option) return std::string(p.name);
  return "speed";
}

}  // namespace

// A rejected value leaves its field at the default in the local setup, so each later check first
// makes sure that the fields it depends on had no error.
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
  // A box made too small for the default radius is also reported on the radius field, with the
  // default printed since nothing was typed there.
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
  // Gravity and the walls' contacts are judged on the whole gas, as the
  // command line judges them once every value is read.
  if (parsed.errors.empty() && !gravity_in_reach(setup.gas))
    parsed.errors["gravity"] = too_strong_gravity_message(setup.gas, parameter("gravity").option);
  // Gravity and wall contacts each wait for an empty error map, so at most one of these two
  // messages appears at a time.
  if (parsed.errors.empty())
    if (std::string too_fast = too_fast_for_the_walls_message(setup.gas); !too_fast.empty())
      parsed.errors[field_of_message(too_fast)] = std::move(too_fast);
  // The setup is filled only here, so a caller never receives both a setup and errors.
  if (parsed.errors.empty()) parsed.setup = setup;
  return parsed;
}

// If any field is bad, the comparison falls back to a default setup, and only options without a
// default are written.
std::string command_line(const FieldTexts& texts) {
  const ParsedFields parsed = parse_fields(texts);
  const LabSetup setup = parsed.setup.value_or(LabSetup{});
  const LabSetup defaults;
  std::string line = "idealgas";
  for (std::size_t row = 0; row < parameters.size(); ++row) {
    const Parameter& p = parameters[row];
    if (p.is_keyed()) {  // --wall-temperature WALL=KT, for each row set
      const std::string* text = text_for(texts, p);
      if (p.field.get(setup) != p.field.get(defaults))
        line.append(" ").append(p.option).append(" ").append(p.option_key).append("=").append(
            text ? *text : json_number(p, p.field.get(setup)));
      continue;
    }
    if (p.is_choice()) {
      if (p.field.get(setup) != p.field.get(defaults))
        line.append(" ").append(p.option).append(" ").append(choice_name(p, p.field.get(setup)));
      continue;
    }
    // The row at position 0 gathers the values for its whole option, so later positions must not
    // print it again.
    if (p.option_value != 0) continue;  // with the first value of its option
    bool given = !p.has_default();      // the seed: always
    std::string values;
    // One changed value brings out all of its option's values: box-z typed as 60 gives --box 10 10
    // 60. The scan runs forward from the first row, so an option's rows must stand in the table in
    // the order of its arguments.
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
