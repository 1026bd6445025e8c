// What made an output: the program's version, the pair kernel that ran and the
// parameters of the run, recorded in every JSON, JSON line, CSV and trajectory.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/parameters.h"

namespace idealgas {

struct Provenance {
  std::string version;  // "0.1.0 (git 5cb05cf)": version_text() without the program's name
  std::string kernel;   // the pair sweep's loop: "avx2_split", "reference", ...; "none" at charge 0
};

// This program, running a gas with these parameters.
Provenance this_program(const GasParameters& gas);

// Several runs' provenance as one: theirs where they agree, else "several".
Provenance common_provenance(const std::vector<Provenance>& each);

// A CSV's first line, a comment that readers of CSV skip (gnuplot, numpy, pandas
// with comment='#'):
//   # idealgas 0.1.0 (git 5cb05cf), kernel avx2_split, parameters {"particles":100,...}
// `before_parameters` (a sweep's points, say) comes before the parameters if given.
std::string csv_provenance_comment(const Provenance& made_by,
                                   const nlohmann::ordered_json& parameters,
                                   const std::string& before_parameters = {});

// Extended XYZ comment fields, key=value and space-separated:
//   program=idealgas version="0.1.0 (git 5cb05cf)" kernel=avx2_split particles=100 ...
// every parameter under its JSON key (the box as "X Y Z"), with collisions=T if on.
std::string xyz_provenance_fields(const Provenance& made_by, const RunSetup& setup);

}  // namespace idealgas
