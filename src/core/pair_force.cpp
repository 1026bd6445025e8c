// The pair sweep in three layers: kernels that add up the pairs of a range of
// rows (portable, and where the CPU has AVX2 and FMA an exact one and the
// program's, which splits the work between the divider and the FMA pipes);
// the free functions, which run one kernel over all rows; and the thread team
// of PairForces, which shares the rows among threads, and then the particles
// for the step's per-particle passes.
#include "core/pair_force.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#if IDEALGAS_THREADS
#include <thread>
#endif
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#define IDEALGAS_AVX2_KERNEL 1
#endif

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#define IDEALGAS_WASM_SIMD128_KERNEL 1
#endif

namespace idealgas {

namespace {

void zero(Forces f) {
  std::fill(f.x.begin(), f.x.end(), 0.0);
  std::fill(f.y.begin(), f.y.end(), 0.0);
  std::fill(f.z.begin(), f.z.end(), 0.0);
}

// 1 / |d|^3, or 0 for a coincident pair, whose direction is undefined.
inline double inverse_cube(double r2) { return r2 > 0 ? 1 / (r2 * std::sqrt(r2)) : 0; }

// C / |d|^3, or 0 for a coincident pair. C is the dividend of the one
// division a pair needs anyway, so the fast sweep scales for free.
inline double scaled_inverse_cube(double r2, double coupling) {
  return r2 > 0 ? coupling / (r2 * std::sqrt(r2)) : 0;
}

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

Coordinates coordinates_of(Positions r) { return {r.x.data(), r.y.data(), r.z.data(), r.x.size()}; }
ForceSums sums_of(Forces f) { return {f.x.data(), f.y.data(), f.z.data()}; }

// A kernel adds the pair terms C d / |d|^3 of every pair (i, j) with
// row_begin <= i < row_end and i < j < n to both particles' sums.
using RowsKernel = void (*)(Coordinates r, double coupling, std::size_t row_begin,
                            std::size_t row_end, ForceSums f);

// Adds the term of the single pair (i, j) to both (for the vector kernels).
[[maybe_unused]] inline void add_pair(Coordinates r, double coupling, std::size_t i, std::size_t j,
                                      ForceSums f) {
  const double dx = r.x[i] - r.x[j];
  const double dy = r.y[i] - r.y[j];
  const double dz = r.z[i] - r.z[j];
  const double s = scaled_inverse_cube(dx * dx + dy * dy + dz * dz, coupling);
  f.x[i] += s * dx, f.y[i] += s * dy, f.z[i] += s * dz;
  f.x[j] -= s * dx, f.y[j] -= s * dy, f.z[j] -= s * dz;
}

// One row at a time, the row's own sum in registers. No FMA: on a CPU without
// it std::fma is a slow library call.
void portable_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                   ForceSums f) {
  for (std::size_t i = row_begin; i < row_end; ++i) {
    const double xi = r.x[i], yi = r.y[i], zi = r.z[i];
    double fxi = 0, fyi = 0, fzi = 0;
    for (std::size_t j = i + 1; j < r.n; ++j) {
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

#ifdef IDEALGAS_AVX2_KERNEL
// Every function below is compiled for AVX2 and FMA, whatever the target of
// the build, and is called only on a CPU that has both.
#define IDEALGAS_AVX2 [[gnu::target("avx2,fma")]]

// Rows i0 ... i0 + block_rows - 1 against 4 consecutive particles j at a time:
// each loaded j serves every row of the block, each row's sum is kept lane by
// lane until the row ends, and each j's force is read and written once per
// block rather than once per pair. The speed is set by the square root and
// the division, which share one unit (on a Zen 3 core, about 13 cycles for
// both over four lanes).
constexpr int block_rows = 4;
constexpr std::size_t lanes = 4;

// Four particles' coordinates or force sums.
struct Quad {
  __m256d x, y, z;
};

// C / |d|^3 in the lanes of `live` whose r2 > 0, and 0 elsewhere: a
// coincident pair gives 0 / 0 here and must not reach the sums.
IDEALGAS_AVX2 inline __m256d scaled_inverse_cube(__m256d r2, __m256d coupling, __m256d live) {
  const __m256d keep = _mm256_and_pd(live, _mm256_cmp_pd(r2, _mm256_setzero_pd(), _CMP_GT_OQ));
  return _mm256_and_pd(keep, _mm256_div_pd(coupling, _mm256_mul_pd(r2, _mm256_sqrt_pd(r2))));
}

IDEALGAS_AVX2 inline double horizontal_sum(__m256d v) {
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

template <int rows>
struct RowBlock {
  Quad position[rows];  // each row's coordinates in all four lanes
  Quad sum[rows];       // each row's force sums, lane by lane
};

// The block's terms with the four particles `j`; `live` masks off lanes past
// the last particle.
template <int rows>
IDEALGAS_AVX2 inline Quad add_quad(RowBlock<rows>& block, const Quad& j, __m256d coupling,
                                   __m256d live) {
  Quad j_sum{_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
#pragma GCC unroll 4
  for (int a = 0; a < rows; ++a) {
    const __m256d dx = _mm256_sub_pd(block.position[a].x, j.x);
    const __m256d dy = _mm256_sub_pd(block.position[a].y, j.y);
    const __m256d dz = _mm256_sub_pd(block.position[a].z, j.z);
    const __m256d r2 = _mm256_fmadd_pd(dz, dz, _mm256_fmadd_pd(dy, dy, _mm256_mul_pd(dx, dx)));
    const __m256d s = scaled_inverse_cube(r2, coupling, live);
    const __m256d sx = _mm256_mul_pd(s, dx), sy = _mm256_mul_pd(s, dy), sz = _mm256_mul_pd(s, dz);
    block.sum[a].x = _mm256_add_pd(block.sum[a].x, sx);
    block.sum[a].y = _mm256_add_pd(block.sum[a].y, sy);
    block.sum[a].z = _mm256_add_pd(block.sum[a].z, sz);
    j_sum.x = _mm256_add_pd(j_sum.x, sx);
    j_sum.y = _mm256_add_pd(j_sum.y, sy);
    j_sum.z = _mm256_add_pd(j_sum.z, sz);
  }
  return j_sum;
}

template <int rows>
IDEALGAS_AVX2 void avx2_row_block(Coordinates r, double coupling, std::size_t i0, ForceSums f) {
  for (int a = 0; a < rows; ++a)
    for (int b = a + 1; b < rows; ++b) add_pair(r, coupling, i0 + a, i0 + b, f);

  RowBlock<rows> block;
  for (int a = 0; a < rows; ++a) {
    block.position[a] = {_mm256_set1_pd(r.x[i0 + a]), _mm256_set1_pd(r.y[i0 + a]),
                         _mm256_set1_pd(r.z[i0 + a])};
    block.sum[a] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  }
  const __m256d c = _mm256_set1_pd(coupling);
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));

  std::size_t j = i0 + rows;
  for (; j + lanes <= r.n; j += lanes) {
    const Quad at_j{_mm256_loadu_pd(r.x + j), _mm256_loadu_pd(r.y + j), _mm256_loadu_pd(r.z + j)};
    const Quad term = add_quad(block, at_j, c, all);
    _mm256_storeu_pd(f.x + j, _mm256_sub_pd(_mm256_loadu_pd(f.x + j), term.x));
    _mm256_storeu_pd(f.y + j, _mm256_sub_pd(_mm256_loadu_pd(f.y + j), term.y));
    _mm256_storeu_pd(f.z + j, _mm256_sub_pd(_mm256_loadu_pd(f.z + j), term.z));
  }
  if (j < r.n) {
    // The last 1 to 3 particles: masked loads read zeros past the end, and
    // masked stores leave memory there alone.
    const __m256i tail = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(r.n - j)),
                                            _mm256_setr_epi64x(0, 1, 2, 3));
    const Quad at_j{_mm256_maskload_pd(r.x + j, tail), _mm256_maskload_pd(r.y + j, tail),
                    _mm256_maskload_pd(r.z + j, tail)};
    const Quad term = add_quad(block, at_j, c, _mm256_castsi256_pd(tail));
    _mm256_maskstore_pd(f.x + j, tail, _mm256_sub_pd(_mm256_maskload_pd(f.x + j, tail), term.x));
    _mm256_maskstore_pd(f.y + j, tail, _mm256_sub_pd(_mm256_maskload_pd(f.y + j, tail), term.y));
    _mm256_maskstore_pd(f.z + j, tail, _mm256_sub_pd(_mm256_maskload_pd(f.z + j, tail), term.z));
  }
  for (int a = 0; a < rows; ++a) {
    f.x[i0 + a] += horizontal_sum(block.sum[a].x);
    f.y[i0 + a] += horizontal_sum(block.sum[a].y);
    f.z[i0 + a] += horizontal_sum(block.sum[a].z);
  }
}

IDEALGAS_AVX2 void avx2_rows(Coordinates r, double coupling, std::size_t row_begin,
                             std::size_t row_end, ForceSums f) {
  std::size_t i = row_begin;
  for (; i + block_rows <= row_end; i += block_rows) avx2_row_block<block_rows>(r, coupling, i, f);
  for (; i < row_end; ++i) avx2_row_block<1>(r, coupling, i, f);
}

// The split kernel. The exact path leaves the FMA pipes half idle while the
// divider works; here some rows of each block take 1 / |d|^3 from the CPU's
// single-precision estimate y of 1 / |d| (relative error below 1.5 * 2^-12)
// corrected in double precision on the FMA pipes, so that both units run at
// once. With e = 1 - r2 y^2 (|e| < 7.4e-4),
//   r2^(-3/2) = y^3 (1 - e)^(-3/2) = y^3 (1 + 3/2 e + 15/8 e^2 + ... ),
// and the series to e^5 leaves out less than 3 e^6 < 1e-18 relative: the
// term differs from the exact one by rounding alone. A lane with |e| >= 2^-9
// (never, for a sound estimate) takes the exact path instead, so that,
// whatever the CPU's estimate, the series leaves out less than 3 (2^-9)^6 <
// 2e-16, about one unit in the last place. The series is summed in Estrin's
// scheme, a shorter chain than Horner's for the same work.
constexpr std::size_t split_rows = 4;

// Bit a set: row a of a block takes the estimate. One row in four: the
// estimate costs some 20 operations a quad against the exact path's 7 beside
// its square root and division, and the FMA pipes also carry every row's
// separations, squares and terms. Measured on a Zen 3 core at N = 1,000 and
// 4,000 (to a few per cent), against the exact kernel: 1 row in 4 some 15%
// faster, 2 in 4 (in turn or side by side) 5 to 10%, 3 in 4 no faster, and
// 8-row blocks slower than 4-row ones (the registers run out).
constexpr unsigned estimated_rows = 0b1000;

struct Constants {
  __m256d coupling, one, c1, c2, c3, c4, c5;
  __m256d no_sign, near;  // |e| at most `near` takes the series
};

IDEALGAS_AVX2 inline Constants constants_for(double coupling) {
  return {_mm256_set1_pd(coupling),    _mm256_set1_pd(1),         _mm256_set1_pd(3.0 / 2),
          _mm256_set1_pd(15.0 / 8),    _mm256_set1_pd(35.0 / 16), _mm256_set1_pd(315.0 / 128),
          _mm256_set1_pd(693.0 / 256), _mm256_set1_pd(-0.0),      _mm256_set1_pd(1.0 / 512)};
}

// C / |d|^3 from the estimate. A lane whose r2 is 0 or leaves the
// single-precision range gets an estimate far off (or 0 or infinite): its e
// is then not small, or not a number, and the lane is flagged in `doubtful`
// for the exact path.
IDEALGAS_AVX2 [[gnu::always_inline]] inline __m256d estimated_inverse_cube(__m256d r2,
                                                                           const Constants& k,
                                                                           __m256d& doubtful) {
  const __m256d y = _mm256_cvtps_pd(_mm_rsqrt_ps(_mm256_cvtpd_ps(r2)));
  const __m256d e = _mm256_fnmadd_pd(_mm256_mul_pd(r2, y), y, k.one);
  doubtful =
      _mm256_or_pd(doubtful, _mm256_cmp_pd(_mm256_andnot_pd(k.no_sign, e), k.near, _CMP_NLT_UQ));
  const __m256d cy3 = _mm256_mul_pd(_mm256_mul_pd(k.coupling, y), _mm256_mul_pd(y, y));
  const __m256d e2 = _mm256_mul_pd(e, e), e4 = _mm256_mul_pd(e2, e2);
  const __m256d low = _mm256_fmadd_pd(k.c1, e, k.one);
  const __m256d middle = _mm256_fmadd_pd(k.c3, e, k.c2);
  const __m256d high = _mm256_fmadd_pd(k.c5, e, k.c4);
  const __m256d series = _mm256_fmadd_pd(e4, high, _mm256_fmadd_pd(e2, middle, low));
  return _mm256_mul_pd(cy3, series);
}

// C / |d|^3 by the exact path; `live` (with `masked`) masks off lanes past
// the last particle. As sqrt(r2) times C / r2^2, so that the square root and
// the division, which take some 20 and 13 cycles, run side by side rather
// than one after the other (the divider still does both, one at a time).
template <bool masked>
IDEALGAS_AVX2 [[gnu::always_inline]] inline __m256d exact_inverse_cube(__m256d r2,
                                                                       const Constants& k,
                                                                       __m256d live) {
  __m256d keep = _mm256_cmp_pd(r2, _mm256_setzero_pd(), _CMP_GT_OQ);
  if constexpr (masked) keep = _mm256_and_pd(keep, live);
  return _mm256_and_pd(
      keep, _mm256_mul_pd(_mm256_sqrt_pd(r2), _mm256_div_pd(k.coupling, _mm256_mul_pd(r2, r2))));
}

// One quad's separations r_j - r_i from each row i of a block, and their
// scales C / |d|^3. The rows' coordinates are taken from memory: they are
// read once a quad, and registers are short.
template <int rows>
struct QuadTerms {
  __m256d dx[rows], dy[rows], dz[rows], s[rows];
};

// Each row by the path `estimated` gives it; a doubtful estimate sends all
// the quad's estimated rows down the exact path.
template <int rows, unsigned estimated, bool masked>
IDEALGAS_AVX2 [[gnu::always_inline]] inline void scale_quad(const RowBlock<rows>& block,
                                                            const Quad& j, const Constants& k,
                                                            __m256d live, QuadTerms<rows>& t) {
  __m256d r2[rows];
  __m256d doubtful = _mm256_setzero_pd();
#pragma GCC unroll 8
  for (int a = 0; a < rows; ++a) {
    t.dx[a] = _mm256_sub_pd(j.x, block.position[a].x);
    t.dy[a] = _mm256_sub_pd(j.y, block.position[a].y);
    t.dz[a] = _mm256_sub_pd(j.z, block.position[a].z);
    r2[a] = _mm256_fmadd_pd(t.dz[a], t.dz[a],
                            _mm256_fmadd_pd(t.dy[a], t.dy[a], _mm256_mul_pd(t.dx[a], t.dx[a])));
    t.s[a] = (estimated >> a & 1) ? estimated_inverse_cube(r2[a], k, doubtful)
                                  : exact_inverse_cube<masked>(r2[a], k, live);
  }
  if constexpr (estimated == 0) return;
  if (_mm256_movemask_pd(doubtful) != 0) [[unlikely]] {
#pragma GCC unroll 8
    for (int a = 0; a < rows; ++a)
      if (estimated >> a & 1) t.s[a] = exact_inverse_cube<true>(r2[a], k, live);
  } else if constexpr (masked) {
#pragma GCC unroll 8
    for (int a = 0; a < rows; ++a)
      if (estimated >> a & 1) t.s[a] = _mm256_and_pd(t.s[a], live);
  }
}

// Adds the quad's terms to the rows' sums and returns the quad's own.
template <int rows>
IDEALGAS_AVX2 [[gnu::always_inline]] inline Quad add_terms(RowBlock<rows>& block,
                                                           const QuadTerms<rows>& t) {
  Quad j_sum;
#pragma GCC unroll 8
  for (int a = 0; a < rows; ++a) {
    const __m256d sx = _mm256_mul_pd(t.s[a], t.dx[a]), sy = _mm256_mul_pd(t.s[a], t.dy[a]),
                  sz = _mm256_mul_pd(t.s[a], t.dz[a]);
    block.sum[a].x = _mm256_add_pd(block.sum[a].x, sx);
    block.sum[a].y = _mm256_add_pd(block.sum[a].y, sy);
    block.sum[a].z = _mm256_add_pd(block.sum[a].z, sz);
    if (a == 0) {
      j_sum = {sx, sy, sz};
    } else {
      j_sum.x = _mm256_add_pd(j_sum.x, sx);
      j_sum.y = _mm256_add_pd(j_sum.y, sy);
      j_sum.z = _mm256_add_pd(j_sum.z, sz);
    }
  }
  return j_sum;
}

// The four rows' totals of one component, in one vector: [row 0, ..., row 3].
IDEALGAS_AVX2 inline __m256d row_totals(__m256d s0, __m256d s1, __m256d s2, __m256d s3) {
  const __m256d h01 = _mm256_hadd_pd(s0, s1);  // s0 lanes 0+1, s1 0+1, s0 2+3, s1 2+3
  const __m256d h23 = _mm256_hadd_pd(s2, s3);
  return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                       _mm256_permute2f128_pd(h01, h23, 0x31));
}

IDEALGAS_AVX2 inline Quad load_quad(Coordinates r, std::size_t j) {
  return {_mm256_loadu_pd(r.x + j), _mm256_loadu_pd(r.y + j), _mm256_loadu_pd(r.z + j)};
}

IDEALGAS_AVX2 inline void subtract_from(double* f, __m256d terms) {
  _mm256_storeu_pd(f, _mm256_sub_pd(_mm256_loadu_pd(f), terms));
}

// The terms act on j along r_j - r_i: away from row i.
IDEALGAS_AVX2 inline void add_to(ForceSums f, std::size_t j, const Quad& terms) {
  _mm256_storeu_pd(f.x + j, _mm256_add_pd(_mm256_loadu_pd(f.x + j), terms.x));
  _mm256_storeu_pd(f.y + j, _mm256_add_pd(_mm256_loadu_pd(f.y + j), terms.y));
  _mm256_storeu_pd(f.z + j, _mm256_add_pd(_mm256_loadu_pd(f.z + j), terms.z));
}

// Rows i0 ... i0 + 3, against particles i0 + 4 ... n - 1 four at a time. The
// block's own pairs come first, as one exact 4 x 4 quad into the rows' sums
// alone: each pair is computed from both ends, and a row's lane with itself
// is a coincident pair, which adds nothing. Then the loop scales each quad a
// quad ahead of its sums (two quads a turn, in turn): the long chains of the
// square root, the division and the estimate start well before their sums
// need them, and the CPU finds them done instead of waiting on them.
template <int rows, unsigned estimated>
IDEALGAS_AVX2 void avx2_split_block(Coordinates r, const Constants& k, std::size_t i0,
                                    ForceSums f) {
  RowBlock<rows> block;
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (int a = 0; a < rows; ++a) {
    block.position[a] = {_mm256_set1_pd(r.x[i0 + a]), _mm256_set1_pd(r.y[i0 + a]),
                         _mm256_set1_pd(r.z[i0 + a])};
    block.sum[a] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  }
  QuadTerms<rows> ahead, behind;
  for (std::size_t own = i0; own < i0 + rows; own += lanes) {
    scale_quad<rows, 0, false>(block, load_quad(r, own), k, all, ahead);
    add_terms(block, ahead);
  }

  std::size_t j = i0 + rows;
  if (j + lanes <= r.n) {
    scale_quad<rows, estimated, false>(block, load_quad(r, j), k, all, ahead);
    for (; j + 3 * lanes <= r.n; j += 2 * lanes) {
      scale_quad<rows, estimated, false>(block, load_quad(r, j + lanes), k, all, behind);
      add_to(f, j, add_terms(block, ahead));
      scale_quad<rows, estimated, false>(block, load_quad(r, j + 2 * lanes), k, all, ahead);
      add_to(f, j + lanes, add_terms(block, behind));
    }
    if (j + 2 * lanes <= r.n) {
      scale_quad<rows, estimated, false>(block, load_quad(r, j + lanes), k, all, behind);
      add_to(f, j, add_terms(block, ahead));
      add_to(f, j + lanes, add_terms(block, behind));
      j += 2 * lanes;
    } else {
      add_to(f, j, add_terms(block, ahead));
      j += lanes;
    }
  }
  if (j < r.n) {
    const __m256i tail = _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(r.n - j)),
                                            _mm256_setr_epi64x(0, 1, 2, 3));
    const Quad at_j{_mm256_maskload_pd(r.x + j, tail), _mm256_maskload_pd(r.y + j, tail),
                    _mm256_maskload_pd(r.z + j, tail)};
    scale_quad<rows, estimated, true>(block, at_j, k, _mm256_castsi256_pd(tail), ahead);
    const Quad term = add_terms(block, ahead);
    _mm256_maskstore_pd(f.x + j, tail, _mm256_add_pd(_mm256_maskload_pd(f.x + j, tail), term.x));
    _mm256_maskstore_pd(f.y + j, tail, _mm256_add_pd(_mm256_maskload_pd(f.y + j, tail), term.y));
    _mm256_maskstore_pd(f.z + j, tail, _mm256_add_pd(_mm256_maskload_pd(f.z + j, tail), term.z));
  }
  const auto& s = block.sum;
  for (int q = 0; q < rows; q += 4) {
    subtract_from(f.x + i0 + q, row_totals(s[q].x, s[q + 1].x, s[q + 2].x, s[q + 3].x));
    subtract_from(f.y + i0 + q, row_totals(s[q].y, s[q + 1].y, s[q + 2].y, s[q + 3].y));
    subtract_from(f.z + i0 + q, row_totals(s[q].z, s[q + 1].z, s[q + 2].z, s[q + 3].z));
  }
}

IDEALGAS_AVX2 void avx2_split_rows(Coordinates r, double coupling, std::size_t row_begin,
                                   std::size_t row_end, ForceSums f) {
  const Constants k = constants_for(coupling);
  std::size_t i = row_begin;
  for (; i + split_rows <= row_end; i += split_rows)
    avx2_split_block<split_rows, estimated_rows>(r, k, i, f);
  for (; i < row_end; ++i) avx2_row_block<1>(r, coupling, i, f);
}

#undef IDEALGAS_AVX2
#endif  // IDEALGAS_AVX2_KERNEL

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
void row_block(Coordinates r, double coupling, std::size_t i0, ForceSums f) {
  for (int a = 0; a < rows; ++a)
    for (int b = a + 1; b < rows; ++b) add_pair(r, coupling, i0 + a, i0 + b, f);

  Pair position[rows], sum[rows];
  for (int a = 0; a < rows; ++a) {
    position[a] = {wasm_f64x2_splat(r.x[i0 + a]), wasm_f64x2_splat(r.y[i0 + a]),
                   wasm_f64x2_splat(r.z[i0 + a])};
    sum[a] = {wasm_f64x2_splat(0.0), wasm_f64x2_splat(0.0), wasm_f64x2_splat(0.0)};
  }
  const v128_t c = wasm_f64x2_splat(coupling);
  std::size_t j = i0 + rows;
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

void rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end, ForceSums f) {
  std::size_t i = row_begin;
  for (; i + block_rows <= row_end; i += block_rows) row_block<block_rows>(r, coupling, i, f);
  for (; i < row_end; ++i) row_block<1>(r, coupling, i, f);
}

}  // namespace simd128
#endif  // __wasm_simd128__

bool cpu_has_avx2_and_fma() {
#ifdef IDEALGAS_AVX2_KERNEL
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

RowsKernel rows_kernel(PairKernel kernel) {
  if (!kernel_available(kernel)) throw std::invalid_argument("pair sweep kernel not available");
#ifdef IDEALGAS_AVX2_KERNEL
  if (kernel == PairKernel::avx2) return avx2_rows;
  if (kernel == PairKernel::avx2_split) return avx2_split_rows;
#endif
#ifdef IDEALGAS_WASM_SIMD128_KERNEL
  if (kernel == PairKernel::wasm_simd128) return simd128::rows;
#endif
  return portable_rows;
}

}  // namespace

void coulomb_forces_reference(Positions r, double coupling, Forces f) {
  zero(f);
  const std::size_t n = r.x.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dx = r.x[i] - r.x[j];
      const double dy = r.y[i] - r.y[j];
      const double dz = r.z[i] - r.z[j];
      const double s = coupling * inverse_cube(dx * dx + dy * dy + dz * dz);
      f.x[i] += s * dx, f.y[i] += s * dy, f.z[i] += s * dz;
      f.x[j] -= s * dx, f.y[j] -= s * dy, f.z[j] -= s * dz;
    }
  }
}

bool kernel_available(PairKernel kernel) {
  static const bool avx2 = cpu_has_avx2_and_fma();
#ifdef IDEALGAS_WASM_SIMD128_KERNEL
  if (kernel == PairKernel::wasm_simd128) return true;
#endif
  return kernel == PairKernel::portable ||
         ((kernel == PairKernel::avx2 || kernel == PairKernel::avx2_split) && avx2);
}

PairKernel fastest_kernel() {
#ifdef IDEALGAS_WASM_SIMD128_KERNEL
  return PairKernel::wasm_simd128;
#endif
  return kernel_available(PairKernel::avx2_split) ? PairKernel::avx2_split : PairKernel::portable;
}

void coulomb_forces_with(PairKernel kernel, Positions r, double coupling, Forces f) {
  const RowsKernel rows = rows_kernel(kernel);
  zero(f);
  rows(coordinates_of(r), coupling, 0, r.x.size(), sums_of(f));
}

void coulomb_forces(Positions r, double coupling, Forces f) {
  static const RowsKernel rows = rows_kernel(fastest_kernel());
  zero(f);
  rows(coordinates_of(r), coupling, 0, r.x.size(), sums_of(f));
}

#if IDEALGAS_THREADS

namespace {

// The members claim the rows in blocks of `rows_per_claim` as they come free,
// from the top: the long rows first, so that the short ones at the end even
// out the finishing times, also when another program slows some cores down.
// Which member sums which rows changes from step to step, and with it the
// forces' last bits.
constexpr std::size_t rows_per_claim = 16;

constexpr std::size_t cache_line = 64;  // bytes
constexpr std::size_t doubles_per_line = cache_line / sizeof(double);

// After the sweep each member takes its own slice of the particles (the same
// from step to step, so that its forces, positions and velocities stay in its
// cache) in chunks, and then claims chunks left in the others' slices: adding
// up the members' force arrays and a step's per-particle passes over a chunk
// take a few microseconds, and a member whose core is slow that step (another
// program's, or a virtual CPU's sibling, busy) is helped instead of holding
// everyone up at the next barrier. Slices and chunks are whole cache lines of
// the members' force arrays, so that no two members write to one line of them.
constexpr std::size_t particles_per_claim = 32;
static_assert(particles_per_claim % doubles_per_line == 0);

std::size_t blocks_of(std::size_t count, std::size_t per_block) {
  return (count + per_block - 1) / per_block;
}

// Equal slices of the particles, starting on whole cache lines of forces.
std::vector<std::size_t> equal_slices(std::size_t n, int members) {
  std::vector<std::size_t> starts(members + 1);
  for (int t = 0; t < members; ++t)
    starts[t] = n * t / members / doubles_per_line * doubles_per_line;
  starts[members] = n;
  return starts;
}

// The next chunk of one member's slice to claim, on a cache line of its own.
struct alignas(cache_line) SliceCursor {
  std::atomic<std::size_t> next{0};  // the chunk's first particle
};

struct AlignedDelete {
  void operator()(double* p) const { ::operator delete[](p, std::align_val_t{cache_line}); }
};

// One member's force sums: three components, each starting on a cache line
// and padded with zeros to a whole line.
class ForceArrays {
 public:
  explicit ForceArrays(std::size_t n)
      : stride_(blocks_of(n, doubles_per_line) * doubles_per_line),
        data_(new (std::align_val_t{cache_line}) double[3 * stride_]()) {}
  ForceSums sums() const { return {data_.get(), data_.get() + stride_, data_.get() + 2 * stride_}; }

 private:
  std::size_t stride_;
  std::unique_ptr<double[], AlignedDelete> data_;
};

using Component = decltype(&ForceSums::x);

// Adds up one component of the members' sums over particles [begin, end) in
// the members' order, a cache line at a time, into `out`, and zeroes the
// members' sums there. The lines come from the cores whose members wrote
// them: with `prefetch_for_writing` they are fetched a few lines ahead, each
// once and ready to be written (PREFETCHW), where a read and then a write
// would each wait for the line's owner, one line after another. The members'
// arrays are padded to whole lines, so a line is read and zeroed whole even
// where `out` ends before it.
template <bool prefetch_for_writing>
inline void add_up_and_zero(const std::vector<ForceSums>& members, Component component,
                            double* __restrict out, std::size_t begin, std::size_t end,
                            std::size_t padded_end) {
  constexpr std::size_t ahead = 3 * doubles_per_line;
  if constexpr (prefetch_for_writing)
    for (const ForceSums& member : members)
      for (std::size_t line = begin; line < std::min(begin + ahead, padded_end);
           line += doubles_per_line)
        __builtin_prefetch(member.*component + line, 1);
  for (std::size_t line = begin; line < end; line += doubles_per_line) {
    if constexpr (prefetch_for_writing)
      if (line + ahead < padded_end)
        for (const ForceSums& member : members)
          __builtin_prefetch(member.*component + line + ahead, 1);
    double sum[doubles_per_line] = {};
    for (const ForceSums& member : members) {
      double* __restrict part = member.*component + line;
      for (std::size_t k = 0; k < doubles_per_line; ++k) sum[k] += part[k], part[k] = 0;
    }
    std::copy(sum, sum + std::min(doubles_per_line, end - line), out + line);
  }
}

using AddUp = void (*)(const std::vector<ForceSums>&, Component, double*, std::size_t, std::size_t,
                       std::size_t);

#if defined(__x86_64__)
[[gnu::target("prfchw")]] void add_up_prefetching(const std::vector<ForceSums>& members,
                                                  Component component, double* out,
                                                  std::size_t begin, std::size_t end,
                                                  std::size_t padded_end) {
  add_up_and_zero<true>(members, component, out, begin, end, padded_end);
}
#endif

void add_up_plain(const std::vector<ForceSums>& members, Component component, double* out,
                  std::size_t begin, std::size_t end, std::size_t padded_end) {
  add_up_and_zero<false>(members, component, out, begin, end, padded_end);
}

AddUp add_up_for_this_cpu() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("prfchw")) return add_up_prefetching;
#endif
  return add_up_plain;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A barrier for phases that follow each other within microseconds. A member
// that must wait spins for up to `spin_time` before it sleeps: waking a
// sleeping thread takes tens of microseconds, longer than a whole phase at
// N = 2,000 on many threads, and std::barrier sleeps after a few spins.
class SpinBarrier {
 public:
  explicit SpinBarrier(int members) : members_(members) {}

  // For members that will never arrive; to be called before the caller's own
  // arrival in the current phase.
  void withdraw(int absent) { members_.fetch_sub(absent, std::memory_order_relaxed); }

  // Everything a member wrote before arriving is visible to every member
  // after it returns.
  void arrive_and_wait() {
    const unsigned phase = phase_.load(std::memory_order_relaxed);
    const int arrived = arrived_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (arrived == members_.load(std::memory_order_relaxed)) {
      arrived_.store(0, std::memory_order_relaxed);
      phase_.store(phase + 1, std::memory_order_release);
      phase_.notify_all();  // no system call unless someone sleeps
      return;
    }
    const auto give_up = std::chrono::steady_clock::now() + spin_time;
    for (unsigned spin = 1; phase_.load(std::memory_order_acquire) == phase; ++spin) {
      cpu_relax();
      if (spin % spins_per_yield != 0) continue;
      // Yielding lets a member run whose core another program has taken.
      if (std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
      else
        phase_.wait(phase, std::memory_order_acquire);
    }
  }

 private:
  static constexpr std::chrono::microseconds spin_time{200};
  static constexpr unsigned spins_per_yield = 16;  // about a microsecond of pauses

  // Arrivals and the waiters' polling on separate cache lines.
  std::atomic<int> members_;
  alignas(cache_line) std::atomic<int> arrived_{0};
  alignas(cache_line) std::atomic<unsigned> phase_{0};
};

}  // namespace

// The calling thread is member 0 and the worker threads are members 1 ... T-1.
// A step is three phases, each ended by every member at one barrier:
//   start:   the caller has posted the step (positions, coupling, forces);
//   rows:    the members have summed the pairs of the rows they claimed into
//            their own arrays;
//   chunks:  the members have added up all members' arrays over the chunks of
//            particles they claimed into the forces (and run the posted work
//            on each chunk, with compute_then), which the caller may then use.
// Work posted by for_each_slice is two phases: start, and every chunk done.
//
// Each member's arrays are all zeros when its sweep starts: the member that
// adds up a chunk zeroes every member's sums there once it has read them.
// That member holds those cache lines by then, where an owner that zeroed
// its whole arrays before its sweep would wait for every line to come back
// from the core that read it (at N = 2,000 on 14 threads, some 25 us a step).
class PairForces::Team {
 public:
  Team(std::size_t particles, int members)
      : kernel_(rows_kernel(fastest_kernel())),
        add_up_(add_up_for_this_cpu()),
        particles_(particles),
        padded_(blocks_of(particles, doubles_per_line) * doubles_per_line),
        blocks_(blocks_of(particles, rows_per_claim)),
        slices_(equal_slices(particles, members)),
        cursors_(std::make_unique<SliceCursor[]>(members)),
        phase_(members) {
    partial_.reserve(members);
    for (int t = 0; t < members; ++t) {
      sums_.push_back(partial_.emplace_back(particles).sums());
      rewind_cursor(t);
    }
    try {
      for (int t = 1; t < members; ++t) workers_.emplace_back([this, t] { serve(t); });
    } catch (...) {
      // The workers already started wait at the start barrier for members
      // that will never come: release them to stop.
      stopping_ = true;
      phase_.withdraw(members - 1 - static_cast<int>(workers_.size()));
      phase_.arrive_and_wait();
      throw;
    }
  }

  ~Team() {
    stopping_ = true;
    phase_.arrive_and_wait();
  }

  // `then` (if not null) runs on each chunk after its forces.
  void compute(Positions r, double coupling, Forces f, SliceWork then = nullptr,
               void* then_work = nullptr) {
    r_ = coordinates_of(r), coupling_ = coupling, f_ = sums_of(f);
    next_block_.store(0, std::memory_order_relaxed);
    slice_run_ = nullptr;
    then_run_ = then, then_work_ = then_work;
    phase_.arrive_and_wait();
    step(0);
  }

  // Two phases: start (the work is posted) and done.
  void run_slices(SliceWork run, void* work) {
    slice_run_ = run, slice_work_ = work;
    phase_.arrive_and_wait();
    run_chunks(0);
  }

  int members() const { return static_cast<int>(partial_.size()); }

 private:
  void serve(int member) {
    for (;;) {
      phase_.arrive_and_wait();
      if (stopping_) return;
      if (slice_run_)
        run_chunks(member);
      else
        step(member);
    }
  }

  void run_chunks(int member) {
    for_each_chunk(member, [this](std::size_t begin, std::size_t end) {
      slice_run_(slice_work_, begin, end);
    });
    finish(member);
  }

  void step(int member) {
    sum_rows(sums_[member]);
    phase_.arrive_and_wait();
    for_each_chunk(member, [this](std::size_t begin, std::size_t end) {
      add_up(begin, end);
      if (then_run_) then_run_(then_work_, begin, end);
    });
    finish(member);
  }

  void sum_rows(ForceSums own) {
    for (std::size_t block = claim_block(); block < blocks_; block = claim_block()) {
      const std::size_t first = block * rows_per_claim;
      kernel_(r_, coupling_, first, std::min(first + rows_per_claim, r_.n), own);
    }
  }

  std::size_t claim_block() { return next_block_.fetch_add(1, std::memory_order_relaxed); }

  // The member's own slice, then what is left of the others', the next
  // member's first.
  template <typename Chunk>
  void for_each_chunk(int member, Chunk&& chunk) {
    const int members = this->members();
    for (int k = 0; k < members; ++k) {
      const int owner = (member + k) % members;
      std::atomic<std::size_t>& next = cursors_[owner].next;
      const std::size_t end = slices_[owner + 1];
      if (k > 0 && next.load(std::memory_order_relaxed) >= end) continue;  // no write: no bounce
      for (std::size_t begin = next.fetch_add(particles_per_claim, std::memory_order_relaxed);
           begin < end; begin = next.fetch_add(particles_per_claim, std::memory_order_relaxed))
        chunk(begin, std::min(begin + particles_per_claim, end));
    }
  }

  // The last barrier of a posting. No one claims chunks again before every
  // member has passed the next posting's start barrier, so each member then
  // winds its own slice's cursor back.
  void finish(int member) {
    phase_.arrive_and_wait();
    rewind_cursor(member);
  }

  void rewind_cursor(int member) {
    cursors_[member].next.store(slices_[member], std::memory_order_relaxed);
  }

  void add_up(std::size_t begin, std::size_t end) {
    add_up_(sums_, &ForceSums::x, f_.x, begin, end, padded_);
    add_up_(sums_, &ForceSums::y, f_.y, begin, end, padded_);
    add_up_(sums_, &ForceSums::z, f_.z, begin, end, padded_);
  }

  const RowsKernel kernel_;
  const AddUp add_up_;
  const std::size_t particles_;
  const std::size_t padded_;               // the members' arrays' length, whole cache lines
  const std::size_t blocks_;               // of rows_per_claim rows, the last one maybe shorter
  const std::vector<std::size_t> slices_;  // member t's is [slices_[t], slices_[t + 1])
  const std::unique_ptr<SliceCursor[]> cursors_;
  std::vector<ForceArrays> partial_;  // each member's own force sums
  std::vector<ForceSums> sums_;       // and where they are
  SpinBarrier phase_;
  alignas(cache_line) std::atomic<std::size_t> next_block_{0};  // the next block to claim
  alignas(cache_line) Coordinates r_{};  // the step being computed, posted by the caller
  double coupling_ = 0;
  ForceSums f_{};
  SliceWork slice_run_ = nullptr;  // or the posted work is the sweep
  void* slice_work_ = nullptr;
  SliceWork then_run_ = nullptr;  // after the sweep, on each chunk
  void* then_work_ = nullptr;
  bool stopping_ = false;              // read by the workers after the start barrier
  std::vector<std::jthread> workers_;  // last: they use everything above
};

#else  // IDEALGAS_THREADS

// Built without threads (a browser without shared memory, say): a gas asked for
// several threads sums its pairs on the one it has.
class PairForces::Team {
 public:
  Team(std::size_t particles, int) : particles_(particles) {}
  int members() const { return 1; }
  void compute(Positions r, double coupling, Forces f) { coulomb_forces(r, coupling, f); }
  void run_slices(SliceWork run, void* work) { run(work, 0, particles_); }

 private:
  std::size_t particles_;
};

#endif  // IDEALGAS_THREADS

PairForces::PairForces(int particles, int threads, PairLoop choice)
    : particles_(particles), choice_(choice) {
  if (particles < 0) throw std::invalid_argument("particle count must not be negative");
  if (threads < 1) throw std::invalid_argument("the pair sweep needs at least one thread");
  if (choice == PairLoop::fast && threads > 1 && IDEALGAS_THREADS)
    team_ = std::make_unique<Team>(static_cast<std::size_t>(particles), threads);
}

PairForces::~PairForces() = default;

int PairForces::threads() const { return team_ ? team_->members() : 1; }

void PairForces::run_slices(SliceWork run, void* work) {
  if (team_) return team_->run_slices(run, work);
  run(work, 0, static_cast<std::size_t>(particles_));
}

void PairForces::compute_and_run(Positions r, double coupling, Forces f, SliceWork run,
                                 void* work) {
#if IDEALGAS_THREADS
  if (team_) {
    check_sizes(r, f);
    return team_->compute(r, coupling, f, run, work);
  }
#endif
  compute(r, coupling, f);
  run(work, 0, static_cast<std::size_t>(particles_));
}

void PairForces::check_sizes(Positions r, Forces f) const {
  const std::size_t n = static_cast<std::size_t>(particles_);
  for (std::size_t size : {r.x.size(), r.y.size(), r.z.size(), f.x.size(), f.y.size(), f.z.size()})
    if (size != n) throw std::invalid_argument("pair sweep arrays differ from the particle count");
}

void PairForces::compute(Positions r, double coupling, Forces f) {
  check_sizes(r, f);
  if (team_) return team_->compute(r, coupling, f);
  if (choice_ == PairLoop::reference) return coulomb_forces_reference(r, coupling, f);
  coulomb_forces(r, coupling, f);
}

}  // namespace idealgas
