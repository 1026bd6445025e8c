// The page's fields, one per row of the parameter table (core/parameters.h):
// the texts typed into them checked exactly as the command line checks its
// options, with the same one-line messages, and the command line that runs
// the same setup.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/parameters.h"

namespace idealgas::web {

using LabSetup = RunSetup;

// The table as `idealgas --parameters-json` writes it, for the page to build
// its controls from.
std::string parameters_json();

// One text per row name; a missing name takes its row's default.
using FieldTexts = std::map<std::string, std::string>;

// The setup the texts describe, or a message for each field that is bad.
struct ParsedFields {
  std::optional<LabSetup> setup;              // only when every field is good
  std::map<std::string, std::string> errors;  // row name -> one-line message
};

ParsedFields parse_fields(const FieldTexts& texts);

// The command line that runs the same setup: every option whose value
// differs from its default, and the seed always, as typed, in the table's order.
std::string command_line(const FieldTexts& texts);

}  // namespace idealgas::web
