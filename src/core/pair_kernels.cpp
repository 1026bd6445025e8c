// The kernels of the pair sweep that any CPU can run: the portable loop, and
// in a build for WebAssembly's 128-bit SIMD (-msimd128) its 2-wide kernel.
#include <algorithm>
#include <cstddef>

#include "core/pair_kernels.h"

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace idealgas::pair_kernels {

// One row at a time, the row's own sum in registers. No FMA: on a CPU without
// it std::fma is a slow library call.
void portable_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                   std::size_t column_begin, ForceSums f) {
  for (std::size_t i = row_begin; i < row_end; ++i) {
    const double xi = r.x[i], yi = r.y[i], zi = r.z[i];
    double fxi = 0, fyi = 0, fzi = 0;
    for (std::size_t j = std::max(i + 1, column_begin); j < r.n; ++j) {
      const double dx = xi - r.x[j];
      const double dy = yi - r.y[j];
      const double dz = zi - r.z[j];
      const double s = scaled_inverse_cube(dx * dx + dy * dy + dz * dz, coupling);
      fxi += s * dx, fyi += s * dy, fzi += s * dz;
      f.x[j] -= s * dx, f.y[j] -= s * dy, f.z[j] -= s * dz;
    }
    f.x[i] += fxi, f.y[i] += fyi, f.z[i] += fzi;
  }
}

#ifdef __wasm_simd128__
// WebAssembly's 128-bit SIMD (a build with -msimd128): two lanes of f64, no
// FMA. Like the AVX2 kernel, a block of rows meets the particles j two at a
// time, each j's force read and written once per block; the last odd j, if
// any, is added pair by pair. Eight rows rather than four: the square root and
// the division set the pace, and eight independent ones per pair of j keep
// them busy (0.56x the scalar WebAssembly sweep at N = 1,000, against 0.6x
// with four rows, in Chromium on a Zen 3 core).

namespace simd128 {

constexpr int block_rows = 8;

struct Pair {
  v128_t x, y, z;  // two particles' coordinates or force sums
};

// C / |d|^3 where r2 > 0, else 0 (a coincident pair's c / 0 is masked off).
inline v128_t scaled_inverse_cube(v128_t r2, v128_t coupling) {
  const v128_t keep = wasm_f64x2_gt(r2, wasm_f64x2_splat(0.0));
  return wasm_v128_and(keep, wasm_f64x2_div(coupling, wasm_f64x2_mul(r2, wasm_f64x2_sqrt(r2))));
}

inline double lane_sum(v128_t v) {
  return wasm_f64x2_extract_lane(v, 0) + wasm_f64x2_extract_lane(v, 1);
}

inline Pair load(const double* x, const double* y, const double* z, std::size_t j) {
  return {wasm_v128_load(x + j), wasm_v128_load(y + j), wasm_v128_load(z + j)};
}

template <int rows>
void row_block(Coordinates r, double coupling, std::size_t i0, std::size_t j_begin, bool own,
               ForceSums f) {
  if (own)
    for (int a = 0; a < rows; ++a)
      for (int b = a + 1; b < rows; ++b) add_pair(r, coupling, i0 + a, i0 + b, f);

  Pair position[rows], sum[rows];
  for (int a = 0; a < rows; ++a) {
    position[a] = {wasm_f64x2_splat(r.x[i0 + a]), wasm_f64x2_splat(r.y[i0 + a]),
                   wasm_f64x2_splat(r.z[i0 + a])};
    sum[a] = {wasm_f64x2_splat(0.0), wasm_f64x2_splat(0.0), wasm_f64x2_splat(0.0)};
  }
  const v128_t c = wasm_f64x2_splat(coupling);
  std::size_t j = j_begin;
  for (; j + 2 <= r.n; j += 2) {
    const Pair at_j = load(r.x, r.y, r.z, j);
    Pair term{wasm_f64x2_splat(0.0), wasm_f64x2_splat(0.0), wasm_f64x2_splat(0.0)};
    for (int a = 0; a < rows; ++a) {
      const v128_t dx = wasm_f64x2_sub(position[a].x, at_j.x);
      const v128_t dy = wasm_f64x2_sub(position[a].y, at_j.y);
      const v128_t dz = wasm_f64x2_sub(position[a].z, at_j.z);
      const v128_t r2 = wasm_f64x2_add(
          wasm_f64x2_add(wasm_f64x2_mul(dx, dx), wasm_f64x2_mul(dy, dy)), wasm_f64x2_mul(dz, dz));
      const v128_t s = scaled_inverse_cube(r2, c);
      const v128_t sx = wasm_f64x2_mul(s, dx), sy = wasm_f64x2_mul(s, dy),
                   sz = wasm_f64x2_mul(s, dz);
      sum[a].x = wasm_f64x2_add(sum[a].x, sx);
      sum[a].y = wasm_f64x2_add(sum[a].y, sy);
      sum[a].z = wasm_f64x2_add(sum[a].z, sz);
      term.x = wasm_f64x2_add(term.x, sx);
      term.y = wasm_f64x2_add(term.y, sy);
      term.z = wasm_f64x2_add(term.z, sz);
    }
    wasm_v128_store(f.x + j, wasm_f64x2_sub(wasm_v128_load(f.x + j), term.x));
    wasm_v128_store(f.y + j, wasm_f64x2_sub(wasm_v128_load(f.y + j), term.y));
    wasm_v128_store(f.z + j, wasm_f64x2_sub(wasm_v128_load(f.z + j), term.z));
  }
  for (int a = 0; a < rows; ++a) {
    f.x[i0 + a] += lane_sum(sum[a].x);
    f.y[i0 + a] += lane_sum(sum[a].y);
    f.z[i0 + a] += lane_sum(sum[a].z);
  }
  if (j < r.n)
    for (int a = 0; a < rows; ++a) add_pair(r, coupling, i0 + a, j, f);
}

void rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
          std::size_t column_begin, ForceSums f) {
  const bool triangle = column_begin <= row_begin;
  std::size_t i = row_begin;
  for (; i + block_rows <= row_end; i += block_rows)
    row_block<block_rows>(r, coupling, i, triangle ? i + block_rows : column_begin, triangle, f);
  for (; i < row_end; ++i) row_block<1>(r, coupling, i, triangle ? i + 1 : column_begin, false, f);
}

}  // namespace simd128

void simd128_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                  std::size_t column_begin, ForceSums f) {
  simd128::rows(r, coupling, row_begin, row_end, column_begin, f);
}
#endif  // __wasm_simd128__

}  // namespace idealgas::pair_kernels
