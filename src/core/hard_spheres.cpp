#include "core/hard_spheres.h"

#include "core/elastic_collision.h"

#include <algorithm>
#include <bit>
#if defined(__x86_64__)
// GCC 12 warns that its own AVX-512 intrinsics read an undefined vector
// (_mm512_undefined_pd, as their unused merge source): a false alarm, fixed
// in GCC 13.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "core/ideal_gaz.h"
#include "core/pair_force.h"

namespace idealgas {

namespace {

// A cell this much wider than a diameter, so that rounding in a position can
// never put two touching spheres two cells apart.
constexpr double cell_safety = 1 + 1e-9;

// Spheres per cell the grid aims at, from the packing fraction. Fewer means
// more crossing events, more means more pairs to check at each event. In a
// dilute gas wall hits far outnumber collisions, and each one checks the
// sphere's neighbourhood, so cells hold about one sphere; in a dense gas the
// collisions dominate and the cells shrink towards a diameter. (Measured with
// bench/hard_spheres_bench at packings 0.003 and 0.1.)
double spheres_per_cell(double packing) { return std::clamp(0.01 / packing, 0.2, 1.0); }

int cells_on_axis(double width, double diameter, double target_size) {
  if (diameter == 0) return 1;  // point spheres never meet: no grid needed
  const double most = std::floor(width / (diameter * cell_safety));
  const double wanted = std::round(width / target_size);
  const int cells = static_cast<int>(std::clamp(std::min(most, wanted), 1.0, 1e6));
  // With two cells, every sphere's neighbourhood is the whole axis anyway:
  // crossings between them would find no new partner.
  return cells == 2 ? 1 : cells;
}

}  // namespace

HardSphereFlight::SortedCourses::SortedCourses(int n) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (auto* a : {&x, &y, &z, &vx, &vy, &vz}) a->assign(n + 3, none);
}

HardSphereFlight::HardSphereFlight(int particles, std::array<double, 3> extent, double radius,
                                   double mass, PartnerSearch search)
    : n_(particles),
      diameter_(2 * radius),
      diameter2_(4 * radius * radius),
      two_m_(2 * mass),
      spheres_(std::max(particles, 0) + 1),
      order_(particles),
      loaded_cell_(particles),
      search_(search),
      meetings_(0),
      pending_(particles),
      queue_(particles),
      large_queue_(queue_.bytes() > large_queue_bytes) {
  if (particles < 0 || !(radius >= 0)) throw std::invalid_argument("hard spheres: bad sizes");
  const double none = std::numeric_limits<double>::quiet_NaN();
  spheres_[particles] = {{none, none, none}, {none, none, none}, none, 0, -1};
  double free_volume = 1;
  for (int a = 0; a < 3; ++a) {
    lo_[a] = radius;
    hi_[a] = extent[a] - radius;
    if (!(hi_[a] > lo_[a])) throw std::invalid_argument("hard spheres: no room between the walls");
    free_volume *= hi_[a] - lo_[a];
  }
  const double packing =
      particles * std::numbers::pi * diameter_ * diameter_ * diameter_ / 6 / free_volume;
  const double target = std::cbrt(free_volume * spheres_per_cell(packing) / std::max(particles, 1));
  long total = 1;
  for (int a = 0; a < 3; ++a) {
    cells_[a] = cells_on_axis(hi_[a] - lo_[a], diameter_, target);
    cell_size_[a] = (hi_[a] - lo_[a]) / cells_[a];
    total *= cells_[a];
  }
  head_.assign(total, -1);
  large_grid_ = static_cast<std::size_t>(total) * sizeof(int) > large_queue_bytes;
  use_loops(EngineLoops::best);
  for (int a = 0; a < 3; ++a)
    if (hi_[a] - lo_[a] > hi_[sweep_axis_] - lo_[sweep_axis_]) sweep_axis_ = a;
  if (search_ == PartnerSearch::spans) start_without_grid();
}

// Spans pay where a sphere's span meets few others': its expected length is
// the mean speed along the sweep axis times the duration, there and back.
bool HardSphereFlight::spans_pay(const bit& v, double duration) const {
  if (n_ > spans_up_to || n_ == 0) return false;
  const std::vector<double>& along = sweep_axis_ == 0 ? v.x : sweep_axis_ == 1 ? v.y : v.z;
  double speed = 0;
  for (double u : along) speed += std::abs(u);
  speed /= n_;
  const double width = hi_[sweep_axis_] - lo_[sweep_axis_];
  const double overlap = std::min(1.0, (2 * speed * duration + 2 * diameter_) / width);
  return n_ * overlap <= most_span_partners;
}

void HardSphereFlight::choose_search(const bit& v, double duration) {
  if (search_ != PartnerSearch::automatic) return;
  search_ = spans_pay(v, duration) ? PartnerSearch::spans : PartnerSearch::cell_grid;
  if (search_ == PartnerSearch::spans) start_without_grid();
}

// Without a grid the spheres keep the caller's numbers, and pairs are swept
// along the longest axis, where spans overlap least.
void HardSphereFlight::start_without_grid() {
  spans_ = true;
  for (int i = 0; i < n_; ++i) order_[i] = i;
  words_ = (n_ + 63) / 64;
  near_.assign(static_cast<std::size_t>(n_) * words_, 0);
  // Whole words of 64: the slots past the last sphere hold spans that come
  // near nothing.
  span_lo_.assign(static_cast<std::size_t>(words_) * 64, std::numeric_limits<double>::infinity());
  span_hi_.assign(static_cast<std::size_t>(words_) * 64, -std::numeric_limits<double>::infinity());
  by_span_ = order_;
  sorted_lo_.assign(n_, 0);
  sorted_courses_ = SortedCourses(n_);
  meetings_ = Meetings(n_);
  candidates_.assign(n_ + near_slack, n_);
  // A diameter, widened by far more than the rounding of positions in the box.
  span_reach_ = diameter_ * (1 + 1e-9) + 1e-12 * (hi_[sweep_axis_] + diameter_);
}

void HardSphereFlight::insert(int i) {
  int& head = head_[flat(pending_[i].cell)];
  spheres_[i].next = head;
  pending_[i].previous = -1;
  if (head >= 0) pending_[head].previous = i;
  head = i;
}

// Without reading the cell's head (in a large gas, a wait on memory): only
// the neighbours' links, and the head where i is first, are written.
void HardSphereFlight::remove(int i) {
  const int previous = pending_[i].previous, next = spheres_[i].next;
  if (previous >= 0)
    spheres_[previous].next = next;
  else
    head_[flat(pending_[i].cell)] = next;
  if (next >= 0) pending_[next].previous = previous;
}

// Each list from the highest number down (insert puts a sphere first).
void HardSphereFlight::build_cells() {
  std::fill(head_.begin(), head_.end(), -1);
  for (int i = 0; i < n_; ++i) {
    const int cell = loaded_cell_[order_[i]];
    pending_[i].cell = {cell % cells_[0], cell / cells_[0] % cells_[1],
                        cell / cells_[0] / cells_[1]};
    insert(i);
  }
}

int HardSphereFlight::cell_at(const std::array<double, 3>& x) const {
  std::array<int, 3> c;
  for (int a = 0; a < 3; ++a) {
    const double place = std::floor((x[a] - lo_[a]) / cell_size_[a]);
    c[a] = static_cast<int>(std::clamp(place, 0.0, cells_[a] - 1.0));
  }
  return flat(c);
}

// Spheres numbered cell by cell (a counting sort), so that neighbours in
// space are neighbours in memory: in a large gas each prediction would
// otherwise wait on a cache miss for its partner.
void HardSphereFlight::load_in_cell_order(const bit& r, const bit& v) {
  if (spans_) {
    for (int i = 0; i < n_; ++i) {
      spheres_[i] = {{r.x[i], r.y[i], r.z[i]}, {v.x[i], v.y[i], v.z[i]}, 0, 0, -1};
    }
    return;
  }
  std::fill(head_.begin(), head_.end(), 0);  // as counts, then as starts
  for (int k = 0; k < n_; ++k) ++head_[loaded_cell_[k] = cell_at({r.x[k], r.y[k], r.z[k]})];
  int start = 0;
  for (int& count : head_) start += std::exchange(count, start);
  for (int k = 0; k < n_; ++k) order_[head_[loaded_cell_[k]]++] = k;
  for (int i = 0; i < n_; ++i) {
    const int k = order_[i];
    spheres_[i] = {{r.x[k], r.y[k], r.z[k]}, {v.x[k], v.y[k], v.z[k]}, 0, 0, -1};
  }
}

void HardSphereFlight::move_to_now(int i) {
  Sphere& s = spheres_[i];
  const double dt = now_ - s.time;
  s.time = now_;
  if (dt == 0) return;
  for (int a = 0; a < 3; ++a) s.r[a] += s.v[a] * dt;
}

namespace {

// `yes` where `choose`, else `no`, by masks on the bits (a ?: on doubles may
// become a branch).
inline double pick(bool choose, double yes, double no) {
  std::uint64_t y, n;
  std::memcpy(&y, &yes, sizeof y);
  std::memcpy(&n, &no, sizeof n);
  const std::uint64_t take = 0 - static_cast<std::uint64_t>(choose);
  const std::uint64_t bits = (y & take) | (n & ~take);
  double picked;
  std::memcpy(&picked, &bits, sizeof picked);
  return picked;
}

// How far ahead the quick tests look: the time left, with a margin, so that
// their rounding never drops a pair that meets within the flight (the exact
// test follows).
double horizon(double now, double end) { return (end - now) * (1 + 1e-6) + 1e-9; }

// The contact of two spheres, if they approach and reach a separation of one
// diameter. With d = r_i - r_j and u = v_i - v_j at the present,
// |d + u t|^2 = s^2 has its earlier root at
//   t = c / (-b + sqrt(b^2 - a c)),  a = u.u, b = d.u < 0, c = d.d - s^2,
// the form that loses no digits to cancellation. A pair that already touches
// (c <= 0, by rounding) and approaches collides at once. A quick test comes
// first, necessary for a contact within the horizon h: the pair is touching
// (c <= 0), or closest before h (b + a h >= 0), or within a diameter at h
// (c + (2 b + a h) h <= 0). Only the few pairs that pass take the square root
// and the division.
//
// The loops run over several pairs at once, each pair's test and time
// computed without branches (whether a pair approaches is a coin toss that
// no predictor guesses). The arithmetic is the same, operation for
// operation, in the portable, AVX2 and AVX-512 loops (no fused
// multiply-adds: the build turns contraction off), so all give the same bits.
struct Window {
  double diameter2, now, end, h;
};

Window window(double diameter2, double now, double end) {
  return {diameter2, now, end, horizon(now, end)};
}

// Whether the pair meets by the end of the flight, and when.
inline bool contact_portable(const Window& w, const std::array<double, 3>& d,
                             const std::array<double, 3>& u, double& when) {
  const double b = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  const double c = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - w.diameter2;
  const double a = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const double discriminant = b * b - a * c;
  const bool meets = b < 0 && discriminant >= 0;
  const bool soon = c <= 0 || b + a * w.h >= 0 || c + ((b + b) + a * w.h) * w.h <= 0;
  if (!(meets && soon)) return false;
  const double root = std::sqrt(std::max(discriminant, 0.0));
  when = w.now + (c > 0 ? c / (-b + root) : 0);
  return when <= w.end;
}

using Sphere = HardSphereFlight::Sphere;

// The sphere against the partners listed in `candidates` (m of them, then
// at least seven sentinels: the sphere past the last, which holds NaN and so
// never meets), each brought to the present from its own time (r + v t, t
// the time since its own). The pairs that meet go to `found` in the order
// listed, as partner and time; returns how many.
int meetings_portable(const HardSphereFlight::PairSource& ps, const Sphere* spheres,
                      const int* candidates, int m, double end, HardSphereFlight::Meetings& found) {
  const Window w = window(ps.diameter2, ps.now, end);
  int count = 0;
  for (int k = 0; k < m; ++k) {
    const int j = candidates[k];
    const Sphere& q = spheres[j];
    const double tq = ps.now - q.time;
    const std::array<double, 3> d{ps.r[0] - (q.r[0] + q.v[0] * tq),
                                  ps.r[1] - (q.r[1] + q.v[1] * tq),
                                  ps.r[2] - (q.r[2] + q.v[2] * tq)};
    const std::array<double, 3> u{ps.v[0] - q.v[0], ps.v[1] - q.v[1], ps.v[2] - q.v[2]};
    double when;
    if (contact_portable(w, d, u, when)) found.index[count] = j, found.when[count++] = when;
  }
  return count;
}

// At the start of a flight, when every course starts now: the sphere against
// the partners from ... to (not included) of `c`, the courses in the order
// of their spans. The pairs that meet go to `found` as the partner's place in
// that order and the time. A pair's separation and relative velocity are
// taken from the sphere to the partner whichever has the lower number: both
// change sign exactly, their products do not change at all, so the time is
// the same either way.
int start_meetings_portable(const HardSphereFlight::PairSource& ps,
                            const HardSphereFlight::SortedCourses& c, int from, int to,
                            const Window& w, HardSphereFlight::Meetings& found) {
  int count = 0;
  for (int q = from; q < to; ++q) {
    double when;
    if (contact_portable(w, {ps.r[0] - c.x[q], ps.r[1] - c.y[q], ps.r[2] - c.z[q]},
                         {ps.v[0] - c.vx[q], ps.v[1] - c.vy[q], ps.v[2] - c.vz[q]}, when))
      found.index[count] = q, found.when[count++] = when;
  }
  return count;
}

#if defined(__x86_64__)
// contact_portable for four pairs; returns the lanes that meet, their times
// in `when`.
[[gnu::target("avx2")]] inline int contacts_avx2(const Window& w, __m256d d0, __m256d d1,
                                                 __m256d d2, __m256d u0, __m256d u1, __m256d u2,
                                                 double* when) {
  const __m256d zero = _mm256_setzero_pd(), h = _mm256_set1_pd(w.h);
  const __m256d b = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, u0), _mm256_mul_pd(d1, u1)),
                                  _mm256_mul_pd(d2, u2));
  const __m256d c =
      _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)),
                                  _mm256_mul_pd(d2, d2)),
                    _mm256_set1_pd(w.diameter2));
  const __m256d a = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(u0, u0), _mm256_mul_pd(u1, u1)),
                                  _mm256_mul_pd(u2, u2));
  const __m256d discriminant = _mm256_sub_pd(_mm256_mul_pd(b, b), _mm256_mul_pd(a, c));
  const __m256d meets = _mm256_and_pd(_mm256_cmp_pd(b, zero, _CMP_LT_OQ),
                                      _mm256_cmp_pd(discriminant, zero, _CMP_GE_OQ));
  const __m256d closest_in_time =
      _mm256_cmp_pd(_mm256_add_pd(b, _mm256_mul_pd(a, h)), zero, _CMP_GE_OQ);
  const __m256d gap_at_horizon =
      _mm256_add_pd(c, _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(b, b), _mm256_mul_pd(a, h)), h));
  const __m256d soon =
      _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(c, zero, _CMP_LE_OQ), closest_in_time),
                   _mm256_cmp_pd(gap_at_horizon, zero, _CMP_LE_OQ));
  const __m256d chosen = _mm256_and_pd(meets, soon);
  if (_mm256_movemask_pd(chosen) == 0) return 0;
  const __m256d root = _mm256_sqrt_pd(_mm256_max_pd(zero, discriminant));
  const __m256d quotient = _mm256_div_pd(c, _mm256_sub_pd(root, b));
  const __m256d t = _mm256_blendv_pd(zero, quotient, _mm256_cmp_pd(c, zero, _CMP_GT_OQ));
  const __m256d at = _mm256_add_pd(_mm256_set1_pd(w.now), t);
  _mm256_storeu_pd(when, at);
  return _mm256_movemask_pd(
      _mm256_and_pd(chosen, _mm256_cmp_pd(at, _mm256_set1_pd(w.end), _CMP_LE_OQ)));
}

// A sphere's line as two halves, (x, y, z, vx) and (vy, vz, time, -).
static_assert(offsetof(Sphere, r) == 0 && offsetof(Sphere, v) == 24 &&
              offsetof(Sphere, time) == 48 && alignof(Sphere) == 64);

// Four partners at a time, each sphere's line read as two loads and the four
// turned into arrays of x, y, z, ... (a transpose of two 4 x 4 blocks), which
// costs less than gathering every field.
[[gnu::target("avx2")]] int meetings_avx2(const HardSphereFlight::PairSource& ps,
                                          const Sphere* spheres, const int* candidates, int m,
                                          double end, HardSphereFlight::Meetings& found) {
  const Window w = window(ps.diameter2, ps.now, end);
  const __m256d now = _mm256_set1_pd(ps.now);
  int count = 0;
  for (int k = 0; k < m; k += 4) {
    const double* a = spheres[candidates[k]].r.data();
    const double* b = spheres[candidates[k + 1]].r.data();
    const double* c = spheres[candidates[k + 2]].r.data();
    const double* e = spheres[candidates[k + 3]].r.data();
    const __m256d a0 = _mm256_load_pd(a), b0 = _mm256_load_pd(b), c0 = _mm256_load_pd(c),
                  e0 = _mm256_load_pd(e);
    const __m256d a1 = _mm256_load_pd(a + 4), b1 = _mm256_load_pd(b + 4),
                  c1 = _mm256_load_pd(c + 4), e1 = _mm256_load_pd(e + 4);
    // (x_a, x_b, z_a, z_b), (y_a, y_b, vx_a, vx_b), likewise c and e
    const __m256d xz_ab = _mm256_unpacklo_pd(a0, b0), yv_ab = _mm256_unpackhi_pd(a0, b0);
    const __m256d xz_ce = _mm256_unpacklo_pd(c0, e0), yv_ce = _mm256_unpackhi_pd(c0, e0);
    // (vy_a, vy_b, t_a, t_b), (vz_a, vz_b, -, -)
    const __m256d vt_ab = _mm256_unpacklo_pd(a1, b1), vz_ab = _mm256_unpackhi_pd(a1, b1);
    const __m256d vt_ce = _mm256_unpacklo_pd(c1, e1), vz_ce = _mm256_unpackhi_pd(c1, e1);
    const __m256d vx = _mm256_permute2f128_pd(yv_ab, yv_ce, 0x31);
    const __m256d vy = _mm256_permute2f128_pd(vt_ab, vt_ce, 0x20);
    const __m256d vz = _mm256_permute2f128_pd(vz_ab, vz_ce, 0x20);
    const __m256d tq = _mm256_sub_pd(now, _mm256_permute2f128_pd(vt_ab, vt_ce, 0x31));
    const __m256d x =
        _mm256_add_pd(_mm256_permute2f128_pd(xz_ab, xz_ce, 0x20), _mm256_mul_pd(vx, tq));
    const __m256d y =
        _mm256_add_pd(_mm256_permute2f128_pd(yv_ab, yv_ce, 0x20), _mm256_mul_pd(vy, tq));
    const __m256d z =
        _mm256_add_pd(_mm256_permute2f128_pd(xz_ab, xz_ce, 0x31), _mm256_mul_pd(vz, tq));
    double when[4];
    int hits = contacts_avx2(
        w, _mm256_sub_pd(_mm256_set1_pd(ps.r[0]), x), _mm256_sub_pd(_mm256_set1_pd(ps.r[1]), y),
        _mm256_sub_pd(_mm256_set1_pd(ps.r[2]), z), _mm256_sub_pd(_mm256_set1_pd(ps.v[0]), vx),
        _mm256_sub_pd(_mm256_set1_pd(ps.v[1]), vy), _mm256_sub_pd(_mm256_set1_pd(ps.v[2]), vz),
        when);
    for (; hits != 0; hits &= hits - 1) {
      const int lane = __builtin_ctz(static_cast<unsigned>(hits));
      found.index[count] = candidates[k + lane], found.when[count++] = when[lane];
    }
  }
  return count;
}

// Eight partners at a time where the CPU has the instructions for eight: the
// same operations as contacts_avx2, lane for lane, so the same bits. Each
// sphere's line is one load, and the eight lines are turned into arrays of
// x, y, z, ... (a transpose of an 8 x 8 block).
[[gnu::target("avx512f")]] int meetings_avx512(const HardSphereFlight::PairSource& ps,
                                               const Sphere* spheres, const int* candidates,
                                               int m, double end,
                                               HardSphereFlight::Meetings& found) {
  const Window w = window(ps.diameter2, ps.now, end);
  const __m512d now = _mm512_set1_pd(ps.now), zero = _mm512_setzero_pd();
  const __m512d h = _mm512_set1_pd(w.h), s2 = _mm512_set1_pd(w.diameter2);
  const __m512d last = _mm512_set1_pd(w.end);
  const __m512d px = _mm512_set1_pd(ps.r[0]), py = _mm512_set1_pd(ps.r[1]),
                pz = _mm512_set1_pd(ps.r[2]);
  const __m512d pvx = _mm512_set1_pd(ps.v[0]), pvy = _mm512_set1_pd(ps.v[1]),
                pvz = _mm512_set1_pd(ps.v[2]);
  int count = 0;
  for (int k = 0; k < m; k += 8) {
    // Lines a, b interleaved: fields (0, 2, 4, 6) of both, and (1, 3, 5, 7).
    __m512d even[4], odd[4];
    for (int l = 0; l < 4; ++l) {
      const __m512d a = _mm512_load_pd(spheres[candidates[k + 2 * l]].r.data());
      const __m512d b = _mm512_load_pd(spheres[candidates[k + 2 * l + 1]].r.data());
      even[l] = _mm512_unpacklo_pd(a, b);
      odd[l] = _mm512_unpackhi_pd(a, b);
    }
    // Fields (0, 4) and (2, 6) of four lines, then (1, 5) and (3, 7).
    const __m512d f04a = _mm512_shuffle_f64x2(even[0], even[1], 0x88),
                  f26a = _mm512_shuffle_f64x2(even[0], even[1], 0xDD),
                  f04b = _mm512_shuffle_f64x2(even[2], even[3], 0x88),
                  f26b = _mm512_shuffle_f64x2(even[2], even[3], 0xDD),
                  f15a = _mm512_shuffle_f64x2(odd[0], odd[1], 0x88),
                  f37a = _mm512_shuffle_f64x2(odd[0], odd[1], 0xDD),
                  f15b = _mm512_shuffle_f64x2(odd[2], odd[3], 0x88),
                  f37b = _mm512_shuffle_f64x2(odd[2], odd[3], 0xDD);
    const __m512d vx = _mm512_shuffle_f64x2(f37a, f37b, 0x88);
    const __m512d vy = _mm512_shuffle_f64x2(f04a, f04b, 0xDD);
    const __m512d vz = _mm512_shuffle_f64x2(f15a, f15b, 0xDD);
    const __m512d tq = _mm512_sub_pd(now, _mm512_shuffle_f64x2(f26a, f26b, 0xDD));
    const __m512d x = _mm512_add_pd(_mm512_shuffle_f64x2(f04a, f04b, 0x88), _mm512_mul_pd(vx, tq));
    const __m512d y = _mm512_add_pd(_mm512_shuffle_f64x2(f15a, f15b, 0x88), _mm512_mul_pd(vy, tq));
    const __m512d z = _mm512_add_pd(_mm512_shuffle_f64x2(f26a, f26b, 0x88), _mm512_mul_pd(vz, tq));
    const __m512d d0 = _mm512_sub_pd(px, x), d1 = _mm512_sub_pd(py, y), d2 = _mm512_sub_pd(pz, z);
    const __m512d u0 = _mm512_sub_pd(pvx, vx), u1 = _mm512_sub_pd(pvy, vy),
                  u2 = _mm512_sub_pd(pvz, vz);
    const __m512d b = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(d0, u0), _mm512_mul_pd(d1, u1)),
                                    _mm512_mul_pd(d2, u2));
    const __m512d c =
        _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(d0, d0), _mm512_mul_pd(d1, d1)),
                                    _mm512_mul_pd(d2, d2)),
                      s2);
    const __m512d a = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(u0, u0), _mm512_mul_pd(u1, u1)),
                                    _mm512_mul_pd(u2, u2));
    const __m512d discriminant = _mm512_sub_pd(_mm512_mul_pd(b, b), _mm512_mul_pd(a, c));
    const __mmask8 meets = _mm512_cmp_pd_mask(b, zero, _CMP_LT_OQ) &
                           _mm512_cmp_pd_mask(discriminant, zero, _CMP_GE_OQ);
    const __m512d gap_at_horizon = _mm512_add_pd(
        c, _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(b, b), _mm512_mul_pd(a, h)), h));
    const __mmask8 soon =
        _mm512_cmp_pd_mask(c, zero, _CMP_LE_OQ) |
        _mm512_cmp_pd_mask(_mm512_add_pd(b, _mm512_mul_pd(a, h)), zero, _CMP_GE_OQ) |
        _mm512_cmp_pd_mask(gap_at_horizon, zero, _CMP_LE_OQ);
    const __mmask8 chosen = meets & soon;
    if (chosen == 0) continue;
    const __m512d root = _mm512_sqrt_pd(_mm512_max_pd(zero, discriminant));
    const __m512d quotient = _mm512_div_pd(c, _mm512_sub_pd(root, b));
    const __m512d t =
        _mm512_mask_blend_pd(_mm512_cmp_pd_mask(c, zero, _CMP_GT_OQ), zero, quotient);
    const __m512d at = _mm512_add_pd(now, t);
    double when[8];
    _mm512_storeu_pd(when, at);
    for (unsigned hits = chosen & _mm512_cmp_pd_mask(at, last, _CMP_LE_OQ); hits != 0;
         hits &= hits - 1) {
      const int lane = __builtin_ctz(hits);
      found.index[count] = candidates[k + lane], found.when[count++] = when[lane];
    }
  }
  return count;
}

// Four partners at a time, read in order; the lanes past `to` (other
// spheres, or the sentinels past the last) are left out.
[[gnu::target("avx2")]] int start_meetings_avx2(const HardSphereFlight::PairSource& ps,
                                                const HardSphereFlight::SortedCourses& c, int from,
                                                int to, const Window& w,
                                                HardSphereFlight::Meetings& found) {
  const __m256d x = _mm256_set1_pd(ps.r[0]), y = _mm256_set1_pd(ps.r[1]),
                z = _mm256_set1_pd(ps.r[2]);
  const __m256d vx = _mm256_set1_pd(ps.v[0]), vy = _mm256_set1_pd(ps.v[1]),
                vz = _mm256_set1_pd(ps.v[2]);
  int count = 0;
  for (int q = from; q < to; q += 4) {
    double when[4];
    int hits = contacts_avx2(
        w, _mm256_sub_pd(x, _mm256_loadu_pd(&c.x[q])), _mm256_sub_pd(y, _mm256_loadu_pd(&c.y[q])),
        _mm256_sub_pd(z, _mm256_loadu_pd(&c.z[q])), _mm256_sub_pd(vx, _mm256_loadu_pd(&c.vx[q])),
        _mm256_sub_pd(vy, _mm256_loadu_pd(&c.vy[q])), _mm256_sub_pd(vz, _mm256_loadu_pd(&c.vz[q])),
        when);
    if (to - q < 4) hits &= (1 << (to - q)) - 1;
    for (; hits != 0; hits &= hits - 1) {
      const int lane = __builtin_ctz(static_cast<unsigned>(hits));
      found.index[count] = q + lane, found.when[count++] = when[lane];
    }
  }
  return count;
}
#endif

// The spheres whose bits are set in a row of `words` 64-bit words, in
// ascending order, into `to`; returns how many. The loop ends at a count no
// predictor guesses, once a word.
int near_candidates_portable(const std::uint64_t* row, int words, int* to) {
  int m = 0;
  for (int w = 0; w < words; ++w)
    for (std::uint64_t bits = row[w]; bits != 0; bits &= bits - 1)
      to[m++] = w * 64 + std::countr_zero(bits);
  return m;
}

#if defined(__x86_64__)
// Sixteen bits at a time, the numbers of the set ones packed by one
// instruction (written sixteen wide: `to` has room for fifteen more past the
// last), without a branch on the bits.
[[gnu::target("avx512f")]] int near_candidates_avx512(const std::uint64_t* row, int words,
                                                      int* to) {
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int m = 0;
  for (int w = 0; w < words; ++w)
    for (int q = 0; q < 4; ++q) {
      const auto bits = static_cast<__mmask16>(row[w] >> (16 * q));
      const __m512i numbers = _mm512_add_epi32(lanes, _mm512_set1_epi32(64 * w + 16 * q));
      _mm512_storeu_si512(to + m, _mm512_maskz_compress_epi32(bits, numbers));
      m += std::popcount(static_cast<unsigned>(bits));
    }
  return m;
}
#endif

// Which of 64 spans [lo, hi] come within [from, to]: bit k for span k.
std::uint64_t spans_near_portable(const double* lo, const double* hi, double from, double to) {
  std::uint64_t word = 0;
  for (int k = 0; k < 64; ++k)
    word |= static_cast<std::uint64_t>(lo[k] <= to && hi[k] >= from) << k;
  return word;
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] std::uint64_t spans_near_avx2(const double* lo, const double* hi,
                                                      double from, double to) {
  const __m256d f = _mm256_set1_pd(from), t = _mm256_set1_pd(to);
  std::uint64_t word = 0;
  for (int k = 0; k < 64; k += 4) {
    const __m256d near = _mm256_and_pd(_mm256_cmp_pd(_mm256_loadu_pd(lo + k), t, _CMP_LE_OQ),
                                       _mm256_cmp_pd(_mm256_loadu_pd(hi + k), f, _CMP_GE_OQ));
    word |= static_cast<std::uint64_t>(_mm256_movemask_pd(near)) << k;
  }
  return word;
}
#endif

}  // namespace

// One set of the engine's inner loops: every set computes the same bits.
struct HardSphereFlight::Loops {
  int (*meetings)(const PairSource&, const Sphere*, const int*, int, double, Meetings&);
  // The same for at most four partners (a crossing's new layer, most often).
  int (*few_meetings)(const PairSource&, const Sphere*, const int*, int, double, Meetings&);
  int (*start_meetings)(const PairSource&, const SortedCourses&, int, int, const Window&,
                        Meetings&);
  std::uint64_t (*spans_near)(const double*, const double*, double, double);
  int (*near_candidates)(const std::uint64_t*, int, int*);
  bool four_lanes;  // the own events' lanes computed by the instructions for four
};

namespace {

constexpr HardSphereFlight::Loops portable_loops{meetings_portable,       meetings_portable,
                                                 start_meetings_portable, spans_near_portable,
                                                 near_candidates_portable, false};
#if defined(__x86_64__)
constexpr HardSphereFlight::Loops avx2_loops{meetings_avx2,           meetings_avx2,
                                             start_meetings_avx2, spans_near_avx2,
                                             near_candidates_portable, true};
constexpr HardSphereFlight::Loops avx512_loops{meetings_avx512,         meetings_avx2,
                                               start_meetings_avx2, spans_near_avx2,
                                               near_candidates_avx512, true};
#endif

}  // namespace

bool HardSphereFlight::loops_available(EngineLoops set) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (set == EngineLoops::avx2) return __builtin_cpu_supports("avx2");
  if (set == EngineLoops::avx512)
    return __builtin_cpu_supports("avx2") && kernel_available(PairKernel::avx512);
#endif
  return set == EngineLoops::portable || set == EngineLoops::best;
}

void HardSphereFlight::use_loops(EngineLoops set) {
  if (set == EngineLoops::best)
    set = loops_available(EngineLoops::avx512) ? EngineLoops::avx512
          : loops_available(EngineLoops::avx2) ? EngineLoops::avx2
                                               : EngineLoops::portable;
  if (!loops_available(set)) throw std::invalid_argument("hard spheres: loops not on this CPU");
  loop_set_ = set;
  loops_ = &portable_loops;
#if defined(__x86_64__)
  if (set == EngineLoops::avx2) loops_ = &avx2_loops;
  if (set == EngineLoops::avx512) loops_ = &avx512_loops;
#endif
}

// The own events' lanes of four doubles, computed by the instructions for four
// (AVX2) where the loop set has them, and as two pairs elsewhere: the same
// operations on the same values, so the same bits either way. Each body is
// written once and compiled into both.
#if defined(__x86_64__)
#define IDEALGAS_FOUR_LANES(name)                                                        \
  [[gnu::target("avx2")]] void HardSphereFlight::name##_four_lanes(int i) { name##_lanes(i); } \
  void HardSphereFlight::name(int i) {                                                   \
    if (loops_->four_lanes) return name##_four_lanes(i);                                 \
    name##_lanes(i);                                                                     \
  }
#else
#define IDEALGAS_FOUR_LANES(name) \
  void HardSphereFlight::name(int i) { name##_lanes(i); }
#endif

// The sphere's next wall contact or cell crossing, whichever comes first.
//
// All six times are computed first and then compared, so that the divisions
// run side by side rather than each waiting on the comparison before it. The
// comparisons are those of one pass over the axes: a wall wins a tie with an
// earlier candidate, a crossing does not.
[[gnu::always_inline]] inline void HardSphereFlight::predict_own_lanes(int i) {
  if (spans_) return predict_wall(i);
  using Lanes = double __attribute__((vector_size(32)));
  const Sphere& s = spheres_[i];
  const double elapsed = now_ - s.time;
  constexpr double never = std::numeric_limits<double>::infinity();
  const std::array<int, 3>& c = pending_[i].cell;
  const Lanes u{s.v[0], s.v[1], s.v[2], 0}, r{s.r[0], s.r[1], s.r[2], 0};
  const Lanes lo{lo_[0], lo_[1], lo_[2], 0}, hi{hi_[0], hi_[1], hi_[2], 0};
  const Lanes cell{static_cast<double>(c[0]), static_cast<double>(c[1]),
                   static_cast<double>(c[2]), 0};
  const Lanes last{cells_[0] - 1.0, cells_[1] - 1.0, cells_[2] - 1.0, 0};
  const Lanes size{cell_size_[0], cell_size_[1], cell_size_[2], 0};
  const Lanes zero{}, one{1, 1, 1, 1}, none{never, never, never, never};
  const Lanes x = r + u * elapsed;
  const auto up = u > 0;
  const auto has_next_cell = up ? cell < last : cell > zero;
  const Lanes boundary = lo + (cell + (up ? one : zero)) * size;
  const Lanes to_wall = ((up ? hi : lo) - x) / u;
  const Lanes to_boundary = (boundary - x) / u;
  const auto moving = u != 0;
  Lanes wall = moving ? (to_wall > 0 ? to_wall : zero) : none;
  const Lanes crossing = moving & has_next_cell ? (to_boundary > 0 ? to_boundary : zero) : none;
  // The wall met on each axis: the one ahead, but for a moving plane (which
  // may catch a sphere moving away from it).
  std::array<int, 3> wall_sides{u[0] > 0 ? 1 : 0, u[1] > 0 ? 1 : 0, u[2] > 0 ? 1 : 0};
  if (moving_axis_ >= 0) [[unlikely]] {
    const int a = moving_axis_;
    double time = wall[a];
    moving_plane_contact(x[a], u[a], time, wall_sides[a]);
    wall[a] = time;
  }
  double soonest = end_ - now_;
  int kind = -1;
  for (int a = 0; a < 3; ++a) {
    const int side = u[a] > 0 ? 1 : 0;
    const bool wall_first = wall[a] <= soonest;
    soonest = wall_first ? wall[a] : soonest;
    kind = wall_first ? 2 * a + wall_sides[a] : kind;
    const bool crossing_first = crossing[a] < soonest;
    soonest = crossing_first ? crossing[a] : soonest;
    kind = crossing_first ? crossing_kinds + 2 * a + side : kind;
  }
  Pending& pending = pending_[i];
  pending.own_time = pick(kind >= 0, now_ + soonest, EventTree::never);
  pending.own_kind = static_cast<std::int8_t>(kind);
}

IDEALGAS_FOUR_LANES(predict_own)

// The moving high plane and the fixed low one on its axis, for a centre at x
// moving at u (the present): the low plane where u < 0, the high one where
// u exceeds the plane's velocity (even moving away from it, if the plane
// comes faster), whichever is met first; `time` from now (never: infinite).
void HardSphereFlight::moving_plane_contact(double x, double u, double& time, int& side) const {
  const int a = moving_axis_;
  constexpr double never = std::numeric_limits<double>::infinity();
  const double to_low = u < 0 ? std::max((lo_[a] - x) / u, 0.0) : never;
  const double relative = u - plane_velocity_;
  const double to_high = relative > 0 ? std::max((plane(a, 1) - x) / relative, 0.0) : never;
  side = to_high <= to_low ? 1 : 0;
  time = std::min(to_low, to_high);
}

void HardSphereFlight::move_high_plane(int axis, double at_start, double velocity) {
  if (spans_ || search_ == PartnerSearch::spans)
    throw std::logic_error("hard spheres: a moving plane needs the cell grid");
  search_ = PartnerSearch::cell_grid;
  moving_axis_ = axis;
  hi_[axis] = at_start;
  plane_velocity_ = velocity;
}

// Without a grid, only the walls: the same times and the same choice as
// predict_own makes, the three axes side by side (one division for all) and
// each comparison a select rather than a branch (which wall comes first is a
// coin toss to a predictor). The fourth lane is unused.
[[gnu::always_inline]] inline void HardSphereFlight::predict_wall_lanes(int i) {
  using Lanes = double __attribute__((vector_size(32)));
  const Sphere& s = spheres_[i];
  const double elapsed = now_ - s.time;
  constexpr double never = std::numeric_limits<double>::infinity();
  const Lanes u{s.v[0], s.v[1], s.v[2], 0}, r{s.r[0], s.r[1], s.r[2], 0};
  const Lanes lo{lo_[0], lo_[1], lo_[2], 0}, hi{hi_[0], hi_[1], hi_[2], 0};
  const Lanes zero{}, none{never, never, never, never};
  const Lanes x = r + u * elapsed;
  const auto up = u > 0;
  const Lanes to_plane = ((up ? hi : lo) - x) / u;
  const Lanes wall = u != 0 ? (to_plane > 0 ? to_plane : zero) : none;
  // One pass over the axes, a wall winning a tie with an earlier candidate,
  // chooses the last axis whose time is the least of all and of the time
  // left (none if the time left is less): that least time found first, the
  // axis then read from the lanes that equal it, as integer work.
  const double soonest = std::min(std::min(std::min(end_ - now_, wall[0]), wall[1]), wall[2]);
  const Lanes least{soonest, soonest, soonest, soonest};
  const auto at_least = wall == least;
  const int axes = static_cast<int>((at_least[0] & 1) | (at_least[1] & 2) | (at_least[2] & 4));
  const int ups = static_cast<int>((up[0] & 1) | (up[1] & 2) | (up[2] & 4));
  const int a = 31 - __builtin_clz(static_cast<unsigned>(axes | 1));
  const int kind = axes != 0 ? 2 * a + ((ups >> a) & 1) : -1;
  Pending& pending = pending_[i];
  pending.own_time = pick(kind >= 0, now_ + soonest, EventTree::never);
  pending.own_kind = static_cast<std::int8_t>(kind);
}

IDEALGAS_FOUR_LANES(predict_wall)

// A contact of i with j at `when`, within the flight, among i's pending
// contacts in time order (after those of equal times), unless i holds as
// many earlier ones as it keeps; the latest is left out to make room.
inline void HardSphereFlight::consider_pair(int i, int j, double when) {
  Pending& p = pending_[i];
  int k = p.contact_count;
  if (k == contacts_kept) {
    p.contacts_left_out = true;
    if (!(when < p.contacts[k - 1].time)) return;
    --k;
  } else {
    ++p.contact_count;
  }
  for (; k > 0 && p.contacts[k - 1].time > when; --k) p.contacts[k] = p.contacts[k - 1];
  p.contacts[k] = {when, j, spheres_[j].count};
}

// Pairs of i with the spheres of the cells from ... to (clipped to the grid),
// those numbered above `above` only. `above` is -1 (every sphere) but at the
// start of a flight, when the spheres are numbered cell by cell and each
// cell's list runs from the highest number down (see build_cells): a list's
// spheres above `above` are then the ones before the first that is not. The
// partners are gathered first, brought to the present, then their contact
// times computed in one loop; the few that meet within the flight go to i's
// pending contacts in the order the cells list them.
void HardSphereFlight::predict_with_cells(int i, std::array<int, 3> from, std::array<int, 3> to,
                                          int above) {
  for (int a = 0; a < 3; ++a) {
    from[a] = std::max(from[a], 0);
    to[a] = std::min(to[a], cells_[a] - 1);
    if (from[a] > to[a]) return;  // a crossing into the grid's last layer: none beyond it
  }
  // The cells' heads first, read side by side, then the lists. A row of one
  // to three cells is read as three loads, the ones past its end written over
  // by the next row (a loop of a variable count would become a call to copy
  // a few bytes, each row waiting on the one before).
  std::array<int, 27 + 2> heads;
  int cells = 0;
  const int width = to[0] - from[0] + 1;
  const int second = std::min(1, width - 1), third = std::min(2, width - 1);
  for (int cz = from[2]; cz <= to[2]; ++cz)
    for (int cy = from[1]; cy <= to[1]; ++cy) {
      const int* row = &head_[flat({from[0], cy, cz})];
      heads[cells] = row[0];
      heads[cells + 1] = row[second];
      heads[cells + 2] = row[third];
      cells += width;
    }
  // The lists that hold a sphere above `above`, kept in order without a
  // branch (whether a cell is empty is a coin toss: some four in five are,
  // at packing 0.1), and each one's first sphere asked for at once: in a
  // large gas each is a wait on memory, and the walk below would otherwise
  // wait on them one after another. (above >= -1, so j > above means j is
  // a sphere.)
  std::array<int, 27 + 2> firsts;
  int lists = 0;
  for (int c = 0; c < cells; ++c) {
    firsts[lists] = heads[c];
    lists += heads[c] > above;
  }
  for (int l = 0; l < lists; ++l) __builtin_prefetch(&spheres_[firsts[l]]);
  int m = 0;
  for (int l = 0; l < lists; ++l)
    for (int j = firsts[l]; j > above; j = spheres_[j].next)
      if (j != i) {
        candidate_room(m);
        candidates_[m++] = j;
      }
  predict_listed(i, m);
}

// Room for candidate m, its sentinels and its meeting (a cell list is rarely
// long: the lists grow to the longest neighbourhood seen).
inline void HardSphereFlight::candidate_room(int m) {
  if (m + near_slack < static_cast<int>(candidates_.size())) [[likely]]
    return;
  candidates_.resize(2 * (m + near_slack), n_);
  meetings_ = Meetings(static_cast<int>(candidates_.size()));
}

// Pairs of i with the m partners listed first in candidates_ (each read from
// its own line and brought to the present); those that meet within the
// flight go to i's pending contacts, in the order listed.
void HardSphereFlight::predict_listed(int i, int m) {
  if (m == 0) return;
  int* candidates = candidates_.data();
  std::fill_n(candidates + m, 7, n_);  // a batch of four or eight ends on the sentinel
  const Sphere& p = spheres_[i];
  PairSource source{.r = {}, .v = p.v, .diameter2 = diameter2_, .now = now_};
  const double tp = now_ - p.time;
  for (int a = 0; a < 3; ++a) source.r[a] = p.r[a] + p.v[a] * tp;
  const auto meetings = m <= 4 ? loops_->few_meetings : loops_->meetings;
  const int found = meetings(source, spheres_.data(), candidates, m, end_, meetings_);
  for (int k = 0; k < found; ++k) consider_pair(i, meetings_.index[k], meetings_.when[k]);
}

// The span of the sweep axis that sphere i's present course covers from now
// to the end of the flight: a centre moves straight, and back from a contact
// plane it reaches, but never beyond the planes.
std::array<double, 2> HardSphereFlight::course_span(int i) const {
  const Sphere& s = spheres_[i];
  const int a = sweep_axis_;
  const double u = s.v[a], x = s.r[a] + u * (now_ - s.time);
  const double travel = std::abs(u) * (end_ - now_);
  const double lo = lo_[a], hi = hi_[a];
  // Every case computed, then chosen with masks (the direction and whether
  // the course reaches a plane are coin tosses).
  const double up_end = x + travel, up_back = std::max(lo, std::min(x, hi - (travel - (hi - x))));
  const double down_end = x - travel,
               down_back = std::min(hi, std::max(x, lo + (travel - (x - lo))));
  const bool up = u > 0, up_inside = up_end <= hi, down_inside = down_end >= lo;
  const double up_lo = pick(up_inside, x, up_back), up_hi = pick(up_inside, up_end, hi);
  const double down_lo = pick(down_inside, down_end, lo), down_hi = pick(down_inside, x, down_back);
  return {pick(up, up_lo, down_lo), pick(up, up_hi, down_hi)};
}

void HardSphereFlight::link(int i, int j) {
  near_[static_cast<std::size_t>(i) * words_ + j / 64] |= std::uint64_t{1} << (j % 64);
  near_[static_cast<std::size_t>(j) * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
}

// Every sphere's span for the whole flight, and the pairs whose spans come
// within a diameter: only those can meet before the flight ends, whatever
// walls they hit on the way. The spheres are sorted by where their spans
// start (an insertion sort: the order changes little from flight to flight),
// so each sphere's partners are the ones after it that start before its
// span ends, a run of the sorted order: their courses are copied in that
// order, and each sphere's contacts with its run found in one pass, at the
// flight's start, when every course starts now.
void HardSphereFlight::start_spans() {
  std::fill(near_.begin(), near_.end(), 0);
  for (int i = 0; i < n_; ++i) {
    const auto [lo, hi] = course_span(i);
    span_lo_[i] = lo, span_hi_[i] = hi;
  }
  // The starts sorted beside the spheres' numbers, so that the scans below
  // read them in order.
  int* by = by_span_.data();
  double* sorted = sorted_lo_.data();
  for (int p = 0; p < n_; ++p) sorted[p] = span_lo_[by[p]];
  for (int p = 1; p < n_; ++p) {
    const int i = by[p];
    const double key = sorted[p];
    int q = p;
    for (; q > 0 && sorted[q - 1] > key; --q) by[q] = by[q - 1], sorted[q] = sorted[q - 1];
    by[q] = i, sorted[q] = key;
  }
  SortedCourses& c = sorted_courses_;
  for (int p = 0; p < n_; ++p) {
    const Sphere& s = spheres_[by[p]];
    c.x[p] = s.r[0], c.y[p] = s.r[1], c.z[p] = s.r[2];
    c.vx[p] = s.v[0], c.vy[p] = s.v[1], c.vz[p] = s.v[2];
  }
  std::uint64_t* near = near_.data();
  const int words = words_;
  const Window w = window(diameter2_, now_, end_);
  for (int p = 0; p < n_; ++p) {
    const int i = by[p];
    const double reach = span_hi_[i] + span_reach_;
    std::uint64_t* row = near + static_cast<std::size_t>(i) * words;
    int to = p + 1;
    for (; to < n_ && sorted[to] <= reach; ++to) {
      const int j = by[to];
      row[j / 64] |= std::uint64_t{1} << (j % 64);
      near[static_cast<std::size_t>(j) * words + i / 64] |= std::uint64_t{1} << (i % 64);
    }
    if (to == p + 1) continue;
    const Sphere& s = spheres_[i];
    const PairSource source{.r = s.r, .v = s.v, .diameter2 = diameter2_, .now = now_};
    const int found = loops_->start_meetings(source, c, p + 1, to, w, meetings_);
    for (int k = 0; k < found; ++k) {
      const int j = by[meetings_.index[k]];
      consider_pair(std::min(i, j), std::max(i, j), meetings_.when[k]);
    }
  }
}

// After a collision sphere i's new course may leave its span: the span grows
// to hold it, and pairs with the spheres it now comes near are added. (Spans
// only grow within a flight, so no pair is ever dropped that could meet.)
void HardSphereFlight::widen_span(int i) {
  const auto [lo, hi] = course_span(i);
  if (lo >= span_lo_[i] && hi <= span_hi_[i]) return;
  span_lo_[i] = std::min(span_lo_[i], lo);
  span_hi_[i] = std::max(span_hi_[i], hi);
  // A word of the row at a time, without a branch per sphere (a coin toss).
  const double from = span_lo_[i] - span_reach_, to = span_hi_[i] + span_reach_;
  std::uint64_t* row = &near_[static_cast<std::size_t>(i) * words_];
  for (int w = 0; w < words_; ++w) {
    const int first = w * 64;
    std::uint64_t word = loops_->spans_near(&span_lo_[first], &span_hi_[first], from, to);
    if (i / 64 == w) word &= ~(std::uint64_t{1} << (i % 64));
    for (std::uint64_t added = word & ~row[w]; added != 0; added &= added - 1)
      link(i, first + std::countr_zero(added));
  }
}

// Pairs of i with the spheres whose spans come near its own.
void HardSphereFlight::predict_with_near(int i) {
  const int m = loops_->near_candidates(&near_[static_cast<std::size_t>(i) * words_], words_,
                                        candidates_.data());
  predict_listed(i, m);
}

// Every contact i may have with its neighbours: its pending contact afresh.
void HardSphereFlight::predict_all_neighbours(int i) {
  pending_[i].contact_count = 0;
  pending_[i].contacts_left_out = false;
  if (diameter_ == 0) return;
  if (spans_) return predict_with_near(i);
  const auto& c = pending_[i].cell;
  predict_with_cells(i, {c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1}, -1);
}

// Sphere i's earliest pending contact no longer holds (its partner changed
// course): the next that does stands, and if none is left but some were left
// out, i is checked against every neighbour again, from now.
void HardSphereFlight::drop_contact(int i) {
  Pending& p = pending_[i];
  int first = 1;
  while (first < p.contact_count &&
         spheres_[p.contacts[first].partner].count != p.contacts[first].partner_count)
    ++first;
  static_assert(contacts_kept == 2);  // the move below, written out (a loop becomes a memmove)
  if (first == 1) p.contacts[0] = p.contacts[1];
  p.contact_count = static_cast<std::int8_t>(p.contact_count - first);
  if (p.contact_count == 0 && p.contacts_left_out) predict_all_neighbours(i);
  schedule(i);
}

// In a grid too large for the caches: the cells' heads that the event of
// `p` will read, asked for before it is processed (and, for a contact, the
// partner's pending line), so that they come side by side with the lines it
// reads first.
void HardSphereFlight::ask_for_search(const Pending& p) {
  std::array<int, 3> from{p.cell[0] - 1, p.cell[1] - 1, p.cell[2] - 1},
      to{p.cell[0] + 1, p.cell[1] + 1, p.cell[2] + 1};
  if (p.pair_time() <= p.own_time) {
    __builtin_prefetch(&pending_[p.contacts[0].partner]);
  } else if (p.own_kind >= crossing_kinds) {
    const int axis = (p.own_kind - crossing_kinds) / 2, direction = p.own_kind % 2 ? 1 : -1;
    from[axis] = to[axis] = p.cell[axis] + 2 * direction;  // the layer it will neighbour
  }
  for (int a = 1; a < 3; ++a) from[a] = std::max(from[a], 0), to[a] = std::min(to[a], cells_[a] - 1);
  const int x = std::clamp(from[0], 0, cells_[0] - 1);
  for (int cz = from[2]; cz <= to[2]; ++cz)
    for (int cy = from[1]; cy <= to[1]; ++cy) __builtin_prefetch(&head_[flat({x, cy, cz})]);
}

// Every event of the flight in time order: each time the earliest sphere's
// earliest event, its own or its contact (the contact first at equal times).
void HardSphereFlight::run_events(WallImpulses6& impulses) {
  while (queue_.earliest_time() <= end_) {
    const int i = queue_.earliest();
    // The sphere of the event likely to come next: its lines asked for now,
    // so that they come while this event is processed (in a large gas each
    // would otherwise be a wait on memory at its start). Without a grid the
    // few hundred spheres stay in the caches, and finding it would cost more
    // than it hides.
    if (search_ != PartnerSearch::spans) {
      const int next = queue_.runner_up();
      __builtin_prefetch(&pending_[next]);
      __builtin_prefetch(&spheres_[next]);
      if (large_queue_) queue_.prefetch_way(next);
    }
    const Pending& p = pending_[i];
    now_ = queue_.earliest_time();
    if (large_grid_) ask_for_search(p);
    if (p.pair_time() <= p.own_time) {
      const Contact& c = p.contacts[0];
      if (spheres_[c.partner].count == c.partner_count)
        collide(i, c.partner);
      else
        drop_contact(i);
      continue;
    }
    const int kind = p.own_kind;
    const int axis = (kind % crossing_kinds) / 2, up = kind % 2;
    if (kind < crossing_kinds)
      hit_wall(i, axis, up, impulses);
    else
      cross(i, axis, up ? 1 : -1);
  }
}

void HardSphereFlight::set_masses(std::vector<double> masses) {
  if (static_cast<int>(masses.size()) != n_)
    throw std::invalid_argument("hard spheres: a mass for each sphere");
  masses_ = std::move(masses);
}

// Equal masses: the components along the line of centres are exchanged, the
// rest kept. Momentum is conserved exactly in the exchange; the energy to
// rounding (the unit vector is exact only to rounding). Unequal masses: the
// rule of elastic_collision.h, both to rounding.
void HardSphereFlight::collide(int i, int j) {
  move_to_now(i);
  move_to_now(j);
  Sphere &p = spheres_[i], &q = spheres_[j];
  double d[3];
  for (int a = 0; a < 3; ++a) d[a] = p.r[a] - q.r[a];
  const double distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const std::array<double, 3> before = p.v;
  if (distance > 0 && !masses_.empty()) {
    collide_elastic(p.v, q.v, masses_[order_[i]], masses_[order_[j]],
                    {d[0] / distance, d[1] / distance, d[2] / distance});
  } else if (distance > 0) {
    double along = 0;
    for (int a = 0; a < 3; ++a) along += (p.v[a] - q.v[a]) * (d[a] / distance);
    for (int a = 0; a < 3; ++a) {
      p.v[a] -= along * (d[a] / distance);
      q.v[a] += along * (d[a] / distance);
    }
  }
  ++p.count, ++q.count;
  if (spans_) widen_span(i), widen_span(j);
  ++counts_.pair_collisions;
  if (virial_bin_ > 0)
    tally_virial(p, q, before, masses_.empty() ? two_m_ / 2 : masses_[order_[i]]);
  counts_.inner_collisions += is_inner((p.r[0] + q.r[0]) / 2, 0) &
                              is_inner((p.r[1] + q.r[1]) / 2, 1) &
                              is_inner((p.r[2] + q.r[2]) / 2, 2);
  for (int k : {i, j}) {
    predict_all_neighbours(k);
    predict_own(k);
    schedule(k);
  }
}

void HardSphereFlight::tally_virial(const Sphere& p, const Sphere& q,
                                    const std::array<double, 3>& before, double mass) {
  double virial = 0, nearest = EventTree::never, normal = 0;
  for (int a = 0; a < 3; ++a) {
    const double along = (p.r[a] - q.r[a]) * mass * (p.v[a] - before[a]);
    virial += along;
    const double middle = (p.r[a] + q.r[a]) / 2;
    const double here = std::min(middle - plane(a, 0), plane(a, 1) - middle);
    if (here < nearest) nearest = here, normal = 3 * along;
  }
  const double bin = std::floor(std::max(nearest, 0.0) / virial_bin_);
  if (bin < static_cast<double>(virial_by_distance_.size())) {
    virial_by_distance_[static_cast<std::size_t>(bin)] += virial;
    normal_virial_by_distance_[static_cast<std::size_t>(bin)] += normal;
  }
}

void HardSphereFlight::hit_wall(int i, int axis, int side, WallImpulses6& impulses) {
  move_to_now(i);
  Sphere& s = spheres_[i];
  // On the plane exactly: rounding must not leave a centre outside the box.
  s.r[axis] = plane(axis, side);
  double impulse;
  if (wall_rule_ && !wall_rule_->is_mirror(2 * axis + side)) {
    impulse = leave_wall(i, axis, side);
  } else if (axis == moving_axis_ && side == 1) {
    // The mirror in the plane's frame: v' = 2 w - v, impulse m (v' - v).
    const double arriving = s.v[axis];
    s.v[axis] = 2 * plane_velocity_ - arriving;
    impulse = (masses_.empty() ? two_m_ / 2 : masses_[order_[i]]) * (s.v[axis] - arriving);
  } else {
    s.v[axis] = -s.v[axis];
    impulse = (masses_.empty() ? two_m_ : 2 * masses_[order_[i]]) * s.v[axis];
  }
  impulses.total[2 * axis + side] += impulse;
  // Without branches (whether a hit is central is a coin toss): a tally
  // that starts at +0 never becomes -0, so adding +0 leaves its bits.
  bool central = true;
  for (int a = 0; a < 3; ++a) central &= a == axis || is_inner(s.r[a], a);
  impulses.central[2 * axis + side] += pick(central, impulse, 0.0);
  ++s.count;
  ++counts_.wall_hits;
  predict_all_neighbours(i);
  predict_own(i);
  schedule(i);
}

// A wall that is not a mirror gives sphere i its new velocity (any direction
// away from the wall, any speed): without a grid its span may grow, as after a
// collision. Returns the normal momentum the wall gave. A sphere that leaves
// the box gives none: it is parked at rest far beyond the wall, out of its
// cell's list, and never meets anything again (its partners' predictions
// with it go stale with its count).
double HardSphereFlight::leave_wall(int i, int axis, int side) {
  Sphere& s = spheres_[i];
  const double mass = masses_.empty() ? two_m_ / 2 : masses_[order_[i]];
  const double arriving = s.v[axis];
  if (wall_rule_->leave(order_[i], axis, side, mass, s.r, s.v)) {
    if (!spans_) remove(i);
    s.r[axis] += (side == 0 ? -1 : 1) * SphereWallRule::parking_distance;
    s.v = {0, 0, 0};
    return 0;
  }
  if (spans_) widen_span(i);
  return mass * (s.v[axis] - arriving);
}

// A new layer of cells becomes adjacent: only its spheres are new partners,
// the others were checked when they last became neighbours or changed course.
void HardSphereFlight::cross(int i, int axis, int direction) {
  remove(i);
  pending_[i].cell[axis] += direction;
  ++counts_.cell_crossings;
  // The search first, which reads the new cell's head, then the insertion,
  // which then finds it at hand. (The lists are walked in the same order
  // either way: i would come first in its new cell's and is skipped.)
  if (diameter_ > 0) {
    const auto& c = pending_[i].cell;
    std::array<int, 3> from{c[0] - 1, c[1] - 1, c[2] - 1}, to{c[0] + 1, c[1] + 1, c[2] + 1};
    from[axis] = to[axis] = c[axis] + direction;
    predict_with_cells(i, from, to, -1);
  }
  insert(i);
  predict_own(i);
  schedule(i);
}

FlightCounts HardSphereFlight::fly(bit& r, bit& v, double duration, WallImpulses6& impulses,
                                   SphereWallRule* walls) {
  if (r.size() != n_ || v.size() != n_)
    throw std::invalid_argument("hard spheres: arrays of the wrong size");
  wall_rule_ = walls;
  choose_search(v, duration);
  counts_ = {};
  now_ = 0;
  end_ = duration;
  load_in_cell_order(r, v);
  for (Pending& p : pending_) p = {.contacts = {}, .own_time = EventTree::never, .own_kind = -1,
                                   .contact_count = 0, .contacts_left_out = false, .cell = {},
                                   .previous = -1};
  if (spans_ && diameter_ > 0) start_spans();
  if (!spans_) build_cells();
  for (int i = 0; i < n_; ++i) {
    predict_own(i);
    if (diameter_ == 0 || spans_) continue;
    const auto& c = pending_[i].cell;
    predict_with_cells(i, {c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1}, i);
  }
  for (int i = 0; i < n_; ++i) {
    const Pending& p = pending_[i];
    queue_.place(i, std::min(p.pair_time(), p.own_time));
  }
  queue_.rebuild();
  run_events(impulses);
  now_ = end_;
  if (moving_axis_ >= 0) hi_[moving_axis_] += plane_velocity_ * duration;
  for (int i = 0; i < n_; ++i) {
    move_to_now(i);
    const Sphere& s = spheres_[i];
    const int k = order_[i];
    r.x[k] = s.r[0], r.y[k] = s.r[1], r.z[k] = s.r[2];
    v.x[k] = s.v[0], v.y[k] = s.v[1], v.z[k] = s.v[2];
  }
  return counts_;
}

}  // namespace idealgas
