#include "core/hard_spheres.h"

#include <algorithm>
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

// The earliest event first: std::push_heap keeps the largest on top.
constexpr auto later = [](const auto& a, const auto& b) { return a.time > b.time; };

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

HardSphereFlight::HardSphereFlight(int particles, std::array<double, 3> extent, double radius,
                                   double mass)
    : n_(particles),
      diameter_(2 * radius),
      diameter2_(4 * radius * radius),
      two_m_(2 * mass),
      spheres_(particles),
      cell_(particles),
      next_(particles),
      previous_(particles),
      order_(particles) {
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
    cells_[a] = cells_on_axis(hi_[a] - lo_[a], diameter_, target);
    cell_size_[a] = (hi_[a] - lo_[a]) / cells_[a];
    total *= cells_[a];
  }
  head_.assign(total, -1);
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

void HardSphereFlight::build_cells() {
  std::fill(head_.begin(), head_.end(), -1);
  for (int i = 0; i < n_; ++i) {
    const int cell = cell_at(spheres_[i].r);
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
  std::fill(head_.begin(), head_.end(), 0);  // as counts, then as starts
  for (int k = 0; k < n_; ++k) ++head_[cell_at({r.x[k], r.y[k], r.z[k]})];
  int start = 0;
  for (int& count : head_) start += std::exchange(count, start);
  for (int k = 0; k < n_; ++k) order_[head_[cell_at({r.x[k], r.y[k], r.z[k]})]++] = k;
  for (int i = 0; i < n_; ++i) {
    const int k = order_[i];
    spheres_[i] = {{r.x[k], r.y[k], r.z[k]}, {v.x[k], v.y[k], v.z[k]}, 0, 0};
  }
}

// Out of line, and predict_pair inlined into the cell loops: most predictions
// push nothing, so the loop stays small without the heap's code in it.
[[gnu::noinline]] void HardSphereFlight::push(const Event& e) {
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), later);
}

void HardSphereFlight::move_to_now(int i) {
  Sphere& s = spheres_[i];
  const double dt = now_ - s.time;
  s.time = now_;
  if (dt == 0) return;
  for (int a = 0; a < 3; ++a) s.r[a] += s.v[a] * dt;
}

// The contact of i and j, if they approach and reach a separation of one
// diameter before the flight ends. With d = r_i - r_j and u = v_i - v_j at the
// present, |d + u t|^2 = s^2 has its earlier root at
//   t = c / (-b + sqrt(b^2 - a c)),  a = u.u, b = d.u < 0, c = d.d - s^2,
// the form that loses no digits to cancellation. A pair that already touches
// (c <= 0, by rounding) and approaches collides at once.
[[gnu::always_inline]] inline void HardSphereFlight::predict_pair(int i, int j) {
  const Sphere &p = spheres_[i], &q = spheres_[j];
  const double tp = now_ - p.time, tq = now_ - q.time;
  double d[3], u[3];
  for (int a = 0; a < 3; ++a) {
    d[a] = (p.r[a] + p.v[a] * tp) - (q.r[a] + q.v[a] * tq);
    u[a] = p.v[a] - q.v[a];
  }
  const double b = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  const double c = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - diameter2_;
  const double a = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  const double discriminant = b * b - a * c;
  // Computed whether or not the pair meets, and selected without branches:
  // whether a pair approaches is a coin toss that no predictor guesses, and
  // most pairs do not meet within the flight, so the one branch left, on the
  // time, is nearly always taken the same way.
  const double root = std::sqrt(std::max(discriminant, 0.0));
  const double t = c > 0 ? c / (-b + root) : 0;
  const bool meets = b < 0 && discriminant >= 0;
  const double when = meets ? now_ + t : std::numeric_limits<double>::infinity();
  if (when <= end_) push({when, i, j, p.count, q.count});
}

// The sphere's next wall contact or cell crossing, whichever comes first.
void HardSphereFlight::predict_own(int i) {
  const Sphere& s = spheres_[i];
  double soonest = end_ - now_;
  int kind = -1;
  for (int a = 0; a < 3; ++a) {
    const double u = s.v[a];
    if (u == 0) continue;
    const double x = s.r[a] + u * (now_ - s.time);
    const int up = u > 0 ? 1 : 0;
    const double wall = std::max(0.0, ((up ? hi_[a] : lo_[a]) - x) / u);
    if (wall <= soonest) soonest = wall, kind = 2 * a + up;
    const int c = cell_[i][a];
    if (up ? c + 1 < cells_[a] : c > 0) {
      const double boundary = lo_[a] + (c + up) * cell_size_[a];
      const double crossing = std::max(0.0, (boundary - x) / u);
      if (crossing < soonest) soonest = crossing, kind = crossing_kinds + 2 * a + up;
    }
  }
  if (kind >= 0) push({now_ + soonest, i, -1 - kind, s.count, 0});
}

// Pairs of i with the spheres of the cells from ... to (clipped to the grid),
// those numbered above `above` only.
void HardSphereFlight::predict_with_cells(int i, std::array<int, 3> from, std::array<int, 3> to,
                                          int above) {
  for (int a = 0; a < 3; ++a) {
    from[a] = std::max(from[a], 0);
    to[a] = std::min(to[a], cells_[a] - 1);
  }
  for (int cz = from[2]; cz <= to[2]; ++cz)
    for (int cy = from[1]; cy <= to[1]; ++cy)
      for (int cx = from[0]; cx <= to[0]; ++cx)
        for (int j = head_[flat({cx, cy, cz})]; j >= 0; j = next_[j])
          if (j != i && j > above) predict_pair(i, j);
}

void HardSphereFlight::predict_all_neighbours(int i) {
  if (diameter_ == 0) return;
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
  build_cells();
  for (int i = 0; i < n_; ++i) {
    predict_own(i);
    if (diameter_ == 0) continue;
    const auto& c = cell_[i];
    predict_with_cells(i, {c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1}, i);
  }
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const Event e = heap_.back();
    heap_.pop_back();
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
