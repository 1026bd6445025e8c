// --help as a person reads it: every line within 80 columns, each option's
// description wrapped in its own column. help2man turns the same text into the
// man page, so the two say the same.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

namespace idealgas {

inline constexpr std::size_t help_width = 80;

// `text` broken at spaces into lines of at most `width` characters (a word
// longer than that stands on a line of its own); line breaks in it are kept.
std::string wrap_words(const std::string& text, std::size_t width);

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  // The usage line first, then the description, the options and the footer,
  // the layout help2man reads.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_option_name(const CLI::Option* option, bool positional) const override;
  std::string make_option_desc(const CLI::Option* option) const override;
};

}  // namespace idealgas
