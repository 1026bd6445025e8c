// Which kernels of the pair sweep this CPU can run, and which one the program
// runs.
#include <stdexcept>

#include "core/pair_kernels.h"

namespace idealgas {

namespace {

bool cpu_has_avx2_and_fma() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

bool cpu_has_avx512f() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace

bool kernel_available(PairKernel kernel) {
  static const bool avx2 = cpu_has_avx2_and_fma();
  static const bool avx512 = cpu_has_avx512f();
#ifdef __wasm_simd128__
  if (kernel == PairKernel::wasm_simd128) return true;
#endif
  return kernel == PairKernel::portable ||
         ((kernel == PairKernel::avx2 || kernel == PairKernel::avx2_split) && avx2) ||
         ((kernel == PairKernel::avx512 || kernel == PairKernel::avx512_split) && avx512);
}

PairKernel fastest_kernel() {
#ifdef __wasm_simd128__
  return PairKernel::wasm_simd128;
#endif
  return kernel_available(PairKernel::avx2_split) ? PairKernel::avx2_split : PairKernel::portable;
}

namespace pair_kernels {

RowsKernel rows_kernel(PairKernel kernel) {
  if (!kernel_available(kernel)) throw std::invalid_argument("pair sweep kernel not available");
#if defined(__x86_64__)
  if (kernel == PairKernel::avx2) return avx2_rows;
  if (kernel == PairKernel::avx2_split) return avx2_split_rows;
  if (kernel == PairKernel::avx512) return avx512_rows;
  if (kernel == PairKernel::avx512_split) return avx512_split_rows;
#endif
#ifdef __wasm_simd128__
  if (kernel == PairKernel::wasm_simd128) return simd128_rows;
#endif
  return portable_rows;
}

}  // namespace pair_kernels

}  // namespace idealgas
