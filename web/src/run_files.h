// The files the command line writes for one run, made in the page's worker
// by the command line's own writers, so that a download is byte for byte what
// `idealgas --seed S ... --csv FILE --json FILE` writes: the per-step CSV, the
// JSON object (with its "hard_spheres" part under collisions), the speed
// histogram of --speeds, and the report and summary beside them.
#pragma once

#include <string>

#include "parameter_table.h"

namespace idealgas::web {

struct RunFiles {
  std::string report;   // as standard output has it
  std::string summary;  // what --summary adds (the hard spheres' block under collisions)
  std::string csv;      // --csv
  std::string json;     // --json
  std::string speeds;   // --speeds
  bool complete = true;  // false where the command line's files hold more (the physics rows)
};

RunFiles run_files(const LabSetup& setup);

}  // namespace idealgas::web
