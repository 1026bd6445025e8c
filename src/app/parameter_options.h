// The experiment's parameters on the command line: one option per option of
// the parameter table (--box takes its three rows), with its help, range and
// default from the table, and every value checked as the table says.
#pragma once

#include <CLI/CLI.hpp>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/parameters.h"

namespace idealgas {

class ParameterOptions {
 public:
  // How a typed value is quoted in a message (escaped, shortened).
  using Quote = std::function<std::string(const std::string&)>;

  // Adds the options to `app`; the texts are bound to this object, which
  // must outlive the parse.
  ParameterOptions(CLI::App& app, Quote quote);

  bool given(std::string_view option) const;

  // The setup the given options describe, from the defaults for the rest
  // (the seed stays as it is unless given). Throws std::invalid_argument with
  // the one-line message of the first bad value, or of a radius that leaves
  // no room in the box.
  void apply(RunSetup& setup) const;

 private:
  struct Bound {
    std::string_view option;
    std::vector<std::string> texts;  // as typed, one per value
    const CLI::Option* cli = nullptr;
  };
  const Bound& bound(std::string_view option) const;
  void apply_keyed(const Bound& bound, RunSetup& setup) const;

  std::deque<Bound> options_;  // a deque: CLI11 keeps references to the texts
  Quote quote_;
};

// The --help text of one option of the table: its help, unit, range and default.
std::string option_help(std::string_view option);

}  // namespace idealgas
