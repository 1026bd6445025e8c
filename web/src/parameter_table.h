// The browser's view of the command line's parameters: each one once, with its
// option, unit, accepted range, default and help text, and the validation that
// produces the very one-line message `idealgas` prints for a bad value (less the
// program's name), so that a field in the page and the option on the command
// line accept and refuse the same texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ideal_gaz.h"

namespace idealgas::web {

enum class ValueKind { whole, real };

struct ParameterRow {
  const char* name;    // the field's key in the page and the address, e.g. "box-x"
  const char* option;  // the command-line option that takes it, e.g. "--box"
  const char* member;  // where it goes: GasParameters, RunParameters or the seed
  const char* unit;
  ValueKind kind;
  double lowest, highest;
  bool lowest_allowed;  // false: the range is open at `lowest` (a speed above 0)
  const char* what;     // a real's quantity in messages: "a length", "a speed"
  const char* default_text;
  const char* help;
  bool sweepable;  // by --sweep, under `name`
};

const std::vector<ParameterRow>& parameter_rows();

// The rows as a JSON array, for the page to build its controls from.
std::string parameters_json();

// One value per row name; a missing name takes its default (the seed has none
// here: the page always supplies one).
using FieldTexts = std::map<std::string, std::string>;

struct LabSetup {
  std::uint32_t seed = 1;
  GasParameters gas;
  RunParameters run;
};

// The setup the texts describe, or the first bad field's message per field.
struct ParsedFields {
  std::optional<LabSetup> setup;              // only when every field is good
  std::map<std::string, std::string> errors;  // field name -> one-line message
};

ParsedFields parse_fields(const FieldTexts& texts);

// The command line that runs the same setup: only fields that differ from
// their defaults, quoted as typed, in the table's order; the seed always.
std::string command_line(const FieldTexts& texts);

// A real number as the command line reads one (std::from_chars' strict form:
// no leading space or '+', no hexadecimal, finite and in range for a double);
// none for anything else.
std::optional<double> parse_real(const std::string& text);
std::optional<long> parse_whole(const std::string& text);

}  // namespace idealgas::web
