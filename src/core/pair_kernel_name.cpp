/*
 * Names the loop a gas runs. For the reference loop the kernel choice is never asked for;
 * otherwise fastest_kernel is called, which may time the candidates on its first use.
 */
#include "core/pair_kernel_name.h"

namespace idealgas {

std::string_view pair_kernel_name(PairKernel kernel) {
  switch (kernel) {
    case PairKernel::portable:
      return "portable";
    case PairKernel::avx2:
      return "avx2";
    case PairKernel::avx2_split:
      return "avx2_split";
    case PairKernel::wasm_simd128:
      return "wasm_simd128";
  }
  return "unknown";
}

std::string_view running_pair_kernel(const GasParameters& gas) {
  if (gas.pair_loop == PairLoop::reference) return "reference";
  return pair_kernel_name(fastest_kernel());
}

}  // namespace idealgas
