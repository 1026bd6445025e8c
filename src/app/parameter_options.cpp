/*
 * Registers the parameter table's rows as command-line options, then turns the typed texts into
 * checked values in a RunSetup. The constructor ties each option to a Bound, whose texts CLI11
 * fills while parsing; apply() must therefore run after the parse. Values stay text until then, so
 * that a rejection can quote what was typed. Checks on single values come first, and those that
 * weigh several settings together come last.
 */
#include "app/parameter_options.h"

#include <algorithm>
#include <stdexcept>

namespace idealgas {

namespace {

// The rows an option sets, in the order of its values.
std::vector<const Parameter*> rows_of(std::string_view option) {
  std::vector<const Parameter*> rows;
  for (const Parameter& p : parameters)
    if (p.option == option) rows.push_back(&p);
  // Sorted because the table need not list an option's rows in value order; with values numbered
  // from 0, a row's index is then its place on the command line. An option the table lacks gives
  // an empty list, on which callers must not use front().
  std::sort(rows.begin(), rows.end(), [](const Parameter* a, const Parameter* b) {
    return a->option_value < b->option_value;
  });
  return rows;
}

std::string unit_words(std::string_view unit) {
  if (unit == "length") return "length units";
  if (unit == "length/time") return "length units per time unit";
  if (unit == "length/time^2") return "length units per time unit squared";
  if (unit == "length^2") return "length units squared";
  if (unit == "mass") return "mass units";
  if (unit == "energy") return "energy units, mass x length^2 / time^2";
  if (unit == "C") return "coulombs";
  return std::string(unit);
}

// "x-low, x-high, ... or all".
std::string keys_text(const std::vector<const Parameter*>& rows) {
  std::string text;
  for (const Parameter* p : rows) text += std::string(p->option_key) + ", ";
  return text + "or all";
}

}  // namespace

std::string option_help(std::string_view option) {
  const std::vector<const Parameter*> rows = rows_of(option);
  // The first row speaks for the whole option, so rows that share an option must agree on help,
  // unit and range; only the defaults are gathered from every row.
  const Parameter& first = *rows.front();
  std::string help(first.help);
  if (!first.unit.empty()) help += ", in " + unit_words(first.unit);
  if (first.is_choice()) {
    help += ", " + range_text(first) + ": ";
    for (std::size_t c = 0; c < first.choices.size(); ++c)
      help += (c == 0 ? "" : "; ") + std::string(first.choices[c].name) + ", " +
              std::string(first.choices[c].help);
    return help + " [default: " + default_text(first) + "]";
  }
  help += (rows.size() > 1 && !first.is_keyed() ? ", each " : ", ") + range_text(first);
  if (first.is_keyed()) return help + " [default: " + default_text(first) + " for every wall]";
  std::string defaults;
  // Rows with defaults 10, 10 and 100 give "[default: 10 10 100]".
  for (const Parameter* p : rows) defaults += (defaults.empty() ? "" : " ") + default_text(*p);
  return help + " [default: " + defaults + "]";
}

ParameterOptions::ParameterOptions(CLI::App& app, Quote quote) : quote_(std::move(quote)) {
  for (const Parameter& p : parameters) {
    if (p.option_value != 0) continue;  // an option is added with its first value
    const std::vector<const Parameter*> rows = rows_of(p.option);
    Bound& bound = options_.emplace_back();
    bound.option = p.option;
    // Sized before binding, since a one-value option is bound to texts.front(). CLI11 keeps a
    // reference to what it is given, so the bound texts must stay at the same address until
    // parsing is over.
    bound.texts.resize(rows.size());
    const std::string name(p.option), help = option_help(p.option);
    if (p.is_keyed()) {
      bound.texts.clear();
      // Each use takes one KEY=VALUE and TakeAll keeps them all in typed order, which apply_keyed
      // relies on; the list starts empty because the number of uses is not fixed.
      bound.cli = app.add_option(name, bound.texts, help)
                      ->type_name(std::string(p.metavar))
                      ->expected(1)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      continue;
    }
    if (rows.size() == 1) {
      bound.cli =
          app.add_option(name, bound.texts.front(), help)->type_name(std::string(p.metavar));
      continue;
    }
    std::string synopsis;
    for (const Parameter* row : rows)
      synopsis += (synopsis.empty() ? "" : " ") + std::string(row->metavar);
    // Exactly one value per row is demanded, so apply() finds a text for each option_value.
    bound.cli = app.add_option(name, bound.texts, help)
                    ->expected(static_cast<int>(rows.size()))
                    ->option_text(synopsis);
  }
}

const ParameterOptions::Bound& ParameterOptions::bound(std::string_view option) const {
  for (const Bound& b : options_)
    if (b.option == option) return b;
  // A name missing from the table is a mistake in the calling code, not in what the user typed,
  // hence logic_error.
  throw std::logic_error("no option " + std::string(option) + " in the parameter table");
}

bool ParameterOptions::given(std::string_view option) const {
  return bound(option).cli->count() > 0;
}

// KEY=VALUE, once for each key; "all" first, if at all, and the keys given
// after it override it. A key given twice, or "all" after a key, would undo
// what was asked without a word.
void ParameterOptions::apply_keyed(const Bound& bound, RunSetup& setup) const {
  const std::vector<const Parameter*> rows = rows_of(bound.option);
  std::vector<std::string> given;
  for (const std::string& text : bound.texts) {
    // "x-low=300" splits into the key "x-low" and the value "300", at the first equals sign.
    // Without one the key is the whole text, and the check below rejects it before equals + 1 is
    // used.
    const std::size_t equals = text.find('=');
    const std::string key = text.substr(0, equals);
    const Parameter* row = keyed_row(bound.option, key);
    if (equals == std::string::npos || (row == nullptr && key != "all"))
      throw std::invalid_argument(std::string(bound.option) + ": '" + quote_(text) +
                                  "' is not " + std::string(rows.front()->metavar) +
                                  " with WALL one of " + keys_text(rows));
    if (std::find(given.begin(), given.end(), key) != given.end())
      throw std::invalid_argument(std::string(bound.option) + ": " + quote_(key) +
                                  " is given twice: give each wall once");
    if (key == "all" && !given.empty())
      throw std::invalid_argument(std::string(bound.option) + ": '" + quote_(text) +
                                  "' after " + quote_(given.back()) +
                                  " would override it: give all first, then the walls that "
                                  "differ");
    given.push_back(key);
    const std::string value_text = text.substr(equals + 1);
    // For "all" every row parses the text and checks it against its own range; for a single key
    // only its own row does.
    for (const Parameter* p : rows) {
      if (key != "all" && p != row) continue;
      const std::optional<double> value = parse_value(*p, value_text);
      if (!value || !p->range.contains(*value))
        throw std::invalid_argument(rejection(*p, quote_(text)));
      p->field.set(setup, *value);
    }
  }
}

void ParameterOptions::apply(RunSetup& setup) const {
  for (const Bound& bound : options_) {
    // An option not given leaves its fields alone, so setup must come in already holding the
    // defaults. If a later text is rejected, the values set before it remain.
    if (bound.cli->count() == 0) continue;
    if (rows_of(bound.option).front()->is_keyed()) {
      apply_keyed(bound, setup);
      continue;
    }
    for (const Parameter* p : rows_of(bound.option)) {
      const std::string& text = bound.texts.at(static_cast<std::size_t>(p->option_value));
      const std::optional<double> value = parse_value(*p, text);
      if (!value || !p->range.contains(*value))
        throw std::invalid_argument(rejection(*p, quote_(text)));
      p->field.set(setup, *value);
    }
  }
  // A radius not given is quoted as its default: a box too small for it is
  // the radius's fault as much as the box's.
  const Parameter& radius = parameter("radius");
  // These checks need the final values of several options, so they follow the loop; the first to
  // fail is the one reported.
  if (!leaves_room(setup.gas)) {
    const Bound& typed = bound(radius.option);
    const std::string shown =
        typed.cli->count() > 0 ? quote_(typed.texts.front()) : default_text(radius);
    throw std::invalid_argument(no_room_message(setup.gas, radius.option, shown));
  }
  if (!pair_force_in_reach(setup.gas))
    throw std::invalid_argument(too_many_charged_message(setup.gas, "--particles"));
  if (!gravity_in_reach(setup.gas))
    throw std::invalid_argument(too_strong_gravity_message(setup.gas, "--gravity"));
  // Here the message itself is the test: an empty one means the setup passes.
  if (const std::string too_fast = too_fast_for_the_walls_message(setup.gas); !too_fast.empty())
    throw std::invalid_argument(too_fast);
}

}  // namespace idealgas
