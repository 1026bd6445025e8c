#include "app/help_format.h"

#include <sstream>

namespace idealgas {

namespace {

// Names and value placeholders take this many columns; the widest,
// "  --sweep PARAM=FROM:TO:COUNT", leaves two spaces before its description,
// which is how help2man tells an option from its text.
constexpr std::size_t name_column = 31;

// A line's leading spaces are its indent, kept on every line it wraps into.
std::string wrap_line(const std::string& line, std::size_t width) {
  const std::string indent = line.substr(0, line.find_first_not_of(' '));
  std::istringstream words(line);
  std::string wrapped, current = indent, word;
  while (words >> word) {
    if (current.size() > indent.size() && current.size() + 1 + word.size() > width) {
      wrapped += current + '\n';
      current = indent;
    }
    current += (current.size() > indent.size() ? " " : "") + word;
  }
  return wrapped + current;
}

}  // namespace

std::string wrap_words(const std::string& text, std::size_t width) {
  std::istringstream lines(text);
  std::string wrapped;
  for (std::string line; std::getline(lines, line);) {
    if (!wrapped.empty()) wrapped += '\n';
    wrapped += wrap_line(line, width);
  }
  return wrapped;
}

HelpFormatter::HelpFormatter() { column_width(name_column); }

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  std::string help = make_usage(app, std::move(name));
  if (!app->get_description().empty())
    help += "\n" + wrap_words(app->get_description(), help_width) + "\n";
  help += make_groups(app, mode);
  if (!app->get_footer().empty()) help += "\n" + wrap_words(app->get_footer(), help_width) + "\n";
  return help;
}

// "-h, --help" as GNU programs write it, and help2man reads it.
std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
  std::string names = CLI::Formatter::make_option_name(option, positional);
  for (std::size_t comma = names.find(','); comma != std::string::npos;
       comma = names.find(',', comma + 2))
    names.insert(comma + 1, " ");
  return names;
}

// CLI11 indents every line after the first to the description column.
std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  return wrap_words(option->get_description(), help_width - name_column);
}

}  // namespace idealgas
