// The pictures of sweeps judged by physics checks (effusion, the weight):
// what the checks judge, point by point.
#pragma once

#include <string>
#include <vector>

#include "app/atomic_file.h"
#include "app/ensemble.h"

namespace idealgas {

// Whether the runs of these points carry effusion checks (a hole).
bool has_effusion_checks(const std::vector<std::vector<RunRecord>>& groups);

// Each kind's exits (mean over a point's runs, with the error of that mean
// from the runs' own errors) against the swept parameter, with n <v> a / 4
// summed over the steps as the theory's line; with two kinds, Graham's ratio
// of the exit rates per particle against sqrt(m2 / m1), and the line y = x.
void plot_effusion_sweep(const std::vector<std::vector<RunRecord>>& groups,
                         const std::vector<double>& values, const std::string& parameter,
                         const std::string& png_path, ScratchDirectory& scratch);

// Whether the runs of these points carry the weight check (a field).
bool has_weight_checks(const std::vector<std::vector<RunRecord>>& groups);

// The floor's pressure less the ceiling's (mean over a point's runs, with the
// error of that mean from the runs' own errors) against the swept parameter,
// with the weight's N m g / A as the theory's line; beside it, measured over
// expected less 1, around 0.
void plot_weight_sweep(const std::vector<std::vector<RunRecord>>& groups,
                       const std::vector<double>& values, const std::string& parameter,
                       const std::string& png_path, ScratchDirectory& scratch);

}  // namespace idealgas
