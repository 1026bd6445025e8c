// Which loop of the pair sweep a gas runs, by the name its outputs record.
#pragma once

#include <string_view>

#include "core/ideal_gaz.h"
#include "core/pair_force.h"

namespace idealgas {

// "portable", "avx2", "avx2_split" or "wasm_simd128".
std::string_view pair_kernel_name(PairKernel kernel);

// The loop a gas with these parameters runs every step: the kernel the CPU was
// found to run fastest (fastest_kernel), or "reference" for the baseline loop.
std::string_view running_pair_kernel(const GasParameters& gas);

}  // namespace idealgas
