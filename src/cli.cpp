/*
 * Turns the argument vector into a CommandLine, leaving the parsing and the help text to CLI11.
 * The seed stays text while CLI11 parses: the validator tests it there, and it is converted only
 * once parsing has succeeded. Both steps go through parse_uint32, so a seed that passed the check
 * also converts.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <ostream>
#include <string>

namespace idealgas {

namespace {

constexpr const char* description =
    "Molecular-dynamics check of the ideal-gas law: charged particles in a closed box,\n"
    "the pressure measured on the walls (experiment) against N k T / V (formula).";

// Strict decimal digits only: no sign, no spaces, no wrap-around past 2^32 - 1.
std::optional<std::uint32_t> parse_uint32(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without error at the first character it cannot use: "12x" gives 12 with `end`
  // at the x, so the second test rejects it. Empty text and 4294967296 fail the first.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

CLI::Validator uint32_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // To CLI11 an empty string means the value is accepted.
        if (parse_uint32(text)) return {};
        return "'" + text + "' is not a whole number from 0 to 4294967295";
      },
      "UINT32");
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                               std::ostream& err) {
  CLI::App app{description, "idealgas"};
  std::string seed_text;
  auto* seed_option =
      app.add_option("--seed", seed_text,
                     "Seed of the mt19937 generator behind the initial state, 0 to 4294967295 "
                     "(default: the calendar time in seconds)")
          ->check(uint32_validator())
          ->type_name("UINT32");

  CommandLine result;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so it must be caught first, or --help would end as a
    // usage error.
    out << app.help();
    result.exit_status = out ? exit_success : exit_failure;
    return result;
  } catch (const CLI::ParseError& e) {
    err << "idealgas: " << e.what() << " (see idealgas --help)\n";
    result.exit_status = exit_usage_error;
    return result;
  }
  if (seed_option->count() > 0) result.options.seed = parse_uint32(seed_text);
  return result;
}

}  // namespace idealgas
