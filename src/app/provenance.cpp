/*
 * Labels output with the program version, the pair kernel and the run's parameters, so that a
 * table or trajectory tells how it was made. The same provenance is written either as a CSV
 * comment line or as key=value fields for an extended XYZ comment.
 */
#include "app/provenance.h"

#include <string_view>

#include "app/csv_output.h"
#include "app/json_output.h"
#include "app/version.h"
#include "core/pair_force.h"

namespace idealgas {

namespace {

constexpr std::string_view program_name = "idealgas ";

// Drops the leading program name, because the writers below put it in themselves.
std::string program_version() {
  const std::string_view text = version_text();
  return std::string(text.starts_with(program_name) ? text.substr(program_name.size()) : text);
}

// A value in an extended XYZ comment: quoted where it holds a space.
std::string xyz_value(const std::string& text) {
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

}  // namespace

// Every gas of the process runs the process's kernel: the program has no other;
// a gas without charge runs none.
Provenance this_program(const GasParameters& gas) {
  return {program_version(),
          gas.charge == 0 ? "none" : std::string(pair_kernel_name(fastest_kernel()))};
}

// Version and kernel are compared separately, so runs of one version on two kernels keep the
// version and get "several" for the kernel only.
Provenance common_provenance(const std::vector<Provenance>& each) {
  if (each.empty()) return {"unknown", "unknown"};
  Provenance common = each.front();
  for (const Provenance& p : each) {
    if (p.version != common.version) common.version = "several";
    if (p.kernel != common.kernel) common.kernel = "several";
  }
  return common;
}

std::string csv_provenance_comment(const Provenance& made_by,
                                   const nlohmann::ordered_json& parameters,
                                   const std::string& before_parameters) {
  return "# " + std::string(program_name) + made_by.version + ", kernel " + made_by.kernel +
         (before_parameters.empty() ? "" : ", " + before_parameters) + ", parameters " +
         parameters.dump() + "\n";
}

std::string xyz_provenance_fields(const Provenance& made_by, const RunSetup& setup) {
  std::string fields = "program=idealgas version=" + xyz_value(made_by.version) +
                       " kernel=" + xyz_value(made_by.kernel);
  const nlohmann::ordered_json parameters = parameters_json(setup.gas, setup.run, setup.seed);
  for (const auto& [key, value] : parameters.items()) {
    if (value.is_boolean()) {
      fields += " " + key + "=" + (value.get<bool>() ? "T" : "F");
      continue;
    }
    std::string text;
    // A single value is wrapped as an array of one, so both shapes share the loop: [1, 2, 3]
    // becomes key="1 2 3", quoted for its spaces, and 7 becomes key=7. Whatever is not an integer
    // must convert to double, so a text parameter would throw here.
    for (const auto& number : value.is_array() ? value : nlohmann::ordered_json::array({value})) {
      const std::string shown =
          number.is_number_integer() ? number.dump() : round_trip(number.get<double>());
      text += (text.empty() ? "" : " ") + shown;
    }
    fields += " " + key + "=" + xyz_value(text);
  }
  return fields;
}

}  // namespace idealgas
