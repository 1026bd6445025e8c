#include "core/walls.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define IDEALGAS_WALLS_AVX2 1
#else
#define IDEALGAS_WALLS_AVX2 0
#endif

namespace idealgas {

namespace {

// A particle went `overshoot` past the contact plane it first hits, in a slot of
// free width `width`. It bounces `bounces` times in all and ends `depth` inside
// the last plane it touched.
struct Fold {
  double depth;
  double bounces;
};

Fold fold(double overshoot, double width) {
  if (overshoot < width) return {overshoot, 1};
  const double depth = std::fmod(overshoot, width);  // exact
  const double crossings = std::round((overshoot - depth) / width);
  return {depth, crossings + 1};
}

bool is_odd(double count) { return std::fmod(count, 2) == 1; }

Reflection reflect_from_low(double x, double v, double lo, double hi) {
  const double overshoot = lo - x;
  if (overshoot < hi - lo) return {2 * lo - x, -v, 1, 0};  // the usual single bounce
  const auto [depth, bounces] = fold(overshoot, hi - lo);
  const double high_hits = std::floor(bounces / 2);
  if (is_odd(bounces)) return {lo + depth, -v, bounces - high_hits, high_hits};
  return {hi - depth, v, bounces - high_hits, high_hits};
}

Reflection reflect_from_high(double x, double v, double lo, double hi) {
  const double overshoot = x - hi;
  if (overshoot < hi - lo) return {2 * hi - x, -v, 0, 1};
  const auto [depth, bounces] = fold(overshoot, hi - lo);
  const double low_hits = std::floor(bounces / 2);
  if (is_odd(bounces)) return {hi - depth, -v, low_hits, bounces - low_hits};
  return {lo + depth, v, low_hits, bounces - low_hits};
}

}  // namespace

Reflection reflect_specular(double x, double v, double lo, double hi) {
  if (!std::isfinite(x)) return {x, v, 0, 0};
  if (x <= lo && v < 0) return reflect_from_low(x, v, lo, hi);
  if (x >= hi && v > 0) return reflect_from_high(x, v, lo, hi);
  return {x, v, 0, 0};
}

namespace {

// One axis for the common cases: no reflection, or a single bounce (the
// overshoot is less than the free width), written at once with the impulse
// each particle gives each wall (an exact zero for none). Returns whether any
// particle needs the general fold instead; such a particle is left untouched.
bool bounce_axis_portable(double* position, double* velocity, double* low_impulse,
                          double* high_impulse, int n, double lo, double hi) {
  const double width = hi - lo;
  bool any_fold = false;
  for (int i = 0; i < n; ++i) {
    const double x = position[i], v = velocity[i];
    low_impulse[i] = high_impulse[i] = 0.0;
    const bool low = x <= lo && v < 0, high = x >= hi && v > 0;
    if (!(low || high)) continue;
    if (!((low ? lo - x : x - hi) < width)) {  // also a non-finite overshoot
      any_fold = true;
      continue;
    }
    position[i] = low ? 2 * lo - x : 2 * hi - x;
    velocity[i] = -v;
    (low ? low_impulse : high_impulse)[i] = two_m * -v;  // 2 m times the new component
  }
  return any_fold;
}

#if IDEALGAS_WALLS_AVX2
// The same four particles at a time, with masks in place of branches: a
// quarter of the coordinates reflect at a step, which no branch predictor
// guesses. Every lane computes exactly what the portable loop stores.
[[gnu::target("avx2")]] bool bounce_axis_avx2(double* position, double* velocity,
                                              double* low_impulse, double* high_impulse, int n,
                                              double lo, double hi) {
  const __m256d lo4 = _mm256_set1_pd(lo), hi4 = _mm256_set1_pd(hi);
  const __m256d width4 = _mm256_set1_pd(hi - lo), zero = _mm256_setzero_pd();
  const __m256d two_lo = _mm256_set1_pd(2 * lo), two_hi = _mm256_set1_pd(2 * hi);
  const __m256d two_m4 = _mm256_set1_pd(two_m), sign = _mm256_set1_pd(-0.0);
  __m256d folds = zero;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_loadu_pd(position + i), v = _mm256_loadu_pd(velocity + i);
    const __m256d low =
        _mm256_and_pd(_mm256_cmp_pd(x, lo4, _CMP_LE_OQ), _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
    const __m256d high =
        _mm256_and_pd(_mm256_cmp_pd(x, hi4, _CMP_GE_OQ), _mm256_cmp_pd(v, zero, _CMP_GT_OQ));
    // The overshoot past the plane being approached; only a hit lane's counts.
    const __m256d overshoot = _mm256_blendv_pd(_mm256_sub_pd(x, hi4), _mm256_sub_pd(lo4, x), low);
    const __m256d hit = _mm256_or_pd(low, high);
    const __m256d near = _mm256_cmp_pd(overshoot, width4, _CMP_LT_OQ);  // false for NaN
    const __m256d bounce = _mm256_and_pd(hit, near);
    folds = _mm256_or_pd(folds, _mm256_andnot_pd(near, hit));
    const __m256d plane_twice = _mm256_blendv_pd(two_hi, two_lo, low);
    const __m256d new_x = _mm256_blendv_pd(x, _mm256_sub_pd(plane_twice, x), bounce);
    const __m256d reversed = _mm256_xor_pd(v, sign);
    const __m256d impulse = _mm256_and_pd(_mm256_mul_pd(two_m4, reversed), bounce);
    _mm256_storeu_pd(position + i, new_x);
    _mm256_storeu_pd(velocity + i, _mm256_blendv_pd(v, reversed, bounce));
    _mm256_storeu_pd(low_impulse + i, _mm256_and_pd(impulse, low));
    _mm256_storeu_pd(high_impulse + i, _mm256_and_pd(impulse, high));
  }
  const bool any_fold = _mm256_movemask_pd(folds) != 0;
  if (i == n) return any_fold;
  _mm256_zeroupper();  // the portable loop is SSE code
  return bounce_axis_portable(position + i, velocity + i, low_impulse + i, high_impulse + i, n - i,
                              lo, hi) ||
         any_fold;
}
#endif

// The rare particles that crossed the whole free width, or went non-finite.
void reflect_axis_folds(double* position, double* velocity, double* low_impulse,
                        double* high_impulse, int n, double lo, double hi) {
  const double width = hi - lo;
  for (int i = 0; i < n; ++i) {
    const double x = position[i], v = velocity[i];
    const bool low = x <= lo && v < 0, high = x >= hi && v > 0;
    if (!(low || high) || (low ? lo - x : x - hi) < width) continue;
    const Reflection hit = reflect_specular(x, v, lo, hi);
    position[i] = hit.position;
    velocity[i] = hit.velocity;
    const double speed = std::abs(hit.velocity);
    low_impulse[i] = hit.low_hits > 0 ? hit.low_hits * (two_m * speed) : 0.0;
    high_impulse[i] = hit.high_hits > 0 ? hit.high_hits * (two_m * -speed) : 0.0;
  }
}

}  // namespace

bool bounce_axis(PairKernel kernel, double* position, double* velocity, double* low_impulse,
                 double* high_impulse, int n, double lo, double hi) {
#if IDEALGAS_WALLS_AVX2
  if (kernel != PairKernel::portable)
    return bounce_axis_avx2(position, velocity, low_impulse, high_impulse, n, lo, hi);
#endif
  (void)kernel;
  return bounce_axis_portable(position, velocity, low_impulse, high_impulse, n, lo, hi);
}

void reflect_axis(PairKernel kernel, double* position, double* velocity, double* low_impulse,
                  double* high_impulse, int n, double lo, double hi) {
  if (bounce_axis(kernel, position, velocity, low_impulse, high_impulse, n, lo, hi))
    reflect_axis_folds(position, velocity, low_impulse, high_impulse, n, lo, hi);
}

}  // namespace idealgas
