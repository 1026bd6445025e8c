#include "parameter_table.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/format_g.h"

namespace idealgas::web {

namespace {

constexpr double unsigned_max = std::numeric_limits<std::uint32_t>::max();

std::string show(double value) { return format_g(value, 2); }

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string json_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

const ParameterRow* find_row(const std::string& name) {
  for (const ParameterRow& row : parameter_rows())
    if (name == row.name) return &row;
  return nullptr;
}

// The command line's messages, word for word.
std::string whole_message(const ParameterRow& row, const std::string& text) {
  return std::string(row.option) + ": '" + text + "' is not a whole number from " +
         std::to_string(static_cast<long>(row.lowest)) + " to " +
         std::to_string(static_cast<long>(row.highest));
}

std::string real_message(const ParameterRow& row, const std::string& text) {
  return std::string(row.option) + ": '" + text + "' is not " + row.what +
         (row.lowest_allowed ? " from " + show(row.lowest) + " to "
                             : " above " + show(row.lowest) + " up to ") +
         show(row.highest);
}

// The value of one field, or its message.
struct FieldValue {
  double value = 0;
  std::string error;
};

FieldValue field_value(const ParameterRow& row, const std::string& text) {
  if (row.kind == ValueKind::whole) {
    const auto value = parse_whole(text);
    if (!value || *value < row.lowest || *value > row.highest) return {0, whole_message(row, text)};
    return {static_cast<double>(*value), ""};
  }
  const auto value = parse_real(text);
  if (!value || *value > row.highest || *value < row.lowest ||
      (!row.lowest_allowed && *value == row.lowest))
    return {0, real_message(row, text)};
  return {*value, ""};
}

void store(LabSetup& setup, const std::string& name, double value) {
  if (name == "seed") setup.seed = static_cast<std::uint32_t>(value);
  if (name == "particles") setup.gas.particles = static_cast<int>(value);
  if (name == "box-x") setup.gas.xmax = value;
  if (name == "box-y") setup.gas.ymax = value;
  if (name == "box-z") setup.gas.zmax = value;
  if (name == "radius") setup.gas.radius = value;
  if (name == "speed") setup.gas.speed = value;
  if (name == "blocks") setup.run.blocks = static_cast<int>(value);
  if (name == "steps") setup.run.steps_per_block = static_cast<int>(value);
}

std::string text_of(const FieldTexts& texts, const ParameterRow& row) {
  const auto found = texts.find(row.name);
  return found == texts.end() ? row.default_text : found->second;
}

}  // namespace

const std::vector<ParameterRow>& parameter_rows() {
  using K = ValueKind;
  static const std::vector<ParameterRow> rows{
      {"seed", "--seed", "seed", "", K::whole, 0, unsigned_max, true, "", "",
       "Seed of the mt19937 generator behind the initial state", false},
      {"particles", "--particles", "GasParameters::particles", "", K::whole, 1, 100000, true, "",
       "100", "Number of particles", true},
      {"box-x", "--box", "GasParameters::xmax", "length", K::real, 1e-6, 1e12, true, "a length",
       "10", "Box extent along x", true},
      {"box-y", "--box", "GasParameters::ymax", "length", K::real, 1e-6, 1e12, true, "a length",
       "10", "Box extent along y", true},
      {"box-z", "--box", "GasParameters::zmax", "length", K::real, 1e-6, 1e12, true, "a length",
       "100", "Box extent along z", true},
      {"radius", "--radius", "GasParameters::radius", "length", K::real, 0, 1e12, true, "a length",
       "0.39",
       "Particle radius (the walls act on the centres at R from the box), 0 up to half the "
       "smallest extent",
       true},
      {"speed", "--speed", "GasParameters::speed", "length/time", K::real, 0, 1e100, false,
       "a speed", "10", "Initial velocity components uniform over [0, V]", true},
      {"blocks", "--blocks", "RunParameters::blocks", "", K::whole, 1, 1000000, true, "", "10",
       "Blocks the run is averaged over", false},
      {"steps", "--steps", "RunParameters::steps_per_block", "time", K::whole, 1, 1000000000, true,
       "", "1000", "Steps per block, each one time unit", false},
  };
  return rows;
}

std::string parameters_json() {
  std::string json = "[";
  for (const ParameterRow& row : parameter_rows()) {
    if (json.size() > 1) json += ",";
    json += "{\"name\":" + json_string(row.name) + ",\"option\":" + json_string(row.option) +
            ",\"member\":" + json_string(row.member) + ",\"unit\":" + json_string(row.unit) +
            ",\"kind\":" + json_string(row.kind == ValueKind::whole ? "whole" : "real") +
            ",\"lowest\":" + json_number(row.lowest) + ",\"highest\":" + json_number(row.highest) +
            ",\"lowest_allowed\":" + (row.lowest_allowed ? "true" : "false") +
            ",\"default\":" + json_string(row.default_text) + ",\"help\":" + json_string(row.help) +
            ",\"sweepable\":" + (row.sweepable ? "true" : "false") + "}";
  }
  return json + "]";
}

std::optional<long> parse_whole(const std::string& text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_real(const std::string& text) {
  // strtod, held to from_chars' form: it would also take leading spaces, a '+'
  // and hexadecimal, and it reports underflow and overflow through errno.
  if (text.empty() || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])) ||
      text.find_first_of("xXpP") != std::string::npos)
    return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
    return std::nullopt;
  return value;
}

ParsedFields parse_fields(const FieldTexts& texts) {
  ParsedFields parsed;
  LabSetup setup;
  for (const ParameterRow& row : parameter_rows()) {
    const std::string text = text_of(texts, row);
    const FieldValue field = field_value(row, text);
    if (!field.error.empty())
      parsed.errors[row.name] = field.error;
    else
      store(setup, row.name, field.value);
  }
  const bool box_good = !parsed.errors.count("box-x") && !parsed.errors.count("box-y") &&
                        !parsed.errors.count("box-z");
  if (box_good && !parsed.errors.count("radius")) {
    const GasParameters& gas = setup.gas;
    const double smallest = std::min({gas.xmax, gas.ymax, gas.zmax});
    if (2 * gas.radius >= smallest)
      parsed.errors["radius"] = "--radius: '" + text_of(texts, *find_row("radius")) +
                                "' leaves no room in the box: the radius must be below half the "
                                "smallest extent, " +
                                show(smallest / 2);
  }
  if (parsed.errors.empty()) parsed.setup = setup;
  return parsed;
}

std::string command_line(const FieldTexts& texts) {
  std::string line = "idealgas";
  bool box_done = false;
  for (const ParameterRow& row : parameter_rows()) {
    const std::string option = row.option;
    if (option == "--box") {
      if (box_done) continue;
      box_done = true;
      std::string extents;
      bool given = false;
      for (const char* axis : {"box-x", "box-y", "box-z"}) {
        const ParameterRow& extent = *find_row(axis);
        extents.append(" ").append(text_of(texts, extent));
        given = given || text_of(texts, extent) != extent.default_text;
      }
      if (given) line += " --box" + extents;
      continue;
    }
    const std::string text = text_of(texts, row);
    if (option == "--seed" || text != row.default_text)
      line.append(" ").append(option).append(" ").append(text);
  }
  return line;
}

}  // namespace idealgas::web
