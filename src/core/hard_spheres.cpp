#include "core/hard_spheres.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "core/ideal_gaz.h"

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

HardSphereFlight::Courses::Courses(int n) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (auto* a : {&x, &y, &z, &vx, &vy, &vz, &time}) a->assign(n + 3, none);
}

HardSphereFlight::HardSphereFlight(int particles, std::array<double, 3> extent, double radius,
                                   double mass, PartnerSearch search)
    : n_(particles),
      diameter_(2 * radius),
      diameter2_(4 * radius * radius),
      two_m_(2 * mass),
      spheres_(particles),
      cell_(particles),
      next_(particles),
      previous_(particles),
      order_(particles),
      loaded_cell_(particles),
      all_pairs_(search == PartnerSearch::all_pairs ||
                 (search == PartnerSearch::automatic && particles <= all_pairs_up_to)),
      partners_(all_pairs_ ? 0 : particles),
      courses_(all_pairs_ ? particles : 0),
      meetings_(all_pairs_ ? particles : 0) {
  if (particles < 0 || !(radius >= 0)) throw std::invalid_argument("hard spheres: bad sizes");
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
    cells_[a] = all_pairs_ ? 1 : cells_on_axis(hi_[a] - lo_[a], diameter_, target);
    cell_size_[a] = (hi_[a] - lo_[a]) / cells_[a];
    total *= cells_[a];
  }
  head_.assign(total, -1);
  for (int i = 0; i < n_; ++i) order_[i] = i;  // kept so without a grid
}

void HardSphereFlight::insert(int i) {
  const int cell = flat(cell_[i]);
  previous_[i] = -1;
  next_[i] = head_[cell];
  if (head_[cell] >= 0) previous_[head_[cell]] = i;
  head_[cell] = i;
}

void HardSphereFlight::remove(int i) {
  if (previous_[i] >= 0)
    next_[previous_[i]] = next_[i];
  else
    head_[flat(cell_[i])] = next_[i];
  if (next_[i] >= 0) previous_[next_[i]] = previous_[i];
}

// Each list from the highest number down (insert puts a sphere first).
void HardSphereFlight::build_cells() {
  std::fill(head_.begin(), head_.end(), -1);
  for (int i = 0; i < n_; ++i) {
    const int cell = loaded_cell_[order_[i]];
    cell_[i] = {cell % cells_[0], cell / cells_[0] % cells_[1], cell / cells_[0] / cells_[1]};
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
  if (all_pairs_) {
    for (int i = 0; i < n_; ++i) {
      spheres_[i] = {{r.x[i], r.y[i], r.z[i]}, {v.x[i], v.y[i], v.z[i]}, 0, 0};
      record_course(i);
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
    spheres_[i] = {{r.x[k], r.y[k], r.z[k]}, {v.x[k], v.y[k], v.z[k]}, 0, 0};
  }
}

// The event queue: a binary heap with the earliest event on top. It is sifted
// step for step as std::push_heap and std::pop_heap sift it (the hole taken
// down to the bottom along the earlier children, then the last event sifted
// up into it), so that events of equal times come out in the same order; but
// the earlier child is chosen without a branch, which a predictor could only
// guess.
void HardSphereFlight::sift_up(std::size_t hole, const Event& e) {
  while (hole > 0) {
    const std::size_t parent = (hole - 1) / 2;
    if (!(heap_[parent].time > e.time)) break;
    heap_[hole] = heap_[parent];
    hole = parent;
  }
  heap_[hole] = e;
}

// Out of line: most predictions push nothing.
[[gnu::noinline]] void HardSphereFlight::push(const Event& e) {
  heap_.push_back(e);
  sift_up(heap_.size() - 1, e);
}

HardSphereFlight::Event HardSphereFlight::pop() {
  const Event earliest = heap_.front();
  const Event last = heap_.back();
  heap_.pop_back();
  const std::size_t size = heap_.size();
  if (size == 0) return earliest;
  std::size_t hole = 0, child = 0;
  while (child < (size - 1) / 2) {
    child = 2 * child + 2;
    child -= heap_[child].time > heap_[child - 1].time ? 1 : 0;
    heap_[hole] = heap_[child];
    hole = child;
  }
  if (size % 2 == 0 && child == (size - 2) / 2) {
    child = 2 * child + 1;
    heap_[hole] = heap_[child];
    hole = child;
  }
  sift_up(hole, last);
  return earliest;
}

void HardSphereFlight::move_to_now(int i) {
  Sphere& s = spheres_[i];
  const double dt = now_ - s.time;
  s.time = now_;
  if (dt == 0) return;
  for (int a = 0; a < 3; ++a) s.r[a] += s.v[a] * dt;
}

namespace {

// The contacts of one sphere with a batch of partners, if they approach and
// reach a separation of one diameter. With d = r_i - r_j and u = v_i - v_j at
// the present, |d + u t|^2 = s^2 has its earlier root at
//   t = c / (-b + sqrt(b^2 - a c)),  a = u.u, b = d.u < 0, c = d.d - s^2,
// the form that loses no digits to cancellation. A pair that already touches
// (c <= 0, by rounding) and approaches collides at once; a pair that never
// meets gets an infinite time.
//
// The partners' positions (already brought to the present) and velocities
// are laid out as arrays, so that the loop runs over several pairs at once:
// every pair's time is computed and selected without branches (whether a pair
// approaches is a coin toss that no predictor guesses). The arithmetic is the
// same, operation for operation, in the portable and the AVX2 loop (no fused
// multiply-adds: the build turns contraction off), so both give the same bits.
void pair_times_portable(const HardSphereFlight::PairSource& ps, HardSphereFlight::Partners& q,
                         int m) {
  for (int k = 0; k < m; ++k) {
    const double d0 = ps.r[0] - q.x[k], d1 = ps.r[1] - q.y[k], d2 = ps.r[2] - q.z[k];
    const double u0 = ps.v[0] - q.vx[k], u1 = ps.v[1] - q.vy[k], u2 = ps.v[2] - q.vz[k];
    const double b = d0 * u0 + d1 * u1 + d2 * u2;
    const double c = d0 * d0 + d1 * d1 + d2 * d2 - ps.diameter2;
    const double a = u0 * u0 + u1 * u1 + u2 * u2;
    const double discriminant = b * b - a * c;
    const double root = std::sqrt(std::max(discriminant, 0.0));
    const double t = c > 0 ? c / (-b + root) : 0;
    const bool meets = b < 0 && discriminant >= 0;
    q.when[k] = meets ? ps.now + t : std::numeric_limits<double>::infinity();
  }
}

#if defined(__x86_64__)
// Four pairs at a time, as the portable loop computes each: max(0, x) returns
// x unless 0 > x, as std::max(x, 0.0) does, and root - b is -b + root exactly.
[[gnu::target("avx2")]] void pair_times_avx2(const HardSphereFlight::PairSource& ps,
                                             HardSphereFlight::Partners& q, int m) {
  const __m256d px = _mm256_set1_pd(ps.r[0]), py = _mm256_set1_pd(ps.r[1]),
                pz = _mm256_set1_pd(ps.r[2]);
  const __m256d pvx = _mm256_set1_pd(ps.v[0]), pvy = _mm256_set1_pd(ps.v[1]),
                pvz = _mm256_set1_pd(ps.v[2]);
  const __m256d s2 = _mm256_set1_pd(ps.diameter2), now = _mm256_set1_pd(ps.now);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d never = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  // The batch has room for three more (see Partners): a last, partial group
  // of four is computed whole, and the slots past m are ignored.
  for (int k = 0; k < m; k += 4) {
    const __m256d d0 = _mm256_sub_pd(px, _mm256_loadu_pd(&q.x[k]));
    const __m256d d1 = _mm256_sub_pd(py, _mm256_loadu_pd(&q.y[k]));
    const __m256d d2 = _mm256_sub_pd(pz, _mm256_loadu_pd(&q.z[k]));
    const __m256d u0 = _mm256_sub_pd(pvx, _mm256_loadu_pd(&q.vx[k]));
    const __m256d u1 = _mm256_sub_pd(pvy, _mm256_loadu_pd(&q.vy[k]));
    const __m256d u2 = _mm256_sub_pd(pvz, _mm256_loadu_pd(&q.vz[k]));
    const __m256d b = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, u0), _mm256_mul_pd(d1, u1)),
                                    _mm256_mul_pd(d2, u2));
    const __m256d c =
        _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)),
                                    _mm256_mul_pd(d2, d2)),
                      s2);
    const __m256d a = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(u0, u0), _mm256_mul_pd(u1, u1)),
                                    _mm256_mul_pd(u2, u2));
    const __m256d discriminant = _mm256_sub_pd(_mm256_mul_pd(b, b), _mm256_mul_pd(a, c));
    const __m256d root = _mm256_sqrt_pd(_mm256_max_pd(zero, discriminant));
    const __m256d quotient = _mm256_div_pd(c, _mm256_sub_pd(root, b));
    const __m256d t = _mm256_blendv_pd(zero, quotient, _mm256_cmp_pd(c, zero, _CMP_GT_OQ));
    const __m256d meets = _mm256_and_pd(_mm256_cmp_pd(b, zero, _CMP_LT_OQ),
                                        _mm256_cmp_pd(discriminant, zero, _CMP_GE_OQ));
    _mm256_storeu_pd(&q.when[k], _mm256_blendv_pd(never, _mm256_add_pd(now, t), meets));
  }
}
#endif

// How far ahead the searches look: the time left, with a margin, so that
// rounding in their quick tests never drops a pair that meets within the
// flight (the exact test follows).
double horizon(double now, double end) { return (end - now) * (1 + 1e-6) + 1e-9; }

// The all-pairs search: the sphere against every sphere from `first` to n - 1,
// each brought to the present from its own time as gather_partner brings it,
// then the contact time as above. The pairs that meet by `end` go to `found`
// in index order; returns how many. The sphere itself never meets itself
// (b = 0).
//
// Two quick tests come first, both necessary for a contact within the
// horizon h: the gap along z must close to a diameter, |d_z| <= s + |u_z| h
// (in the long box most partners are too far along it), and then, with all
// three axes, the pair must be touching (c <= 0), or closest before h
// (b + a h >= 0), or within a diameter at h (c + (2 b + a h) h <= 0). Only the
// few pairs left take the square root and the division.
struct QuickTests {
  double s, h;  // the diameter with a margin, the horizon
};

QuickTests quick_tests(const HardSphereFlight::PairSource& ps, double end) {
  return {std::sqrt(ps.diameter2) * (1 + 1e-6), horizon(ps.now, end)};
}

int meetings_portable(const HardSphereFlight::PairSource& ps, const HardSphereFlight::Courses& c,
                      int first, int n, double end, HardSphereFlight::Meetings& found) {
  const QuickTests quick = quick_tests(ps, end);
  int m = 0;
  for (int j = first; j < n; ++j) {
    const double tq = ps.now - c.time[j];
    const double z = c.z[j] + c.vz[j] * tq;
    const double d2 = ps.r[2] - z, u2 = ps.v[2] - c.vz[j];
    if (!(std::abs(d2) - std::abs(u2) * quick.h <= quick.s)) continue;
    const double x = c.x[j] + c.vx[j] * tq, y = c.y[j] + c.vy[j] * tq;
    const double d0 = ps.r[0] - x, d1 = ps.r[1] - y;
    const double u0 = ps.v[0] - c.vx[j], u1 = ps.v[1] - c.vy[j];
    const double b = d0 * u0 + d1 * u1 + d2 * u2;
    const double c2 = d0 * d0 + d1 * d1 + d2 * d2 - ps.diameter2;
    const double a = u0 * u0 + u1 * u1 + u2 * u2;
    const double discriminant = b * b - a * c2;
    const bool meets = b < 0 && discriminant >= 0;
    const bool soon =
        c2 <= 0 || b + a * quick.h >= 0 || c2 + ((b + b) + a * quick.h) * quick.h <= 0;
    if (!(meets && soon)) continue;
    const double root = std::sqrt(std::max(discriminant, 0.0));
    const double t = c2 > 0 ? c2 / (-b + root) : 0;
    const double when = ps.now + t;
    if (when <= end) found.index[m] = j, found.when[m++] = when;
  }
  return m;
}

#if defined(__x86_64__)
// Four partners at a time, as the portable loop computes each, in two
// passes: the z test over every group, without a branch, keeping the groups
// with a lane that passes; then the rest of the computation for those alone.
// `groups` has room for one entry per group of four.
[[gnu::target("avx2")]] int meetings_avx2(const HardSphereFlight::PairSource& ps,
                                          const HardSphereFlight::Courses& c, int first, int n,
                                          double end, HardSphereFlight::Meetings& found) {
  const QuickTests quick = quick_tests(ps, end);
  const __m256d now = _mm256_set1_pd(ps.now), zero = _mm256_setzero_pd();
  const __m256d h = _mm256_set1_pd(quick.h), s = _mm256_set1_pd(quick.s);
  const __m256d pz = _mm256_set1_pd(ps.r[2]), pvz = _mm256_set1_pd(ps.v[2]);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  int* groups = found.groups.data();
  int candidates = 0;
  for (int k = first; k < n; k += 4) {
    const __m256d tq = _mm256_sub_pd(now, _mm256_loadu_pd(&c.time[k]));
    const __m256d vz = _mm256_loadu_pd(&c.vz[k]);
    const __m256d z = _mm256_add_pd(_mm256_loadu_pd(&c.z[k]), _mm256_mul_pd(vz, tq));
    const __m256d d2 = _mm256_and_pd(_mm256_sub_pd(pz, z), magnitude);
    const __m256d u2 = _mm256_and_pd(_mm256_sub_pd(pvz, vz), magnitude);
    const __m256d near = _mm256_cmp_pd(_mm256_sub_pd(d2, _mm256_mul_pd(u2, h)), s, _CMP_LE_OQ);
    groups[candidates] = k;
    candidates += _mm256_movemask_pd(near) != 0 ? 1 : 0;
  }
  const __m256d px = _mm256_set1_pd(ps.r[0]), py = _mm256_set1_pd(ps.r[1]);
  const __m256d pvx = _mm256_set1_pd(ps.v[0]), pvy = _mm256_set1_pd(ps.v[1]);
  const __m256d s2 = _mm256_set1_pd(ps.diameter2), last = _mm256_set1_pd(end);
  int m = 0;
  for (int g = 0; g < candidates; ++g) {
    const int k = groups[g];
    const __m256d tq = _mm256_sub_pd(now, _mm256_loadu_pd(&c.time[k]));
    const __m256d vx = _mm256_loadu_pd(&c.vx[k]), vy = _mm256_loadu_pd(&c.vy[k]),
                  vz = _mm256_loadu_pd(&c.vz[k]);
    const __m256d x = _mm256_add_pd(_mm256_loadu_pd(&c.x[k]), _mm256_mul_pd(vx, tq));
    const __m256d y = _mm256_add_pd(_mm256_loadu_pd(&c.y[k]), _mm256_mul_pd(vy, tq));
    const __m256d z = _mm256_add_pd(_mm256_loadu_pd(&c.z[k]), _mm256_mul_pd(vz, tq));
    const __m256d d0 = _mm256_sub_pd(px, x), d1 = _mm256_sub_pd(py, y), d2 = _mm256_sub_pd(pz, z);
    const __m256d u0 = _mm256_sub_pd(pvx, vx), u1 = _mm256_sub_pd(pvy, vy),
                  u2 = _mm256_sub_pd(pvz, vz);
    const __m256d near = _mm256_cmp_pd(
        _mm256_sub_pd(_mm256_and_pd(d2, magnitude), _mm256_mul_pd(_mm256_and_pd(u2, magnitude), h)),
        s, _CMP_LE_OQ);
    const __m256d b = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, u0), _mm256_mul_pd(d1, u1)),
                                    _mm256_mul_pd(d2, u2));
    const __m256d c2 =
        _mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)),
                                    _mm256_mul_pd(d2, d2)),
                      s2);
    const __m256d a = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(u0, u0), _mm256_mul_pd(u1, u1)),
                                    _mm256_mul_pd(u2, u2));
    const __m256d discriminant = _mm256_sub_pd(_mm256_mul_pd(b, b), _mm256_mul_pd(a, c2));
    const __m256d meets = _mm256_and_pd(_mm256_cmp_pd(b, zero, _CMP_LT_OQ),
                                        _mm256_cmp_pd(discriminant, zero, _CMP_GE_OQ));
    const __m256d closest_in_time =
        _mm256_cmp_pd(_mm256_add_pd(b, _mm256_mul_pd(a, h)), zero, _CMP_GE_OQ);
    const __m256d gap_at_horizon = _mm256_add_pd(
        c2, _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(b, b), _mm256_mul_pd(a, h)), h));
    const __m256d soon =
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(c2, zero, _CMP_LE_OQ), closest_in_time),
                     _mm256_cmp_pd(gap_at_horizon, zero, _CMP_LE_OQ));
    const __m256d chosen = _mm256_and_pd(_mm256_and_pd(near, meets), soon);
    if (_mm256_movemask_pd(chosen) == 0) continue;
    const __m256d root = _mm256_sqrt_pd(_mm256_max_pd(zero, discriminant));
    const __m256d quotient = _mm256_div_pd(c2, _mm256_sub_pd(root, b));
    const __m256d t = _mm256_blendv_pd(zero, quotient, _mm256_cmp_pd(c2, zero, _CMP_GT_OQ));
    const __m256d when = _mm256_add_pd(now, t);
    int hits = _mm256_movemask_pd(_mm256_and_pd(chosen, _mm256_cmp_pd(when, last, _CMP_LE_OQ)));
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, when);
    for (; hits != 0; hits &= hits - 1) {
      const int lane = __builtin_ctz(static_cast<unsigned>(hits));
      found.index[m] = k + lane, found.when[m++] = lanes[lane];
    }
  }
  return m;
}
#endif

using Meet = int (*)(const HardSphereFlight::PairSource&, const HardSphereFlight::Courses&, int,
                     int, double, HardSphereFlight::Meetings&);

Meet meetings_loop() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return meetings_avx2;
#endif
  return meetings_portable;
}

const Meet meetings = meetings_loop();

using PairTimes = void (*)(const HardSphereFlight::PairSource&, HardSphereFlight::Partners&, int);

PairTimes pair_times_loop() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return pair_times_avx2;
#endif
  return pair_times_portable;
}

const PairTimes pair_times = pair_times_loop();

}  // namespace

// The sphere's next wall contact or cell crossing, whichever comes first.
//
// All six times are computed first and then compared, so that the divisions
// run side by side rather than each waiting on the comparison before it. The
// comparisons are those of one pass over the axes: a wall wins a tie with an
// earlier candidate, a crossing does not.
void HardSphereFlight::predict_own(int i) {
  if (all_pairs_) return predict_wall(i);
  const Sphere& s = spheres_[i];
  const double elapsed = now_ - s.time;
  constexpr double never = std::numeric_limits<double>::infinity();
  std::array<double, 3> wall, crossing;
  std::array<int, 3> up;
  for (int a = 0; a < 3; ++a) {
    const double u = s.v[a];
    const double x = s.r[a] + u * elapsed;
    up[a] = u > 0 ? 1 : 0;
    const int c = cell_[i][a];
    const bool has_next_cell = up[a] ? c + 1 < cells_[a] : c > 0;
    const double plane = up[a] ? hi_[a] : lo_[a];
    const double boundary = lo_[a] + (c + up[a]) * cell_size_[a];
    const double to_wall = std::max(0.0, (plane - x) / u);
    const double to_boundary = std::max(0.0, (boundary - x) / u);
    wall[a] = u != 0 ? to_wall : never;
    crossing[a] = u != 0 && has_next_cell ? to_boundary : never;
  }
  double soonest = end_ - now_;
  int kind = -1;
  for (int a = 0; a < 3; ++a) {
    if (wall[a] <= soonest) soonest = wall[a], kind = 2 * a + up[a];
    if (crossing[a] < soonest) soonest = crossing[a], kind = crossing_kinds + 2 * a + up[a];
  }
  if (kind >= 0) push({now_ + soonest, i, -1 - kind, s.count, 0});
}

// Without a grid, only the walls: the same times and the same choice as
// predict_own makes, each comparison a select rather than a branch (which
// wall comes first is a coin toss to a predictor).
void HardSphereFlight::predict_wall(int i) {
  const Sphere& s = spheres_[i];
  const double elapsed = now_ - s.time;
  constexpr double never = std::numeric_limits<double>::infinity();
  double soonest = end_ - now_;
  int kind = -1;
  for (int a = 0; a < 3; ++a) {
    const double u = s.v[a];
    const double x = s.r[a] + u * elapsed;
    const int up = u > 0 ? 1 : 0;
    const double to_wall = std::max(0.0, ((up ? hi_[a] : lo_[a]) - x) / u);
    const double wall = u != 0 ? to_wall : never;
    const bool first = wall <= soonest;
    soonest = first ? wall : soonest;
    kind = first ? 2 * a + up : kind;
  }
  if (kind >= 0) push({now_ + soonest, i, -1 - kind, s.count, 0});
}

// A partner of a prediction, brought to the present, into slot k of the batch.
[[gnu::always_inline]] inline void HardSphereFlight::gather_partner(int j, int k) {
  const Sphere& q = spheres_[j];
  const double tq = now_ - q.time;
  partners_.index[k] = j;
  partners_.x[k] = q.r[0] + q.v[0] * tq;
  partners_.y[k] = q.r[1] + q.v[1] * tq;
  partners_.z[k] = q.r[2] + q.v[2] * tq;
  partners_.vx[k] = q.v[0];
  partners_.vy[k] = q.v[1];
  partners_.vz[k] = q.v[2];
}

// Pairs of i with the spheres of the cells from ... to (clipped to the grid),
// those numbered above `above` only. `above` is -1 (every sphere) but at the
// start of a flight, when the spheres are numbered cell by cell and each
// cell's list runs from the highest number down (see build_cells): a list's
// spheres above `above` are then the ones before the first that is not. The
// partners are gathered first, brought to the present, then their contact
// times computed in one loop; the few that meet within the flight are pushed
// in the order the cells list them.
void HardSphereFlight::predict_with_cells(int i, std::array<int, 3> from, std::array<int, 3> to,
                                          int above) {
  for (int a = 0; a < 3; ++a) {
    from[a] = std::max(from[a], 0);
    to[a] = std::min(to[a], cells_[a] - 1);
  }
  int m = 0;
  for (int cz = from[2]; cz <= to[2]; ++cz)
    for (int cy = from[1]; cy <= to[1]; ++cy)
      for (int cx = from[0]; cx <= to[0]; ++cx)
        for (int j = head_[flat({cx, cy, cz})]; j >= 0 && j > above; j = next_[j])
          if (j != i) gather_partner(j, m++);
  if (m == 0) return;
  const Sphere& p = spheres_[i];
  PairSource source{.r = {}, .v = p.v, .diameter2 = diameter2_, .now = now_};
  const double tp = now_ - p.time;
  for (int a = 0; a < 3; ++a) source.r[a] = p.r[a] + p.v[a] * tp;
  pair_times(source, partners_, m);
  for (int k = 0; k < m; ++k)
    if (partners_.when[k] <= end_) {
      const int j = partners_.index[k];
      push({partners_.when[k], i, j, p.count, spheres_[j].count});
    }
}

// Pairs of i with every sphere numbered `first` or above.
void HardSphereFlight::predict_with_all(int i, int first) {
  const Sphere& p = spheres_[i];
  PairSource source{.r = {}, .v = p.v, .diameter2 = diameter2_, .now = now_};
  const double tp = now_ - p.time;
  for (int a = 0; a < 3; ++a) source.r[a] = p.r[a] + p.v[a] * tp;
  const int m = meetings(source, courses_, first, n_, end_, meetings_);
  for (int k = 0; k < m; ++k) {
    const int j = meetings_.index[k];
    push({meetings_.when[k], i, j, p.count, spheres_[j].count});
  }
}

void HardSphereFlight::record_course(int i) {
  if (!all_pairs_) return;
  const Sphere& s = spheres_[i];
  courses_.x[i] = s.r[0], courses_.y[i] = s.r[1], courses_.z[i] = s.r[2];
  courses_.vx[i] = s.v[0], courses_.vy[i] = s.v[1], courses_.vz[i] = s.v[2];
  courses_.time[i] = s.time;
}

void HardSphereFlight::predict_all_neighbours(int i) {
  if (diameter_ == 0) return;
  if (all_pairs_) return predict_with_all(i, 0);
  const auto& c = cell_[i];
  predict_with_cells(i, {c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1}, -1);
}

bool HardSphereFlight::is_current(const Event& e) const {
  if (spheres_[e.i].count != e.count_i) return false;
  return e.other < 0 || spheres_[e.other].count == e.count_other;
}

// Equal masses: the components along the line of centres are exchanged, the
// rest kept. Momentum is conserved exactly in the exchange; the energy to
// rounding (the unit vector is exact only to rounding).
void HardSphereFlight::collide(int i, int j) {
  move_to_now(i);
  move_to_now(j);
  Sphere &p = spheres_[i], &q = spheres_[j];
  double d[3];
  for (int a = 0; a < 3; ++a) d[a] = p.r[a] - q.r[a];
  const double distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (distance > 0) {
    double along = 0;
    for (int a = 0; a < 3; ++a) along += (p.v[a] - q.v[a]) * (d[a] / distance);
    for (int a = 0; a < 3; ++a) {
      p.v[a] -= along * (d[a] / distance);
      q.v[a] += along * (d[a] / distance);
    }
  }
  ++p.count, ++q.count;
  record_course(i);
  record_course(j);
  ++counts_.pair_collisions;
  if (is_inner((p.r[0] + q.r[0]) / 2, 0) && is_inner((p.r[1] + q.r[1]) / 2, 1) &&
      is_inner((p.r[2] + q.r[2]) / 2, 2))
    ++counts_.inner_collisions;
  for (int k : {i, j}) {
    predict_all_neighbours(k);
    predict_own(k);
  }
}

void HardSphereFlight::hit_wall(int i, int axis, int side, WallImpulses6& impulses) {
  move_to_now(i);
  Sphere& s = spheres_[i];
  // On the plane exactly: rounding must not leave a centre outside the box.
  s.r[axis] = side ? hi_[axis] : lo_[axis];
  s.v[axis] = -s.v[axis];
  const double impulse = two_m_ * s.v[axis];
  impulses.total[2 * axis + side] += impulse;
  bool central = true;
  for (int a = 0; a < 3; ++a)
    if (a != axis) central = central && is_inner(s.r[a], a);
  if (central) impulses.central[2 * axis + side] += impulse;
  ++s.count;
  record_course(i);
  ++counts_.wall_hits;
  predict_all_neighbours(i);
  predict_own(i);
}

// A new layer of cells becomes adjacent: only its spheres are new partners,
// the others were checked when they last became neighbours or changed course.
void HardSphereFlight::cross(int i, int axis, int direction) {
  remove(i);
  cell_[i][axis] += direction;
  insert(i);
  ++counts_.cell_crossings;
  if (diameter_ > 0) {
    const auto& c = cell_[i];
    std::array<int, 3> from{c[0] - 1, c[1] - 1, c[2] - 1}, to{c[0] + 1, c[1] + 1, c[2] + 1};
    from[axis] = to[axis] = c[axis] + direction;
    predict_with_cells(i, from, to, -1);
  }
  predict_own(i);
}

FlightCounts HardSphereFlight::fly(bit& r, bit& v, double duration, WallImpulses6& impulses) {
  if (r.size() != n_ || v.size() != n_)
    throw std::invalid_argument("hard spheres: arrays of the wrong size");
  counts_ = {};
  now_ = 0;
  end_ = duration;
  load_in_cell_order(r, v);
  heap_.clear();
  if (!all_pairs_) build_cells();
  for (int i = 0; i < n_; ++i) {
    predict_own(i);
    if (diameter_ == 0) continue;
    if (all_pairs_) {
      predict_with_all(i, i + 1);
      continue;
    }
    const auto& c = cell_[i];
    predict_with_cells(i, {c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1}, i);
  }
  while (!heap_.empty()) {
    const Event e = pop();
    if (!is_current(e)) continue;
    now_ = e.time;
    if (e.other >= 0) {
      collide(e.i, e.other);
      continue;
    }
    const int kind = -1 - e.other;
    const int axis = (kind % crossing_kinds) / 2, up = kind % 2;
    if (kind < crossing_kinds)
      hit_wall(e.i, axis, up, impulses);
    else
      cross(e.i, axis, up ? 1 : -1);
  }
  now_ = end_;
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
