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
  std::sort(rows.begin(), rows.end(), [](const Parameter* a, const Parameter* b) {
    return a->option_value < b->option_value;
  });
  return rows;
}

std::string unit_words(std::string_view unit) {
  if (unit == "length") return "length units";
  if (unit == "length/time") return "length units per time unit";
  if (unit == "C") return "coulombs";
  return std::string(unit);
}

}  // namespace

std::string option_help(std::string_view option) {
  const std::vector<const Parameter*> rows = rows_of(option);
  const Parameter& first = *rows.front();
  std::string help(first.help);
  if (!first.unit.empty()) help += ", in " + unit_words(first.unit);
  help += (rows.size() > 1 ? ", each " : ", ") + range_text(first);
  std::string defaults;
  for (const Parameter* p : rows) defaults += (defaults.empty() ? "" : " ") + default_text(*p);
  return help + " [default: " + defaults + "]";
}

ParameterOptions::ParameterOptions(CLI::App& app, Quote quote) : quote_(std::move(quote)) {
  for (const Parameter& p : parameters) {
    if (p.option_value != 0) continue;  // an option is added with its first value
    const std::vector<const Parameter*> rows = rows_of(p.option);
    Bound& bound = options_.emplace_back();
    bound.option = p.option;
    bound.texts.resize(rows.size());
    const std::string name(p.option), help = option_help(p.option);
    if (rows.size() == 1) {
      bound.cli =
          app.add_option(name, bound.texts.front(), help)->type_name(std::string(p.metavar));
      continue;
    }
    std::string synopsis;
    for (const Parameter* row : rows)
      synopsis += (synopsis.empty() ? "" : " ") + std::string(row->metavar);
    bound.cli = app.add_option(name, bound.texts, help)
                    ->expected(static_cast<int>(rows.size()))
                    ->option_text(synopsis);
  }
}

const ParameterOptions::Bound& ParameterOptions::bound(std::string_view option) const {
  for (const Bound& b : options_)
    if (b.option == option) return b;
  throw std::logic_error("no option " + std::string(option) + " in the parameter table");
}

bool ParameterOptions::given(std::string_view option) const {
  return bound(option).cli->count() > 0;
}

void ParameterOptions::apply(RunSetup& setup) const {
  for (const Bound& bound : options_) {
    if (bound.cli->count() == 0) continue;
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
  if (!leaves_room(setup.gas)) {
    const Bound& typed = bound(radius.option);
    const std::string shown =
        typed.cli->count() > 0 ? quote_(typed.texts.front()) : default_text(radius);
    throw std::invalid_argument(no_room_message(setup.gas, radius.option, shown));
  }
  if (!pair_force_in_reach(setup.gas))
    throw std::invalid_argument(too_many_charged_message(setup.gas, "--particles"));
}

}  // namespace idealgas
