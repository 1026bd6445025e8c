// The parameters of an experiment, each described once: its name, the member
// that holds it, its unit, the values it may take, its default, its help text
// and whether a sweep may vary it. The command line, the run records, the JSON
// outputs and the browser's controls are built from this table, so that a new
// parameter is one row here plus its physics.
//
// Defaults are not repeated here: a row reads its default from the member it
// names (GasParameters and RunParameters hold the standard experiment), so the
// two cannot disagree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/ideal_gaz.h"

namespace idealgas {

// Everything that decides a run's numbers: the seed of its initial state, the
// gas and the length of the run.
struct RunSetup {
  std::uint32_t seed = 0;  // the seed's real default is no number: see its row
  GasParameters gas;
  RunParameters run;
};

// One number of a RunSetup, read and written as a double. Every parameter's
// values are exact in a double (counts and seeds are below 2^53).
struct Field {
  double (*get)(const RunSetup&);
  void (*set)(RunSetup&, double);  // the value must be in the parameter's range
  bool whole;                      // an integer member: the value is a whole number
  bool boolean = false;            // a bool member (a choice of two written as false / true)
};

namespace field_detail {

// The member reached from a RunSetup through a path of member pointers.
template <auto... path>
constexpr double get(const RunSetup& setup) {
  return static_cast<double>((setup.*....*path));
}

template <auto... path>
constexpr void set(RunSetup& setup, double value) {
  auto& member = (setup.*....*path);
  member = static_cast<std::remove_reference_t<decltype(member)>>(value);
}

}  // namespace field_detail

// field<&RunSetup::gas, &GasParameters::radius>() reads and writes the radius.
template <auto... path>
constexpr Field field() {
  using Member = std::remove_cvref_t<decltype((std::declval<RunSetup&>().*....*path))>;
  static_assert(std::is_arithmetic_v<Member>, "a parameter is one number");
  return {&field_detail::get<path...>, &field_detail::set<path...>, std::is_integral_v<Member>,
          std::is_same_v<Member, bool>};
}

// The values a parameter accepts: from min to max, either end left out if open.
struct Range {
  double min, max;
  bool min_open = false;
  bool max_open = false;

  constexpr bool contains(double value) const {  // false for NaN
    return (min_open ? value > min : value >= min) && (max_open ? value < max : value <= max);
  }
};

// One of the named values of a choice row: the row's member holds its index.
struct Choice {
  std::string_view name;  // as typed: "exact"
  std::string_view help;  // one phrase
};

struct Parameter {
  std::string_view name;        // in --sweep, in the browser's address and controls: "box-x"
  std::string_view option;      // the command-line option that sets it: "--box"
  int option_value;             // its place among the option's values (--box takes three)
  std::string_view metavar;     // its value in the option's synopsis: --box X Y Z
  std::string_view record_key;  // its key in the JSON parameters object; shared keys hold arrays
  Field field;
  std::string_view unit;      // in the program's units; empty for a count
  std::string_view quantity;  // what a real value is, for messages ("length"); empty if whole
  Range range;
  std::string_view help;  // one sentence; rows of one option share it
  bool sweepable;
  // N k T / V changes with it, so that a sweep of it can fit P1 against
  // N k T / V (the radius moves P1 / P2 alone).
  bool moves_gas_law;
  // Where the default is not a number (the seed: the calendar time), what it is.
  std::string_view default_text = {};
  // A choice row takes one of these names; its member holds the index.
  std::span<const Choice> choices = {};
  // A keyed option (--wall-temperature z-low=KT) sets its rows by key, any
  // number of times, "all" for every row of the option; this row's key.
  std::string_view option_key = {};
  // Written to the JSON and the run records only when some row of its key is
  // not at its default, so that every run without it reads as before.
  bool recorded_when_set = false;

  constexpr bool whole() const { return field.whole; }
  constexpr bool is_choice() const { return !choices.empty(); }
  constexpr bool is_keyed() const { return !option_key.empty(); }
  constexpr bool has_default() const { return default_text.empty(); }
  constexpr double default_value() const { return field.get(RunSetup{}); }
};

inline constexpr std::array temperature_starts{
    Choice{"drawn", "as drawn, less the mean velocity"},
    Choice{"exact", "as drawn, less the mean velocity, then scaled to a kinetic energy of "
                    "exactly (3/2) N k T"},
};

inline constexpr std::array pair_interactions{
    Choice{"none", "particles pass through one another, the Coulomb force their only interaction"},
    Choice{"hard-spheres",
           "hard spheres of diameter 2R colliding elastically, each contact at its exact time "
           "(--collisions, see there)"},
};

inline constexpr std::array piston_strokes{
    Choice{"one-way", "stops there"},
    Choice{"return", "comes back to the box's z extent at the same speed, then stops"},
};

inline constexpr std::array hole_walls{
    Choice{"x-low", "the wall at x = 0"},     Choice{"x-high", "the wall at x = X"},
    Choice{"y-low", "the wall at y = 0"},     Choice{"y-high", "the wall at y = Y"},
    Choice{"z-low", "the floor, at z = 0"}, Choice{"z-high", "the wall at z = Z"},
};

inline constexpr std::string_view wall_temperature_help =
    "Makes wall WALL (x-low, x-high, y-low, y-high, z-low the floor, z-high, or all) a heat "
    "bath at KT: a particle that meets it leaves with a velocity drawn from its flux-weighted "
    "Maxwell-Boltzmann distribution (0: a specular wall); may be repeated, once for each "
    "wall, all first (the walls given after it override it)";

// One wall's row of --wall-temperature WALL=KT (the six differ only in these).
constexpr Parameter wall_temperature_row(int option_value, std::string_view name,
                                         std::string_view key, Field member) {
  return Parameter{.name = name,
                   .option = "--wall-temperature",
                   .option_value = option_value,
                   .metavar = "WALL=KT",
                   .record_key = "wall_temperature",
                   .field = member,
                   .unit = "energy",
                   .quantity = "temperature k T",
                   .range = {.min = 0, .max = 1e100, .max_open = true},
                   .help = wall_temperature_help,
                   .sweepable = true,
                   .moves_gas_law = false,
                   .option_key = key,
                   .recorded_when_set = true};
}

// Lengths, masses and times are in the program's own units (box 10 x 10 x 100,
// particle mass 0.01, time step 1), velocities in length per time step. The
// rows are in the order of the JSON parameters object, the seed last but for
// the pair interaction.
inline constexpr std::array parameters{
    Parameter{.name = "particles",
              .option = "--particles",
              .option_value = 0,
              .metavar = "N",
              .record_key = "particles",
              .field = field<&RunSetup::gas, &GasParameters::particles>(),
              .unit = "",
              .quantity = "",
              .range = {1, 1000000},
              .help = "Number of particles (above 100000 only with --charge 0: the pair force "
                      "visits every pair)",
              .sweepable = true,
              .moves_gas_law = true},
    Parameter{.name = "blocks",
              .option = "--blocks",
              .option_value = 0,
              .metavar = "B",
              .record_key = "blocks",
              .field = field<&RunSetup::run, &RunParameters::blocks>(),
              .unit = "",
              .quantity = "",
              .range = {1, 1000000},
              .help = "Blocks the run is averaged over, one report line each",
              .sweepable = false,
              .moves_gas_law = false},
    Parameter{.name = "steps",
              .option = "--steps",
              .option_value = 0,
              .metavar = "S",
              .record_key = "steps_per_block",
              .field = field<&RunSetup::run, &RunParameters::steps_per_block>(),
              .unit = "",
              .quantity = "",
              .range = {1, 1000000000},
              .help = "Steps per block, each one time unit",
              .sweepable = false,
              .moves_gas_law = false},
    Parameter{.name = "box-x",
              .option = "--box",
              .option_value = 0,
              .metavar = "X",
              .record_key = "box",
              .field = field<&RunSetup::gas, &GasParameters::xmax>(),
              .unit = "length",
              .quantity = "length",
              .range = {1e-6, 1e12},
              .help = "Box extents along x, y, z",
              .sweepable = true,
              .moves_gas_law = true},
    Parameter{.name = "box-y",
              .option = "--box",
              .option_value = 1,
              .metavar = "Y",
              .record_key = "box",
              .field = field<&RunSetup::gas, &GasParameters::ymax>(),
              .unit = "length",
              .quantity = "length",
              .range = {1e-6, 1e12},
              .help = "Box extents along x, y, z",
              .sweepable = true,
              .moves_gas_law = true},
    Parameter{.name = "box-z",
              .option = "--box",
              .option_value = 2,
              .metavar = "Z",
              .record_key = "box",
              .field = field<&RunSetup::gas, &GasParameters::zmax>(),
              .unit = "length",
              .quantity = "length",
              .range = {1e-6, 1e12},
              .help = "Box extents along x, y, z",
              .sweepable = true,
              .moves_gas_law = true},
    Parameter{.name = "radius",
              .option = "--radius",
              .option_value = 0,
              .metavar = "R",
              .record_key = "radius",
              .field = field<&RunSetup::gas, &GasParameters::radius>(),
              .unit = "length",
              .quantity = "length",
              .range = {0, 1e12},
              .help = "Particle radius, the wall contact distance: the walls act on the centres "
                      "at R from the box, so each axis has the free width L - 2R (particles pass "
                      "through one another unless --collisions); below half the smallest extent",
              .sweepable = true,
              .moves_gas_law = false},
    // Far below the speed at which the kinetic energy, m v^2 / k as a
    // temperature, or the tallies could overflow a double.
    Parameter{.name = "speed",
              .option = "--speed",
              .option_value = 0,
              .metavar = "V",
              .record_key = "speed",
              .field = field<&RunSetup::gas, &GasParameters::speed>(),
              .unit = "length/time",
              .quantity = "speed",
              .range = {.min = 0, .max = 1e100, .min_open = true},
              .help = "Initial velocity components uniform over [0, V]",
              .sweepable = true,
              .moves_gas_law = true},
    // Up to a coulomb: at 1 C two particles a box apart feel some 1e7 force
    // units, and a larger charge only ends the run sooner.
    Parameter{.name = "charge",
              .option = "--charge",
              .option_value = 0,
              .metavar = "Q",
              .record_key = "charge",
              .field = field<&RunSetup::gas, &GasParameters::charge>(),
              .unit = "C",
              .quantity = "charge",
              .range = {0, 1},
              .help = "Charge of each particle (0 takes the Coulomb pair force, and its sweep "
                      "over every pair, out of the run)",
              .sweepable = false,
              .moves_gas_law = false,
              .recorded_when_set = true},
    Parameter{.name = "mass",
              .option = "--mass",
              .option_value = 0,
              .metavar = "M",
              .record_key = "mass",
              .field = field<&RunSetup::gas, &GasParameters::mass>(),
              .unit = "mass",
              .quantity = "mass",
              .range = {.min = 0, .max = 1e100, .min_open = true},
              .help = "Mass of each particle",
              .sweepable = true,
              .moves_gas_law = true,
              .recorded_when_set = true},
    Parameter{.name = "temperature",
              .option = "--temperature",
              .option_value = 0,
              .metavar = "KT",
              .record_key = "temperature",
              .field = field<&RunSetup::gas, &GasParameters::temperature>(),
              .unit = "energy",
              .quantity = "temperature k T",
              .range = {.min = 0, .max = 1e100, .max_open = true},
              .help = "k T of a Maxwell-Boltzmann start, each component normal with variance "
                      "k T / m, the mean velocity subtracted (0: components uniform over "
                      "[0, V] as --speed says)",
              .sweepable = true,
              .moves_gas_law = true,
              .recorded_when_set = true},
    Parameter{.name = "temperature-start",
              .option = "--temperature-start",
              .option_value = 0,
              .metavar = "HOW",
              .record_key = "temperature_start",
              .field = field<&RunSetup::gas, &GasParameters::temperature_start>(),
              .unit = "",
              .quantity = "",
              .range = {0, static_cast<double>(temperature_starts.size() - 1)},
              .help = "How a --temperature start meets its k T",
              .sweepable = false,
              .moves_gas_law = false,
              .choices = temperature_starts,
              .recorded_when_set = true},
    wall_temperature_row(0, "wall-temperature-x-low", "x-low",
                         field<&RunSetup::gas, &GasParameters::wall_kT, &WallTemperatures::x_low>()),
    wall_temperature_row(1, "wall-temperature-x-high", "x-high",
                         field<&RunSetup::gas, &GasParameters::wall_kT, &WallTemperatures::x_high>()),
    wall_temperature_row(2, "wall-temperature-y-low", "y-low",
                         field<&RunSetup::gas, &GasParameters::wall_kT, &WallTemperatures::y_low>()),
    wall_temperature_row(3, "wall-temperature-y-high", "y-high",
                         field<&RunSetup::gas, &GasParameters::wall_kT, &WallTemperatures::y_high>()),
    wall_temperature_row(4, "wall-temperature-z-low", "z-low",
                         field<&RunSetup::gas, &GasParameters::wall_kT, &WallTemperatures::z_low>()),
    wall_temperature_row(5, "wall-temperature-z-high", "z-high",
                         field<&RunSetup::gas, &GasParameters::wall_kT, &WallTemperatures::z_high>()),
    Parameter{.name = "gravity",
              .option = "--gravity",
              .option_value = 0,
              .metavar = "G",
              .record_key = "gravity",
              .field = field<&RunSetup::gas, &GasParameters::gravity>(),
              .unit = "length/time^2",
              .quantity = "acceleration",
              .range = {.min = 0, .max = 1e100, .max_open = true},
              .help = "Gravity: an acceleration G along -z on every particle (z-low is the floor); "
                      "one step's fall from rest, G/2, must stay within the box's free height Z - 2R",
              .sweepable = true,
              .moves_gas_law = false,
              .recorded_when_set = true},
    Parameter{.name = "piston-speed",
              .option = "--piston-speed",
              .option_value = 0,
              .metavar = "U",
              .record_key = "piston_speed",
              .field = field<&RunSetup::gas, &GasParameters::piston_speed>(),
              .unit = "length/time",
              .quantity = "speed",
              .range = {.min = 0, .max = 1e6},
              .help = "Piston: the z-high wall moves at speed U from the box's z extent to "
                      "--piston-end, in whole steps (0: no piston)",
              .sweepable = true,
              .moves_gas_law = true,
              .recorded_when_set = true},
    Parameter{.name = "piston-end",
              .option = "--piston-end",
              .option_value = 0,
              .metavar = "LZ",
              .record_key = "piston_end",
              .field = field<&RunSetup::gas, &GasParameters::piston_end>(),
              .unit = "length",
              .quantity = "length",
              .range = {.min = 0, .max = 1e12},
              .help = "The z extent the piston moves the box to (with --piston-speed), above 2R",
              .sweepable = true,
              .moves_gas_law = true,
              .recorded_when_set = true},
    Parameter{.name = "piston-stroke",
              .option = "--piston-stroke",
              .option_value = 0,
              .metavar = "HOW",
              .record_key = "piston_stroke",
              .field = field<&RunSetup::gas, &GasParameters::piston_stroke>(),
              .unit = "",
              .quantity = "",
              .range = {0, static_cast<double>(piston_strokes.size() - 1)},
              .help = "What the piston does at --piston-end",
              .sweepable = false,
              .moves_gas_law = false,
              .choices = piston_strokes,
              .recorded_when_set = true},
    Parameter{.name = "second-kind",
              .option = "--second-kind",
              .option_value = 0,
              .metavar = "N2",
              .record_key = "second_kind",
              .field = field<&RunSetup::gas, &GasParameters::second_kind>(),
              .unit = "",
              .quantity = "",
              .range = {0, 100000},
              .help = "Particles of a second kind, the last N2 of --particles, of mass "
                      "--second-mass (0: one kind)",
              .sweepable = true,
              .moves_gas_law = false,
              .recorded_when_set = true},
    Parameter{.name = "second-mass",
              .option = "--second-mass",
              .option_value = 0,
              .metavar = "M2",
              .record_key = "second_mass",
              .field = field<&RunSetup::gas, &GasParameters::second_mass>(),
              .unit = "mass",
              .quantity = "mass",
              .range = {.min = 0, .max = 1e100},
              .help = "Mass of each particle of the second kind (0: the same as --mass)",
              .sweepable = true,
              .moves_gas_law = true,
              .recorded_when_set = true},
    Parameter{.name = "hole-area",
              .option = "--hole-area",
              .option_value = 0,
              .metavar = "A",
              .record_key = "hole_area",
              .field = field<&RunSetup::gas, &GasParameters::hole_area>(),
              .unit = "length^2",
              .quantity = "area",
              .range = {.min = 0, .max = 1e24},
              .help = "Effusion: a square hole of area A at the centre of --hole-wall; a particle "
                      "whose centre crosses it leaves the box (0: no hole)",
              .sweepable = true,
              .moves_gas_law = false,
              .recorded_when_set = true},
    Parameter{.name = "hole-wall",
              .option = "--hole-wall",
              .option_value = 0,
              .metavar = "WALL",
              .record_key = "hole_wall",
              .field = field<&RunSetup::gas, &GasParameters::hole_wall>(),
              .unit = "",
              .quantity = "",
              .range = {0, static_cast<double>(hole_walls.size() - 1)},
              .help = "The wall with the --hole-area hole",
              .sweepable = false,
              .moves_gas_law = false,
              .choices = hole_walls,
              .recorded_when_set = true},
    Parameter{.name = "seed",
              .option = "--seed",
              .option_value = 0,
              .metavar = "SEED",
              .record_key = "seed",
              .field = field<&RunSetup::seed>(),
              .unit = "",
              .quantity = "",
              .range = {0, 4294967295.0},
              .help = "Seed of the mt19937 generator behind the initial state",
              .sweepable = false,
              .moves_gas_law = false,
              .default_text = "the calendar time in seconds"},
    // After the seed: the records have always written this key last.
    Parameter{.name = "pair-interaction",
              .option = "--pair-interaction",
              .option_value = 0,
              .metavar = "KIND",
              .record_key = "collisions",
              .field = field<&RunSetup::gas, &GasParameters::collisions>(),
              .unit = "",
              .quantity = "",
              .range = {0, static_cast<double>(pair_interactions.size() - 1)},
              .help = "How the particles meet one another",
              .sweepable = false,
              .moves_gas_law = false,
              .choices = pair_interactions,
              .recorded_when_set = true},
};

// The seed sequence of every set of runs, on every front-end: run `run` of
// point `point`, with `runs_per_point` runs a point, has seed
// first + point x K + run (modulo 2^32), so no two runs of a sweep share a seed
// and its points are independent. An ensemble is point 0 of one; a sweep,
// whole or a point at a time, takes its seeds here too.
std::uint32_t sweep_seed(std::uint32_t first_seed, long point, long runs_per_point, long run);

// The row named `name`; in a constant expression an unknown name does not compile.
constexpr const Parameter& parameter(std::string_view name) {
  for (const Parameter& p : parameters)
    if (p.name == name) return p;
  throw "no parameter of that name";
}

const Parameter* find_parameter(std::string_view name);  // nullptr if there is none

// How many values `option` takes on the command line (3 for --box).
int option_value_count(std::string_view option);

// A value as typed, read strictly: a whole number is decimal digits with an
// optional minus sign; a real number is a finite decimal (no spaces, no
// leading '+', no hexadecimal, nan or inf). Whether it is in range is not
// checked here.
std::optional<double> parse_value(const Parameter& p, std::string_view text);

namespace parameter_detail {
// How a real number is read where the standard library has no floating-point
// from_chars (libc++ 13, Debian's emscripten): the same values, the same
// refusals. Declared here for its test.
std::optional<double> read_decimal_without_from_chars(std::string_view text);
}  // namespace parameter_detail

// The value typed for `p`, or the one-line message that refuses it, naming
// `label` (the option, unless given) and quoting the text:
//   --particles: '0' is not a whole number from 1 to 100000
//   --speed: '0' is not a speed above 0 up to 1e+100
struct CheckedValue {
  std::optional<double> value;
  std::string error;  // empty when there is a value
};
CheckedValue check_value(const Parameter& p, std::string_view text, std::string_view label = {});
std::string rejection(const Parameter& p, std::string_view text, std::string_view label = {});

// The accepted values in words, as the messages and --help give them:
// "from 1 to 100000", "from 1e-06 to 1e+12", "above 0 up to 1e+100".
std::string range_text(const Parameter& p);

// The default as --help shows it: "100", "0.39", the choice's name, or the
// default's words.
std::string default_text(const Parameter& p);

// A value as the JSON and the page give it: a choice row's name, else the
// number in the report's format ("0.39").
std::string choice_name(const Parameter& p, double value);

// Whether the JSON and the run records carry the rows of `p`'s key for this
// setup: always, or (recorded_when_set) when one of them is not at its default.
bool is_recorded(const Parameter& p, const RunSetup& setup);

// The row of a keyed option with key `key`, or nullptr.
const Parameter* keyed_row(std::string_view option, std::string_view key);

// The rules across parameters. The walls' contact planes, R from each wall,
// must leave room between them on every axis.
bool leaves_room(const GasParameters& gas);
// The piston's end too, when it moves: END above 2R (and finite).
bool piston_leaves_room(const GasParameters& gas);
// The hole's square, sqrt(A) a side, within its wall's free patch (the
// contact plane less R at each edge).
bool hole_fits(const GasParameters& gas);
double hole_wall_free_side(const GasParameters& gas);  // the patch's shorter side
// The pair force visits all N (N - 1) / 2 pairs a step: beyond this many
// particles only a run without it (--charge 0) is taken.
inline constexpr int most_charged_particles = 100000;
bool pair_force_in_reach(const GasParameters& gas);
//   --particles: 200000 charged particles are too many for the pair force,
//   which visits every pair: at most 100000, or --charge 0
std::string too_many_charged_message(const GasParameters& gas, std::string_view label);
//   --radius: '5' leaves no room in the box: the radius must be below half the
//   smallest extent, 5
std::string no_room_message(const GasParameters& gas, std::string_view label,
                            std::string_view radius_text);
// The field must not pull a particle at rest through more than the box's
// free height, Z - 2R, in one step (g tau^2 / 2): beyond that every step is
// several bounces, the gas is a layer thinner than the spheres' scale at the
// standard temperature, and the walls' contacts per step grow as g until the
// run breaks down (a million in one step, near g = 1e8 in the standard box).
double strongest_gravity(const GasParameters& gas);
bool gravity_in_reach(const GasParameters& gas);
//   --gravity: at 1000 a particle at rest falls g/2 = 500 in one step, more
//   than the box's free height Z - 2R = 99.22: give --gravity at most 198.44
std::string too_strong_gravity_message(const GasParameters& gas, std::string_view label);
// A gas that takes the physics step (heat baths, gravity, the piston, two
// kinds, a hole, a mass of its own; not hard spheres, whose flight has its
// own bound) follows each wall contact one by one, at most
// most_wall_contacts_per_step a particle and step: its fastest speeds (--speed
// without --temperature, else 6 sqrt(k T / m) for the start's and each wall's
// k T and the lighter kind) must not meet the walls more often. "" where they
// do not, else the refusal:
//   --wall-temperature: at k T 1e+12 a particle of mass 0.01 (6 sqrt(k T / m)
//   = 6e+07 in each component) meets the walls some 1.3e+07 times a step, ...
std::string too_fast_for_the_walls_message(const GasParameters& gas);

}  // namespace idealgas
