// The inner loops of the pair sweep, as the sweep's own files see them: one
// signature for every kernel, whatever the instructions it is written in.
// Not part of the core's interface (pair_force.h is).
#pragma once

#include <cmath>
#include <cstddef>

#include "core/pair_force.h"

namespace idealgas::pair_kernels {

// The kernels' view of the arrays: raw pointers, so that the compiler need not
// assume that a store to a force may change a position.
struct Coordinates {
  const double* __restrict x;
  const double* __restrict y;
  const double* __restrict z;
  std::size_t n;
};

struct ForceSums {
  double* __restrict x;
  double* __restrict y;
  double* __restrict z;
};

inline Coordinates coordinates_of(Positions r) {
  return {r.x.data(), r.y.data(), r.z.data(), r.x.size()};
}
inline ForceSums sums_of(Forces f) { return {f.x.data(), f.y.data(), f.z.data()}; }

// A kernel adds the pair terms C d / |d|^3 of every pair (i, j) with
// row_begin <= i < row_end and max(i + 1, column_begin) <= j < r.n to both
// particles' sums: with column_begin <= row_begin the triangle of the rows
// with every particle after them, with column_begin >= row_end a rectangle
// of the rows against the columns column_begin ... r.n - 1 (a tile of a
// tiled sweep). Other column_begins are not allowed.
using RowsKernel = void (*)(Coordinates r, double coupling, std::size_t row_begin,
                            std::size_t row_end, std::size_t column_begin, ForceSums f);

// C / |d|^3, or 0 for a coincident pair, whose direction is undefined. C is
// the dividend of the one division a pair needs anyway, so the fast sweep
// scales for free.
inline double scaled_inverse_cube(double r2, double coupling) {
  return r2 > 0 ? coupling / (r2 * std::sqrt(r2)) : 0;
}

// Adds the term of the single pair (i, j) to both (for the vector kernels).
inline void add_pair(Coordinates r, double coupling, std::size_t i, std::size_t j, ForceSums f) {
  const double dx = r.x[i] - r.x[j];
  const double dy = r.y[i] - r.y[j];
  const double dz = r.z[i] - r.z[j];
  const double s = scaled_inverse_cube(dx * dx + dy * dy + dz * dz, coupling);
  f.x[i] += s * dx, f.y[i] += s * dy, f.z[i] += s * dz;
  f.x[j] -= s * dx, f.y[j] -= s * dy, f.z[j] -= s * dz;
}

// Each kernel, defined only where it can be built (pair_kernels*.cpp);
// rows_kernel() (pair_kernel_choice.cpp) says which the CPU runs.
void portable_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                   std::size_t column_begin, ForceSums f);
#if defined(__x86_64__)
void avx2_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
               std::size_t column_begin, ForceSums f);
void avx2_split_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                     std::size_t column_begin, ForceSums f);
void avx512_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                 std::size_t column_begin, ForceSums f);
void avx512_split_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                       std::size_t column_begin, ForceSums f);
#endif
#ifdef __wasm_simd128__
void simd128_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                  std::size_t column_begin, ForceSums f);
#endif

// The kernel's loop; throws std::invalid_argument if this CPU cannot run it.
RowsKernel rows_kernel(PairKernel kernel);

}  // namespace idealgas::pair_kernels
