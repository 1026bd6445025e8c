/*
 * Turns the text typed for a parameter into a number, judges it against its row of the parameter
 * table, and words the refusals. A typed value goes through check_value to parse_value, which
 * picks a reader by the kind of row; the number is then held against the row's range, and
 * rejection writes one message for malformed and out-of-range text alike. The functions on a whole
 * GasParameters come after that: they test rules that tie several values together, and some of
 * them divide by or subtract free widths, so leaves_room has to hold first. Nothing here keeps
 * state beyond the constant table.
 */
#include "core/parameters.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/format_g.h"
#include "core/physics.h"

namespace idealgas {

namespace {

// Limits as --help and the messages show them.
std::string show(double value) { return format_g(value, 2); }
// Without the cast to an integer, to_string would print 1000000.000000 for 1000000. The value has
// to fit in a long long.
std::string show_whole(double value) { return std::to_string(static_cast<long long>(value)); }

std::optional<double> read_whole(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end check is what refuses "12x"
  // or "1.5". Empty text and overflow come back as errors.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return static_cast<double>(value);
}

std::optional<double> read_real(std::string_view text) {
#if defined(__cpp_lib_to_chars)
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reads "inf" and "nan" as numbers, hence the test for a finite value.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
#else
  return parameter_detail::read_decimal_without_from_chars(text);
#endif
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits; returns how many there were.
std::size_t skip_digits(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  return at - start;
}

// -?(digits[.digits?] | .digits)([eE][+-]?digits)?, the whole text.
bool is_plain_decimal(std::string_view text) {
  std::size_t at = 0;
  // A leading '+' is left unread, so the digit count below is 0 and the text is refused, as
  // from_chars does.
  if (at < text.size() && text[at] == '-') ++at;
  std::size_t mantissa_digits = skip_digits(text, at);
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa_digits += skip_digits(text, at);
  }
  // Digits on either side of the point will do: "5." and ".5" pass, while "", "-" and "." stop
  // here.
  if (mantissa_digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (skip_digits(text, at) == 0) return false;
  }
  return at == text.size();
}

}  // namespace

namespace parameter_detail {

// strtod rounds correctly (glibc, musl), and the grammar check leaves it none
// of its extensions; only the C locale's '.' is ever in effect here.
std::optional<double> read_decimal_without_from_chars(std::string_view text) {
  if (!is_plain_decimal(text)) return std::nullopt;
  // strtod reads up to a terminating null, which a string_view need not have.
  const std::string terminated(text);
  // strtod sets errno on failure but does not clear it on success: a leftover ERANGE would make
  // the test below refuse a plain "0".
  errno = 0;
  const double value = std::strtod(terminated.c_str(), nullptr);
  // Like from_chars: a value too large, or too small to be anything but zero,
  // is out of range; a denormal is a value.
  if (errno == ERANGE && (value == 0 || std::isinf(value))) return std::nullopt;
  return value;
}

}  // namespace parameter_detail

// Widening to 64 unsigned bits before multiplying keeps the product from overflowing a long; the
// final cast wraps modulo 2^32. First seed 4294967295, point 1, 10 runs a point and run 2 give
// offset 12 and seed 11.
std::uint32_t sweep_seed(std::uint32_t first_seed, long point, long runs_per_point, long run) {
  const auto offset =
      static_cast<std::uint64_t>(point) * static_cast<std::uint64_t>(runs_per_point) +
      static_cast<std::uint64_t>(run);
  return static_cast<std::uint32_t>(first_seed + offset);
}

const Parameter* find_parameter(std::string_view name) {
  const auto row = std::find_if(parameters.begin(), parameters.end(),
                                [name](const Parameter& p) { return p.name == name; });
  return row == parameters.end() ? nullptr : &*row;
}

// Counts table rows, so a keyed option gives its number of keys (6 for --wall-temperature) and an
// unknown option gives 0.
int option_value_count(std::string_view option) {
  return static_cast<int>(
      std::count_if(parameters.begin(), parameters.end(),
                    [option](const Parameter& p) { return p.option == option; }));
}

std::optional<double> parse_value(const Parameter& p, std::string_view text) {
  // A choice is matched by its exact, case-sensitive name and becomes its index; typing the index
  // itself is refused.
  if (p.is_choice()) {
    for (std::size_t c = 0; c < p.choices.size(); ++c)
      if (p.choices[c].name == text) return static_cast<double>(c);
    return std::nullopt;
  }
  const std::optional<double> value = p.whole() ? read_whole(text) : read_real(text);
  // "-0" is the value 0: adding +0 makes a negative zero positive, so that no
  // output writes -0.0 for it.
  if (value) return *value + 0.0;
  return value;
}

std::string choice_name(const Parameter& p, double value) {
  // The bounds are tested before the cast to an index. A value outside them, or a NaN, is shown as
  // a number.
  if (p.is_choice() && value >= 0 && value < static_cast<double>(p.choices.size()))
    return std::string(p.choices[static_cast<std::size_t>(value)].name);
  return show(value);
}

// Rows are compared by record key, not by option: one wall temperature away from its default makes
// all six rows recorded, so that their shared array is complete.
bool is_recorded(const Parameter& p, const RunSetup& setup) {
  if (!p.recorded_when_set) return true;
  for (const Parameter& row : parameters)
    if (row.record_key == p.record_key && row.field.get(setup) != row.default_value())
      return true;
  return false;
}

// "all" is not the key of any row, so it gives nullptr here and a caller has to expand it itself.
const Parameter* keyed_row(std::string_view option, std::string_view key) {
  for (const Parameter& p : parameters)
    if (p.option == option && p.option_key == key) return &p;
  return nullptr;
}

std::string range_text(const Parameter& p) {
  if (p.is_choice()) {
    std::string names;
    // The last name is joined by " or ", earlier ones by commas: "one of drawn or exact", "one of
    // x-low, x-high, y-low, y-high, z-low or z-high".
    for (std::size_t c = 0; c < p.choices.size(); ++c)
      names += (c == 0 ? "" : c + 1 == p.choices.size() ? " or " : ", ") +
               std::string(p.choices[c].name);
    return "one of " + names;
  }
  const Range& range = p.range;
  if (p.whole()) return "from " + show_whole(range.min) + " to " + show_whole(range.max);
  // The wording shows which ends are left out: [0, 1e100) reads "from 0 below 1e+100", and (0,
  // 1e100] reads "above 0 up to 1e+100".
  return (range.min_open ? "above " : "from ") + show(range.min) +
         (range.max_open   ? " below "
          : range.min_open ? " up to "
                           : " to ") +
         show(range.max);
}

std::string default_text(const Parameter& p) {
  // This comes first because such a row's member still holds a number, 0 for the seed, which would
  // otherwise be shown as the default.
  if (!p.has_default()) return std::string(p.default_text);
  if (p.is_choice()) return choice_name(p, p.default_value());
  return p.whole() ? show_whole(p.default_value()) : show(p.default_value());
}

std::string rejection(const Parameter& p, std::string_view text, std::string_view label) {
  const std::string head = std::string(label.empty() ? p.option : label) + ": '" +
                           std::string(text) + "' is not ";
  if (p.is_choice()) return head + range_text(p);
  // The emptiness test guards quantity[0], as whole-number rows have no quantity. "area" and
  // "acceleration" take "an".
  const bool vowel = !p.quantity.empty() && std::string_view("aeiou").find(p.quantity[0]) !=
                                                std::string_view::npos;
  return head + (p.whole() ? "a whole number" : (vowel ? "an " : "a ") + std::string(p.quantity)) +
         " " + range_text(p);
}

CheckedValue check_value(const Parameter& p, std::string_view text, std::string_view label) {
  const std::optional<double> value = parse_value(p, text);
  if (value && p.range.contains(*value)) return {value, ""};
  return {std::nullopt, rejection(p, text, label)};
}

// Axis by axis, so that a NaN anywhere leaves no room.
bool leaves_room(const GasParameters& gas) {
  const double diameter = 2 * gas.radius;
  // Strictly below: a diameter equal to an extent would leave a free width of 0, by which
  // too_fast_for_the_walls_message divides.
  return diameter < gas.xmax && diameter < gas.ymax && diameter < gas.zmax;
}

// Reads piston_end alone and not piston_speed, so the answer matters only for a gas whose piston
// moves.
bool piston_leaves_room(const GasParameters& gas) {
  return 2 * gas.radius < gas.piston_end && std::isfinite(gas.piston_end);
}

double hole_wall_free_side(const GasParameters& gas) {
  const std::array<double, 3> extent{gas.xmax, gas.ymax, gas.zmax};
  // Walls are numbered low then high for each axis, so halving gives the axis the wall is normal
  // to, and the other two extents span the wall. Wall 4 (z-low) gives axis 2, hence x and y: 10 by
  // 10 with R = 0.39 leaves 9.22.
  const int axis = gas.hole_wall / 2;
  return std::min(extent[(axis + 1) % 3], extent[(axis + 2) % 3]) - 2 * gas.radius;
}

bool hole_fits(const GasParameters& gas) {
  // The hole may fill the free side exactly. With a free side of 9.22, area 85 fits (side about
  // 9.2195) and 86 does not (about 9.27).
  return std::sqrt(gas.hole_area) <= hole_wall_free_side(gas) && gas.hole_wall >= 0 &&
         gas.hole_wall < 6;
}

bool pair_force_in_reach(const GasParameters& gas) {
  return gas.charge == 0 || gas.particles <= most_charged_particles;
}

std::string too_many_charged_message(const GasParameters& gas, std::string_view label) {
  return std::string(label) + ": " + std::to_string(gas.particles) +
         " charged particles are too many for the pair force, which visits every pair: at most " +
         std::to_string(most_charged_particles) + ", or --charge 0";
}

std::string no_room_message(const GasParameters& gas, std::string_view label,
                            std::string_view radius_text) {
  // The limit is worked out from the box, while the radius is quoted as it was typed.
  const double smallest = std::min({gas.xmax, gas.ymax, gas.zmax});
  return std::string(label) + ": '" + std::string(radius_text) +
         "' leaves no room in the box: the radius must be below half the smallest extent, " +
         show(smallest / 2);
}

// The fall g/2 <= Z - 2R solved for g. If the box has no room this goes below zero and even
// gravity 0 is refused, so leaves_room belongs before it.
double strongest_gravity(const GasParameters& gas) { return 2 * (gas.zmax - 2 * gas.radius); }

bool gravity_in_reach(const GasParameters& gas) { return gas.gravity <= strongest_gravity(gas); }

std::string too_strong_gravity_message(const GasParameters& gas, std::string_view label) {
  return std::string(label) + ": at " + show(gas.gravity) + " a particle at rest falls g/2 = " +
         show(gas.gravity / 2) + " in one step, more than the box's free height Z - 2R = " +
         show(strongest_gravity(gas) / 2) + ": give --gravity at most " +
         show(strongest_gravity(gas));
}

std::string too_fast_for_the_walls_message(const GasParameters& gas) {
  if (gas.collisions || !needs_physics(gas)) return "";
  // Contacts a step at speed u in each component: u times the sum of 1 / W
  // over the axes' free widths W = L - 2R.
  double per_speed = 0;
  // For a 10 x 10 x 100 box with R = 0.39 the sum is 2/9.22 + 1/99.22, about 0.227: at speed 100 a
  // particle makes some 22.7 contacts a step.
  for (double extent : {gas.xmax, gas.ymax, gas.zmax}) per_speed += 1 / (extent - 2 * gas.radius);
  const double fastest = most_wall_contacts_per_step / per_speed;  // the speed a step can follow
  // At equal k T the lighter kind is the faster. A second mass of 0 means the same mass as the
  // first, so it must not enter the minimum.
  const double lightest =
      gas.second_kind > 0 && gas.second_mass > 0 ? std::min(gas.mass, gas.second_mass) : gas.mass;
  // Drawn components are at most --speed; Maxwell-Boltzmann's reach some
  // thermal_tail times sqrt(k T / m) among the millions of a long run.
  constexpr double thermal_tail = 6;
  std::string option = "--speed", what = "at " + show(gas.speed) + " a particle";
  // With a temperature start --speed plays no part in the draw, so the search for the fastest
  // source begins at 0.
  double speed = gas.temperature > 0 ? 0 : gas.speed, bound = fastest;
  // Keeps the fastest source seen so far, together with its option, limit and wording, so that the
  // message names one culprit. On a tie the earlier source stays.
  const auto thermal = [&](const std::string& name, double kT) {
    const double u = thermal_tail * std::sqrt(kT / lightest);
    if (!(u > speed)) return;
    option = name, speed = u;
    // Inverts u = 6 sqrt(k T / m) at the fastest allowed speed: with m = 0.01 and fastest = 600, k
    // T may be at most 0.01 x 100 x 100 = 100.
    bound = lightest * (fastest / thermal_tail) * (fastest / thermal_tail);
    what = "at k T " + show(kT) + " a particle of mass " + show(lightest) + " (" +
           show(thermal_tail) + " sqrt(k T / m) = " + show(u) + " in each component)";
  };
  thermal("--temperature", gas.temperature);
  // A k T of 0 gives speed 0 and never replaces the current source, so specular walls drop out by
  // themselves.
  for (double kT : wall_temperatures(gas)) thermal("--wall-temperature", kT);
  if (speed <= fastest) return "";
  // The limit is a speed for --speed and an energy for the two temperature options, hence the
  // switch of name before it. Only the worst source is reported: once it is lowered, another may
  // still be refused.
  return option + ": " + what + " meets the walls some " + show(speed * per_speed) +
         " times a step, and with heat baths, gravity, the piston, two kinds, a hole or a mass "
         "of its own each contact is followed on its own (at most " + show(most_wall_contacts_per_step) +
         " a step): give " + (option == "--speed" ? "--speed" : "k T") + " at most " +
         show(bound);
}

}  // namespace idealgas
