// The AVX-512 kernels of the pair sweep: 8 lanes of doubles, masked tails.
// Every function here is compiled for AVX-512F, whatever the target of the
// build, and is called only on a CPU that has it (pair_kernel_choice.cpp).
//
// On a core whose 512-bit square root and division take the same time for
// eight lanes as the 256-bit forms for four (AMD's Zen 5: 7.5 and 3.7 cycles
// an instruction, measured), these halve the divider's time a pair; on one
// where they are half rate (most Intel parts, Zen 4) they gain nothing, which
// is why the program times the kernels before it chooses one.
#include "core/pair_kernels.h"

#if defined(__x86_64__)
// GCC 12 warns that its own AVX-512 intrinsics read an undefined vector
// (_mm512_undefined_pd, as their unused merge source): a false alarm, fixed
// in GCC 13.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstddef>

namespace idealgas::pair_kernels {

namespace {

#define IDEALGAS_AVX512 [[gnu::target("avx512f,fma")]]

constexpr std::size_t lanes = 8;
constexpr int block_rows = 4;

// Eight particles' coordinates or force sums.
struct Octet {
  __m512d x, y, z;
};

template <int rows>
struct RowBlock {
  Octet position[rows];  // each row's coordinates in all eight lanes
  Octet sum[rows];       // each row's sums of C (r_j - r_i) / |d|^3, lane by lane
};

// The split kernel's estimate. The CPU's 14-bit estimate y of 1 / |d| in
// double precision (relative error below 2^-14, over the whole double range),
// corrected on the FMA pipes: with e = 1 - r2 y^2 (|e| < 2^-13),
//   r2^(-3/2) = y^3 (1 - e)^(-3/2) = y^3 (1 + 3/2 e + 15/8 e^2 + 35/16 e^3 + 315/128 e^4 + ...),
// and the series to e^4 leaves out less than 3 e^5 < 1e-19 relative. A lane
// with |e| >= 2^-11 (never, for a sound estimate; always for r2 = 0, where
// e is not a number) takes the exact path instead, so that whatever the
// CPU's estimate the series leaves out less than 3 (2^-11)^5, under one unit
// in the last place.
struct Constants {
  __m512d coupling, one, c1, c2, c3, c4, near;
};

IDEALGAS_AVX512 inline Constants constants_for(double coupling) {
  return {_mm512_set1_pd(coupling),  _mm512_set1_pd(1),         _mm512_set1_pd(3.0 / 2),
          _mm512_set1_pd(15.0 / 8),  _mm512_set1_pd(35.0 / 16), _mm512_set1_pd(315.0 / 128),
          _mm512_set1_pd(1.0 / 2048)};
}

// C / |d|^3 where r2 > 0 (and the lane is in `live`), else 0: a coincident
// pair's 0 / 0 never reaches the sums. As sqrt(r2) times C / r2^2, so that
// the square root and the division start together.
template <bool masked>
IDEALGAS_AVX512 [[gnu::always_inline]] inline __m512d exact_inverse_cube(__m512d r2,
                                                                         const Constants& k,
                                                                         __mmask8 live) {
  __mmask8 keep = _mm512_cmp_pd_mask(r2, _mm512_setzero_pd(), _CMP_GT_OQ);
  if constexpr (masked) keep &= live;
  return _mm512_maskz_mul_pd(keep, _mm512_sqrt_pd(r2),
                             _mm512_div_pd(k.coupling, _mm512_mul_pd(r2, r2)));
}

// C / |d|^3 from the estimate; lanes where it cannot serve are flagged in
// `doubtful`.
IDEALGAS_AVX512 [[gnu::always_inline]] inline __m512d estimated_inverse_cube(__m512d r2,
                                                                             const Constants& k,
                                                                             __mmask8& doubtful) {
  const __m512d y = _mm512_rsqrt14_pd(r2);
  const __m512d e = _mm512_fnmadd_pd(_mm512_mul_pd(r2, y), y, k.one);
  doubtful |= _mm512_cmp_pd_mask(_mm512_abs_pd(e), k.near, _CMP_NLT_UQ);
  const __m512d cy3 = _mm512_mul_pd(_mm512_mul_pd(k.coupling, y), _mm512_mul_pd(y, y));
  const __m512d e2 = _mm512_mul_pd(e, e);
  const __m512d low = _mm512_fmadd_pd(k.c1, e, k.one);
  const __m512d high = _mm512_fmadd_pd(k.c4, e2, _mm512_fmadd_pd(k.c3, e, k.c2));
  return _mm512_mul_pd(cy3, _mm512_fmadd_pd(e2, high, low));
}

// The block's terms with the eight particles `j` (lanes outside `live` are
// past the last particle, or not the block's partners): each row's sums gain
// them, and the octet's own sums are returned. Row a takes the estimate if
// bit a of `estimated` is set; a doubtful estimate sends all the octet's
// estimated rows down the exact path.
template <int rows, unsigned estimated, bool masked>
IDEALGAS_AVX512 [[gnu::always_inline]] inline Octet add_octet(RowBlock<rows>& block, const Octet& j,
                                                              const Constants& k, __mmask8 live) {
  __m512d dx[rows], dy[rows], dz[rows], r2[rows], s[rows];
  __mmask8 doubtful = 0;
#pragma GCC unroll 4
  for (int a = 0; a < rows; ++a) {
    dx[a] = _mm512_sub_pd(j.x, block.position[a].x);
    dy[a] = _mm512_sub_pd(j.y, block.position[a].y);
    dz[a] = _mm512_sub_pd(j.z, block.position[a].z);
    r2[a] =
        _mm512_fmadd_pd(dz[a], dz[a], _mm512_fmadd_pd(dy[a], dy[a], _mm512_mul_pd(dx[a], dx[a])));
    s[a] = (estimated >> a & 1) ? estimated_inverse_cube(r2[a], k, doubtful)
                                : exact_inverse_cube<masked>(r2[a], k, live);
  }
  if constexpr (estimated != 0) {
    if (doubtful != 0) [[unlikely]] {
#pragma GCC unroll 4
      for (int a = 0; a < rows; ++a)
        if (estimated >> a & 1) s[a] = exact_inverse_cube<true>(r2[a], k, live);
    } else if constexpr (masked) {
#pragma GCC unroll 4
      for (int a = 0; a < rows; ++a)
        if (estimated >> a & 1) s[a] = _mm512_maskz_mov_pd(live, s[a]);
    }
  }
  Octet j_sum;
#pragma GCC unroll 4
  for (int a = 0; a < rows; ++a) {
    const __m512d sx = _mm512_mul_pd(s[a], dx[a]), sy = _mm512_mul_pd(s[a], dy[a]),
                  sz = _mm512_mul_pd(s[a], dz[a]);
    block.sum[a].x = _mm512_add_pd(block.sum[a].x, sx);
    block.sum[a].y = _mm512_add_pd(block.sum[a].y, sy);
    block.sum[a].z = _mm512_add_pd(block.sum[a].z, sz);
    if (a == 0) {
      j_sum = {sx, sy, sz};
    } else {
      j_sum.x = _mm512_add_pd(j_sum.x, sx);
      j_sum.y = _mm512_add_pd(j_sum.y, sy);
      j_sum.z = _mm512_add_pd(j_sum.z, sz);
    }
  }
  return j_sum;
}

IDEALGAS_AVX512 inline Octet load_octet(Coordinates r, std::size_t j) {
  return {_mm512_loadu_pd(r.x + j), _mm512_loadu_pd(r.y + j), _mm512_loadu_pd(r.z + j)};
}

// Masked loads read zeros outside `live`; masked stores leave memory there alone.
IDEALGAS_AVX512 inline Octet load_octet(Coordinates r, std::size_t j, __mmask8 live) {
  return {_mm512_maskz_loadu_pd(live, r.x + j), _mm512_maskz_loadu_pd(live, r.y + j),
          _mm512_maskz_loadu_pd(live, r.z + j)};
}

// The terms act on j along r_j - r_i: away from row i.
IDEALGAS_AVX512 inline void add_to(ForceSums f, std::size_t j, const Octet& terms) {
  _mm512_storeu_pd(f.x + j, _mm512_add_pd(_mm512_loadu_pd(f.x + j), terms.x));
  _mm512_storeu_pd(f.y + j, _mm512_add_pd(_mm512_loadu_pd(f.y + j), terms.y));
  _mm512_storeu_pd(f.z + j, _mm512_add_pd(_mm512_loadu_pd(f.z + j), terms.z));
}

IDEALGAS_AVX512 inline void add_to(ForceSums f, std::size_t j, const Octet& terms, __mmask8 live) {
  _mm512_mask_storeu_pd(f.x + j, live,
                        _mm512_add_pd(_mm512_maskz_loadu_pd(live, f.x + j), terms.x));
  _mm512_mask_storeu_pd(f.y + j, live,
                        _mm512_add_pd(_mm512_maskz_loadu_pd(live, f.y + j), terms.y));
  _mm512_mask_storeu_pd(f.z + j, live,
                        _mm512_add_pd(_mm512_maskz_loadu_pd(live, f.z + j), terms.z));
}

IDEALGAS_AVX512 inline __mmask8 first_lanes(std::size_t count) {
  return static_cast<__mmask8>((1u << count) - 1);
}

// Four rows' totals of one component, in one vector: [row 0, ..., row 3].
IDEALGAS_AVX512 inline __m256d row_totals(const __m512d (&s)[4]) {
  __m256d half[4];
  for (int a = 0; a < 4; ++a)
    half[a] = _mm256_add_pd(_mm512_castpd512_pd256(s[a]), _mm512_extractf64x4_pd(s[a], 1));
  const __m256d h01 = _mm256_hadd_pd(half[0], half[1]);  // 0: lanes 0+1, 1: 0+1, 0: 2+3, 1: 2+3
  const __m256d h23 = _mm256_hadd_pd(half[2], half[3]);
  return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20),
                       _mm256_permute2f128_pd(h01, h23, 0x31));
}

// The rows' sums act on the rows along r_i - r_j: subtracted.
template <int rows>
IDEALGAS_AVX512 inline void subtract_row_sums(const RowBlock<rows>& block, std::size_t i0,
                                              ForceSums f) {
  if constexpr (rows == 4) {
    __m512d x[4], y[4], z[4];
    for (int a = 0; a < 4; ++a) x[a] = block.sum[a].x, y[a] = block.sum[a].y, z[a] = block.sum[a].z;
    _mm256_storeu_pd(f.x + i0, _mm256_sub_pd(_mm256_loadu_pd(f.x + i0), row_totals(x)));
    _mm256_storeu_pd(f.y + i0, _mm256_sub_pd(_mm256_loadu_pd(f.y + i0), row_totals(y)));
    _mm256_storeu_pd(f.z + i0, _mm256_sub_pd(_mm256_loadu_pd(f.z + i0), row_totals(z)));
  } else {
    for (int a = 0; a < rows; ++a) {
      f.x[i0 + a] -= _mm512_reduce_add_pd(block.sum[a].x);
      f.y[i0 + a] -= _mm512_reduce_add_pd(block.sum[a].y);
      f.z[i0 + a] -= _mm512_reduce_add_pd(block.sum[a].z);
    }
  }
}

// Rows i0 ... i0 + rows - 1 against the particles j_begin ... r.n - 1,
// eight at a time, each loaded octet serving every row of the block and each
// octet's forces read and written once a block. With `own`, the block's own
// pairs come first, as one exact octet of its rows into the rows' sums alone:
// each pair is computed from both ends, and a row's lane with itself is a
// coincident pair, which adds nothing.
template <int rows, unsigned estimated>
IDEALGAS_AVX512 void row_block(Coordinates r, const Constants& k, std::size_t i0,
                               std::size_t j_begin, bool own, ForceSums f) {
  RowBlock<rows> block;
  for (int a = 0; a < rows; ++a) {
    block.position[a] = {_mm512_set1_pd(r.x[i0 + a]), _mm512_set1_pd(r.y[i0 + a]),
                         _mm512_set1_pd(r.z[i0 + a])};
    block.sum[a] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
  }
  if (rows > 1 && own) {
    const __mmask8 block_lanes = first_lanes(rows);
    add_octet<rows, 0, true>(block, load_octet(r, i0, block_lanes), k, block_lanes);
  }
  std::size_t j = j_begin;
  for (; j + lanes <= r.n; j += lanes)
    add_to(f, j, add_octet<rows, estimated, false>(block, load_octet(r, j), k, 0xff));
  if (j < r.n) {
    const __mmask8 tail = first_lanes(r.n - j);
    add_to(f, j, add_octet<rows, estimated, true>(block, load_octet(r, j, tail), k, tail), tail);
  }
  subtract_row_sums(block, i0, f);
}

template <unsigned estimated>
IDEALGAS_AVX512 void rows_of(Coordinates r, double coupling, std::size_t row_begin,
                             std::size_t row_end, std::size_t column_begin, ForceSums f) {
  const Constants k = constants_for(coupling);
  const bool triangle = column_begin <= row_begin;
  std::size_t i = row_begin;
  for (; i + block_rows <= row_end; i += block_rows)
    row_block<block_rows, estimated>(r, k, i, triangle ? i + block_rows : column_begin, triangle,
                                     f);
  for (; i < row_end; ++i) row_block<1, 0>(r, k, i, triangle ? i + 1 : column_begin, false, f);
}

// Bit a set: row a of a block takes the estimate. Two rows in four: measured
// on a Zen 5 core (AMD EPYC, KVM, shared) against the exact kernel, 8 to 15%
// faster at N = 100 to 4,000 in a quiet spell and 3 to 4% under load; one
// row in four 6 to 10%, three in four 5 to 10%, all four slower. The 512-bit
// divider leaves the FMA pipes less room than the 256-bit one.
constexpr unsigned estimated_rows = 0b1010;

}  // namespace

void avx512_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                 std::size_t column_begin, ForceSums f) {
  rows_of<0>(r, coupling, row_begin, row_end, column_begin, f);
}

void avx512_split_rows(Coordinates r, double coupling, std::size_t row_begin, std::size_t row_end,
                       std::size_t column_begin, ForceSums f) {
  rows_of<estimated_rows>(r, coupling, row_begin, row_end, column_begin, f);
}

#undef IDEALGAS_AVX512

}  // namespace idealgas::pair_kernels

#pragma GCC diagnostic pop

#endif  // __x86_64__
