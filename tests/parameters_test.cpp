// The parameter table: each row bound to the member it names, its default the
// standard experiment's, its messages those of the command line, and its JSON
// form what a front-end needs to build a control.
#include "core/parameters.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/json_output.h"
#include "program_runner.h"

namespace idealgas {
namespace {

// Each parameter's member, reached by hand rather than through the table.
const std::map<std::string, std::function<double(const RunSetup&)>>& members_by_hand() {
  static const std::map<std::string, std::function<double(const RunSetup&)>> members{
      {"seed", [](const RunSetup& s) { return s.seed; }},
      {"particles", [](const RunSetup& s) { return s.gas.particles; }},
      {"blocks", [](const RunSetup& s) { return s.run.blocks; }},
      {"steps", [](const RunSetup& s) { return s.run.steps_per_block; }},
      {"box-x", [](const RunSetup& s) { return s.gas.xmax; }},
      {"box-y", [](const RunSetup& s) { return s.gas.ymax; }},
      {"box-z", [](const RunSetup& s) { return s.gas.zmax; }},
      {"radius", [](const RunSetup& s) { return s.gas.radius; }},
      {"speed", [](const RunSetup& s) { return s.gas.speed; }},
      {"charge", [](const RunSetup& s) { return s.gas.charge; }},
      {"mass", [](const RunSetup& s) { return s.gas.mass; }},
      {"temperature", [](const RunSetup& s) { return s.gas.temperature; }},
      {"temperature-start", [](const RunSetup& s) { return s.gas.temperature_start; }},
      {"wall-temperature-x-low", [](const RunSetup& s) { return s.gas.wall_kT.x_low; }},
      {"wall-temperature-x-high", [](const RunSetup& s) { return s.gas.wall_kT.x_high; }},
      {"wall-temperature-y-low", [](const RunSetup& s) { return s.gas.wall_kT.y_low; }},
      {"wall-temperature-y-high", [](const RunSetup& s) { return s.gas.wall_kT.y_high; }},
      {"wall-temperature-z-low", [](const RunSetup& s) { return s.gas.wall_kT.z_low; }},
      {"wall-temperature-z-high", [](const RunSetup& s) { return s.gas.wall_kT.z_high; }},
      {"gravity", [](const RunSetup& s) { return s.gas.gravity; }},
      {"piston-speed", [](const RunSetup& s) { return s.gas.piston_speed; }},
      {"piston-end", [](const RunSetup& s) { return s.gas.piston_end; }},
      {"piston-stroke", [](const RunSetup& s) { return s.gas.piston_stroke; }},
      {"second-kind", [](const RunSetup& s) { return s.gas.second_kind; }},
      {"second-mass", [](const RunSetup& s) { return s.gas.second_mass; }},
      {"hole-area", [](const RunSetup& s) { return s.gas.hole_area; }},
      {"hole-wall", [](const RunSetup& s) { return s.gas.hole_wall; }},
      {"pair-interaction", [](const RunSetup& s) { return s.gas.collisions; }},
  };
  return members;
}

TEST(ParameterTable, EveryRowWritesItsOwnMemberAndNoOther) {
  ASSERT_EQ(parameters.size(), members_by_hand().size());
  for (const Parameter& p : parameters) {
    SCOPED_TRACE(std::string(p.name));
    ASSERT_EQ(members_by_hand().count(std::string(p.name)), 1u) << "a row the test does not know";
    for (double value : {p.range.min, p.range.max, std::floor((p.range.min + p.range.max) / 3)}) {
      RunSetup setup;
      p.field.set(setup, value);
      EXPECT_EQ(p.field.get(setup), value);
      for (const auto& [name, member] : members_by_hand())
        EXPECT_EQ(member(setup), name == p.name ? value : member(RunSetup{})) << name;
    }
  }
}

// The standard experiment, as the report's golden file was made: written out
// here, not read from the structs, so that a changed default shows.
TEST(ParameterTable, DefaultsAreTheStandardExperiment) {
  const std::map<std::string, double> standard{
      {"particles", 100}, {"blocks", 10}, {"steps", 1000},  {"box-x", 10},
      {"box-y", 10},      {"box-z", 100}, {"radius", 0.39}, {"speed", 10},
      {"charge", 1.6e-19},
      {"mass", 0.01},     {"temperature", 0}, {"temperature-start", 0}, {"gravity", 0},
      {"wall-temperature-x-low", 0}, {"wall-temperature-x-high", 0},
      {"wall-temperature-y-low", 0}, {"wall-temperature-y-high", 0},
      {"wall-temperature-z-low", 0}, {"wall-temperature-z-high", 0},
      {"piston-speed", 0}, {"piston-end", 0}, {"piston-stroke", 0},
      {"second-kind", 0},  {"second-mass", 0}, {"hole-area", 0}, {"hole-wall", 5},
      {"pair-interaction", 0},
  };
  for (const Parameter& p : parameters) {
    SCOPED_TRACE(std::string(p.name));
    if (!p.has_default()) {
      EXPECT_EQ(p.name, "seed") << "only the seed has no numeric default";
      continue;
    }
    ASSERT_EQ(standard.count(std::string(p.name)), 1u);
    EXPECT_EQ(p.default_value(), standard.at(std::string(p.name)));
    EXPECT_TRUE(p.range.contains(p.default_value()));
  }
  EXPECT_TRUE(leaves_room(RunSetup{}.gas));
  const std::map<std::string, std::string> shown{
      {"particles", "100"}, {"blocks", "10"}, {"steps", "1000"},
      {"box-x", "10"},      {"box-y", "10"},  {"box-z", "100"},
      {"radius", "0.39"},   {"speed", "10"},  {"seed", "the calendar time in seconds"},
      {"charge", "1.6e-19"},
      {"mass", "0.01"},     {"temperature", "0"}, {"temperature-start", "drawn"},
      {"gravity", "0"},     {"wall-temperature-x-low", "0"}, {"wall-temperature-x-high", "0"},
      {"wall-temperature-y-low", "0"}, {"wall-temperature-y-high", "0"},
      {"wall-temperature-z-low", "0"}, {"wall-temperature-z-high", "0"},
      {"piston-speed", "0"}, {"piston-end", "0"}, {"piston-stroke", "one-way"},
      {"second-kind", "0"},  {"second-mass", "0"}, {"hole-area", "0"}, {"hole-wall", "z-high"},
      {"pair-interaction", "none"},
  };
  for (const Parameter& p : parameters) EXPECT_EQ(default_text(p), shown.at(std::string(p.name)));
  static_assert(parameter("radius").default_value() == GasParameters{}.radius);
}

TEST(ParameterTable, RowsOfOneOptionFormOneGroup) {
  std::set<std::string_view> names;
  for (const Parameter& p : parameters) {
    SCOPED_TRACE(std::string(p.name));
    EXPECT_TRUE(names.insert(p.name).second) << "name used twice";
    EXPECT_EQ(find_parameter(p.name), &p);
    EXPECT_EQ(p.option.rfind("--", 0), 0u);
    EXPECT_EQ(p.whole(), p.quantity.empty()) << "a real value names its quantity";
    EXPECT_TRUE(!p.is_choice() || p.whole()) << "a choice's member holds its index";
    EXPECT_LT(p.range.min, p.range.max);
    EXPECT_FALSE(p.help.empty());
    EXPECT_FALSE(p.metavar.empty());
    const int count = option_value_count(p.option);
    EXPECT_TRUE(p.option_value >= 0 && p.option_value < count);
    for (const Parameter& q : parameters) {
      if (q.option != p.option) continue;
      EXPECT_EQ(q.record_key, p.record_key);
      EXPECT_EQ(q.unit, p.unit);
      EXPECT_EQ(q.help, p.help);
      EXPECT_TRUE(&q == &p || q.option_value != p.option_value);
    }
  }
  EXPECT_EQ(option_value_count("--box"), 3);
  EXPECT_EQ(option_value_count("--wall-temperature"), 6);
  EXPECT_EQ(find_parameter("charge-of-the-light-brigade"), nullptr);
}

TEST(ParameterTable, ValuesAreCheckedWithTheCommandLinesMessages) {
  const struct {
    const char* name;
    const char* text;
    double value;  // NaN: refused with `message`
    const char* message;
  } cases[] = {
      {"seed", "4294967295", 4294967295.0, ""},
      {"seed", "0", 0, ""},
      {"seed", "-1", NAN, "--seed: '-1' is not a whole number from 0 to 4294967295"},
      {"seed", "4294967296", NAN,
       "--seed: '4294967296' is not a whole number from 0 to 4294967295"},
      {"seed", " 5", NAN, "--seed: ' 5' is not a whole number from 0 to 4294967295"},
      {"seed", "+5", NAN, "--seed: '+5' is not a whole number from 0 to 4294967295"},
      {"particles", "1", 1, ""},
      {"particles", "0", NAN, "--particles: '0' is not a whole number from 1 to 1000000"},
      {"particles", "2.5", NAN, "--particles: '2.5' is not a whole number from 1 to 1000000"},
      {"particles", "1e2", NAN, "--particles: '1e2' is not a whole number from 1 to 1000000"},
      {"particles", "99999999999999999999", NAN,
       "--particles: '99999999999999999999' is not a whole number from 1 to 1000000"},
      {"steps", "1000000000", 1e9, ""},
      {"box-y", "1e-6", 1e-6, ""},
      {"box-y", "0", NAN, "--box: '0' is not a length from 1e-06 to 1e+12"},
      {"box-z", "1e400", NAN, "--box: '1e400' is not a length from 1e-06 to 1e+12"},
      {"box-x", "nan", NAN, "--box: 'nan' is not a length from 1e-06 to 1e+12"},
      {"radius", "0", 0, ""},
      {"radius", "-0.1", NAN, "--radius: '-0.1' is not a length from 0 to 1e+12"},
      {"speed", "1e100", 1e100, ""},
      {"speed", "0", NAN, "--speed: '0' is not a speed above 0 up to 1e+100"},
      {"speed", "inf", NAN, "--speed: 'inf' is not a speed above 0 up to 1e+100"},
      {"speed", "0x10", NAN, "--speed: '0x10' is not a speed above 0 up to 1e+100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " '" + c.text + "'");
    const CheckedValue checked = check_value(parameter(c.name), c.text);
    if (std::isnan(c.value)) {
      EXPECT_FALSE(checked.value);
      EXPECT_EQ(checked.error, c.message);
    } else {
      EXPECT_EQ(checked.value, c.value);
      EXPECT_EQ(checked.error, "");
    }
  }
  EXPECT_EQ(range_text(parameter("seed")), "from 0 to 4294967295");
  EXPECT_EQ(range_text(parameter("radius")), "from 0 to 1e+12");
  EXPECT_EQ(range_text(parameter("speed")), "above 0 up to 1e+100");
  EXPECT_EQ(rejection(parameter("speed"), "0", "--sweep: 'speed=0:1:2' at speed=0"),
            "--sweep: 'speed=0:1:2' at speed=0: '0' is not a speed above 0 up to 1e+100");
}

TEST(ParameterTable, TheRadiusMustLeaveRoomOnEveryAxis) {
  const struct {
    GasParameters gas;
    bool room;
  } cases[] = {
      {{}, true},
      {{.radius = 4.999}, true},
      {{.radius = 5}, false},
      {{.xmax = 0.78}, false},  // 2 x 0.39 exactly
      {{.ymax = 0.79}, true},
      {{.zmax = 0.5}, false},
      {{.ymax = NAN}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "R " << c.gas.radius << " in " << c.gas.xmax << " x "
                                    << c.gas.ymax << " x " << c.gas.zmax);
    EXPECT_EQ(leaves_room(c.gas), c.room);
  }
  EXPECT_EQ(no_room_message({.radius = 5}, "--radius", "5"),
            "--radius: '5' leaves no room in the box: the radius must be below half the smallest "
            "extent, 5");
}

// The reading used where there is no floating from_chars, against the one
// used here: the same value or the same refusal for every text.
TEST(ParameterTable, RealsReadTheSameWithoutFromChars) {
  const char* texts[] = {"0",
                         "-0",
                         "1",
                         "10",
                         "0.39",
                         ".5",
                         "5.",
                         "1e3",
                         "1E3",
                         "1e+3",
                         "1e-3",
                         "-2.5e-7",
                         "1e-6",
                         "1e12",
                         "1e100",
                         "1e308",
                         "1e309",
                         "1e-310",
                         "1e-400",
                         "4.9e-324",
                         "2.4e-324",
                         "0.1",
                         "3.14159265358979323846",
                         "123456789012345678901",
                         "",
                         "-",
                         ".",
                         "e5",
                         "1e",
                         "1e+",
                         "+1",
                         " 1",
                         "1 ",
                         "0x10",
                         "inf",
                         "-inf",
                         "nan",
                         "1..2",
                         "1e5.5",
                         "--1",
                         "1,5",
                         "9007199254740993"};
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("'") + text + "'");
    const std::string_view view(text);
    double expected = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), expected);
    const bool valid =
        error == std::errc{} && end == view.data() + view.size() && std::isfinite(expected);
    const std::optional<double> actual = parameter_detail::read_decimal_without_from_chars(text);
    ASSERT_EQ(actual.has_value(), valid);
    if (valid) {
      EXPECT_EQ(*actual, expected);
    }
  }
}

TEST(ParameterTable, JsonHoldsEveryRowWithWhatAControlNeeds) {
  const nlohmann::json table = nlohmann::json::parse(parameter_table_json().dump());
  EXPECT_EQ(table["program"], "idealgas");
  ASSERT_TRUE(table["parameters"].is_array());
  ASSERT_EQ(table["parameters"].size(), parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const Parameter& p = parameters[i];
    const nlohmann::json& row = table["parameters"][i];
    SCOPED_TRACE(std::string(p.name));
    EXPECT_EQ(row["name"], p.name);
    EXPECT_EQ(row["option"], p.option);
    EXPECT_EQ(row["option_value"], p.option_value);
    EXPECT_EQ(row["option_values"], option_value_count(p.option));
    EXPECT_EQ(row["metavar"], p.metavar);
    EXPECT_EQ(row["record_key"], p.record_key);
    EXPECT_EQ(row["unit"], p.unit);
    EXPECT_EQ(row["help"], p.help);
    EXPECT_EQ(row["sweepable"], p.sweepable);
    EXPECT_EQ(row["moves_gas_law"], p.moves_gas_law);
    EXPECT_EQ(row["min_open"], p.range.min_open);
    EXPECT_EQ(row["max_open"], p.range.max_open);
    EXPECT_EQ(row["type"], p.is_choice() ? "choice" : p.whole() ? "integer" : "number");
    for (const char* bound : {"min", "max"})
      EXPECT_EQ(p.whole() ? row[bound].is_number_integer() : row[bound].is_number_float(), true)
          << bound;
    EXPECT_EQ(row["min"].get<double>(), p.range.min);
    EXPECT_EQ(row["max"].get<double>(), p.range.max);
    if (p.is_choice()) {
      EXPECT_EQ(row["default"], choice_name(p, p.default_value()));
      EXPECT_EQ(row["choices"].size(), p.choices.size());
    } else if (p.has_default()) {
      EXPECT_EQ(row["default"].get<double>(), p.default_value());
      EXPECT_FALSE(row.contains("default_text"));
    } else {
      EXPECT_TRUE(row["default"].is_null());
      EXPECT_EQ(row["default_text"], p.default_text);
    }
  }
  ASSERT_EQ(table["constraints"].size(), 1u);
  EXPECT_EQ(table["constraints"][0]["names"][0], "radius");
}

TEST(ParameterTable, TheProgramWritesItAsJson) {
  using namespace testing_support;
  const Outcome run = run_idealgas({"--parameters-json"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(nlohmann::json::parse(run.out), nlohmann::json::parse(parameter_table_json().dump()));

  const Outcome full = run_idealgas({"--parameters-json"}, "/dev/full");
  EXPECT_EQ(full.exit_status, 1);
  EXPECT_EQ(full.err, "idealgas: cannot write the parameter table: No space left on device\n");
}

}  // namespace
}  // namespace idealgas
