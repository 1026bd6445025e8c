// The AVX2 kernels of the pair sweep: an exact one, and the program's, which
// splits the work between the divider and the FMA pipes. Every function here
// is compiled for AVX2 and FMA, whatever the target of the build, and is
// called only on a CPU that has both.
#include "core/pair_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>

namespace idealgas::pair_kernels {

namespace {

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
IDEALGAS_AVX2 void avx2_row_block(Coordinates r, double coupling, std::size_t i0,
                                  std::size_t j_begin, bool own, ForceSums f) {
  if (own)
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

  std::size_t j = j_begin;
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

IDEALGAS_AVX2 void exact_rows(Coordinates r, double coupling, std::size_t row_begin,
                              std::size_t row_end, std::size_t column_begin, ForceSums f) {
  const bool triangle = column_begin <= row_begin;
  std::size_t i = row_begin;
  for (; i + block_rows <= row_end; i += block_rows)
    avx2_row_block<block_rows>(r, coupling, i, triangle ? i + block_rows : column_begin, triangle,
                               f);
  for (; i < row_end; ++i)
    avx2_row_block<1>(r, coupling, i, triangle ? i + 1 : column_begin, false, f);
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
                                    std::size_t j_begin, bool own, ForceSums f) {
  RowBlock<rows> block;
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (int a = 0; a < rows; ++a) {
    block.position[a] = {_mm256_set1_pd(r.x[i0 + a]), _mm256_set1_pd(r.y[i0 + a]),
                         _mm256_set1_pd(r.z[i0 + a])};
    block.sum[a] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
  }
  QuadTerms<rows> ahead, behind;
  for (std::size_t at = i0; own && at < i0 + rows; at += lanes) {
    scale_quad<rows, 0, false>(block, load_quad(r, at), k, all, ahead);
    add_terms(block, ahead);
  }

  std::size_t j = j_begin;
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

IDEALGAS_AVX2 void split_kernel_rows(Coordinates r, double coupling, std::size_t row_begin,
                                     std::size_t row_end, std::size_t column_begin, ForceSums f) {
  const Constants k = constants_for(coupling);
  const bool triangle = column_begin <= row_begin;
  std::size_t i = row_begin;
  for (; i + split_rows <= row_end; i += split_rows)
    avx2_split_block<split_rows, estimated_rows>(r, k, i, triangle ? i + split_rows : column_begin,
                                                 triangle, f);
  for (; i < row_end; ++i)
    avx2_row_block<1>(r, coupling, i, triangle ? i + 1 : column_begin, false, f);
}

}  // namespace

void avx2_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
               std::size_t column_begin, ForceSums f) {
  exact_rows(r, coupling, row_begin, row_end, column_begin, f);
}

void avx2_split_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                     std::size_t column_begin, ForceSums f) {
  split_kernel_rows(r, coupling, row_begin, row_end, column_begin, f);
}

#undef IDEALGAS_AVX2

}  // namespace idealgas::pair_kernels

#endif  // __x86_64__
