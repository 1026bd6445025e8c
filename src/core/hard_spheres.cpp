#include "core/hard_spheres.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/ideal_gaz.h"

namespace idealgas {

namespace {

// A cell this much wider than a diameter, so that rounding in a position can
// never put two touching spheres two cells apart.
constexpr double cell_safety = 1 + 1e-9;

// Spheres per cell the grid aims at: fewer means more crossing events, more
// means more pairs to check at each event.
constexpr double spheres_per_cell = 1;

std::vector<double> bit::*const components[3] = {&bit::x, &bit::y, &bit::z};

double& at(bit& b, int axis, int i) { return (b.*components[axis])[i]; }
double at(const bit& b, int axis, int i) { return (b.*components[axis])[i]; }

// The earliest event first: std::push_heap keeps the largest on top.
constexpr auto later = [](const auto& a, const auto& b) { return a.time > b.time; };

int cells_on_axis(double width, double diameter, double target_size) {
  if (diameter == 0) return 1;  // point spheres never meet: no grid needed
  const double most = std::floor(width / (diameter * cell_safety));
  const double wanted = std::round(width / target_size);
  return static_cast<int>(std::clamp(std::min(most, wanted), 1.0, 1e6));
}

}  // namespace

HardSphereFlight::HardSphereFlight(int particles, std::array<double, 3> extent, double radius,
                                   double mass)
    : n_(particles),
      diameter_(2 * radius),
      diameter2_(4 * radius * radius),
      two_m_(2 * mass),
      time_(particles),
      cell_(particles),
      count_(particles),
      next_(particles),
      previous_(particles) {
  if (particles < 0 || !(radius >= 0)) throw std::invalid_argument("hard spheres: bad sizes");
  double free_volume = 1;
  for (int a = 0; a < 3; ++a) {
    lo_[a] = radius;
    hi_[a] = extent[a] - radius;
    if (!(hi_[a] > lo_[a])) throw std::invalid_argument("hard spheres: no room between the walls");
    free_volume *= hi_[a] - lo_[a];
  }
  const double target = std::cbrt(free_volume * spheres_per_cell / std::max(particles, 1));
  long total = 1;
  for (int a = 0; a < 3; ++a) {
    cells_[a] = cells_on_axis(hi_[a] - lo_[a], diameter_, target);
    cell_size_[a] = (hi_[a] - lo_[a]) / cells_[a];
    total *= cells_[a];
  }
  head_.assign(total, -1);
}

int HardSphereFlight::cell_of(int i) const {
  const auto& c = cell_[i];
  return (c[2] * cells_[1] + c[1]) * cells_[0] + c[0];
}

void HardSphereFlight::insert(int i, int cell) {
  previous_[i] = -1;
  next_[i] = head_[cell];
  if (head_[cell] >= 0) previous_[head_[cell]] = i;
  head_[cell] = i;
}

void HardSphereFlight::remove(int i) {
  if (previous_[i] >= 0)
    next_[previous_[i]] = next_[i];
  else
    head_[cell_of(i)] = next_[i];
  if (next_[i] >= 0) previous_[next_[i]] = previous_[i];
}

void HardSphereFlight::build_cells(const bit& r) {
  std::fill(head_.begin(), head_.end(), -1);
  for (int i = 0; i < n_; ++i) {
    for (int a = 0; a < 3; ++a) {
      const double place = std::floor((at(r, a, i) - lo_[a]) / cell_size_[a]);
      cell_[i][a] = static_cast<int>(std::clamp(place, 0.0, cells_[a] - 1.0));
    }
    insert(i, cell_of(i));
  }
}

void HardSphereFlight::push(const Event& e) {
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), later);
}

// Positions are stored at each sphere's own time; a sphere is brought to the
// present only when an event changes its velocity.
void HardSphereFlight::move_to_now(int i, bit& r, const bit& v) {
  const double dt = now_ - time_[i];
  time_[i] = now_;
  if (dt == 0) return;
  r.x[i] += v.x[i] * dt;
  r.y[i] += v.y[i] * dt;
  r.z[i] += v.z[i] * dt;
}

// The contact of i and j, if they approach and reach a separation of one
// diameter before the flight ends. With d = r_i - r_j and u = v_i - v_j at the
// present, |d + u t|^2 = s^2 has its earlier root at
//   t = c / (-b + sqrt(b^2 - a c)),  a = u.u, b = d.u < 0, c = d.d - s^2,
// the form that loses no digits to cancellation. A pair that already touches
// (c <= 0, by rounding) and approaches collides at once.
void HardSphereFlight::predict_pair(int i, int j, const bit& r, const bit& v) {
  const double ti = now_ - time_[i], tj = now_ - time_[j];
  const double dx = (r.x[i] + v.x[i] * ti) - (r.x[j] + v.x[j] * tj);
  const double dy = (r.y[i] + v.y[i] * ti) - (r.y[j] + v.y[j] * tj);
  const double dz = (r.z[i] + v.z[i] * ti) - (r.z[j] + v.z[j] * tj);
  const double ux = v.x[i] - v.x[j], uy = v.y[i] - v.y[j], uz = v.z[i] - v.z[j];
  const double b = dx * ux + dy * uy + dz * uz;
  if (!(b < 0)) return;
  const double c = dx * dx + dy * dy + dz * dz - diameter2_;
  double t = 0;
  if (c > 0) {
    const double a = ux * ux + uy * uy + uz * uz;
    const double discriminant = b * b - a * c;
    if (discriminant < 0) return;
    t = c / (-b + std::sqrt(discriminant));
  }
  if (now_ + t > end_) return;
  push({now_ + t, i, j, count_[i], count_[j]});
}

// The sphere's next wall contact or cell crossing, whichever comes first.
void HardSphereFlight::predict_own(int i, const bit& r, const bit& v) {
  double soonest = end_ - now_;
  int kind = -1;
  for (int a = 0; a < 3; ++a) {
    const double u = at(v, a, i);
    if (u == 0) continue;
    const double x = at(r, a, i) + u * (now_ - time_[i]);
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
  if (kind >= 0) push({now_ + soonest, i, -1 - kind, count_[i], 0});
}

void HardSphereFlight::predict_with_cells(int i, const bit& r, const bit& v,
                                          std::array<int, 3> from, std::array<int, 3> to) {
  for (int a = 0; a < 3; ++a) {
    from[a] = std::max(from[a], 0);
    to[a] = std::min(to[a], cells_[a] - 1);
  }
  for (int cz = from[2]; cz <= to[2]; ++cz)
    for (int cy = from[1]; cy <= to[1]; ++cy)
      for (int cx = from[0]; cx <= to[0]; ++cx)
        for (int j = head_[(cz * cells_[1] + cy) * cells_[0] + cx]; j >= 0; j = next_[j])
          if (j != i) predict_pair(i, j, r, v);
}

void HardSphereFlight::predict_all_neighbours(int i, const bit& r, const bit& v) {
  if (diameter_ == 0) return;
  const auto& c = cell_[i];
  predict_with_cells(i, r, v, {c[0] - 1, c[1] - 1, c[2] - 1}, {c[0] + 1, c[1] + 1, c[2] + 1});
}

bool HardSphereFlight::is_current(const Event& e) const {
  if (count_[e.i] != e.count_i) return false;
  return e.other < 0 || count_[e.other] == e.count_other;
}

// Equal masses: the components along the line of centres are exchanged, the
// rest kept. Momentum is conserved exactly in the exchange; the energy to
// rounding (the unit vector is exact only to rounding).
void HardSphereFlight::collide(int i, int j, bit& r, bit& v) {
  move_to_now(i, r, v);
  move_to_now(j, r, v);
  const double dx = r.x[i] - r.x[j], dy = r.y[i] - r.y[j], dz = r.z[i] - r.z[j];
  const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (distance > 0) {
    const double nx = dx / distance, ny = dy / distance, nz = dz / distance;
    const double along = (v.x[i] - v.x[j]) * nx + (v.y[i] - v.y[j]) * ny + (v.z[i] - v.z[j]) * nz;
    v.x[i] -= along * nx, v.y[i] -= along * ny, v.z[i] -= along * nz;
    v.x[j] += along * nx, v.y[j] += along * ny, v.z[j] += along * nz;
  }
  ++count_[i], ++count_[j];
  ++counts_.pair_collisions;
  if (is_inner((r.x[i] + r.x[j]) / 2, 0) && is_inner((r.y[i] + r.y[j]) / 2, 1) &&
      is_inner((r.z[i] + r.z[j]) / 2, 2))
    ++counts_.inner_collisions;
  for (int k : {i, j}) {
    predict_all_neighbours(k, r, v);
    predict_own(k, r, v);
  }
}

void HardSphereFlight::hit_wall(int i, int axis, int side, bit& r, bit& v,
                                WallImpulses6& impulses) {
  move_to_now(i, r, v);
  // On the plane exactly: rounding must not leave a centre outside the box.
  at(r, axis, i) = side ? hi_[axis] : lo_[axis];
  const double reversed = -at(v, axis, i);
  at(v, axis, i) = reversed;
  const double impulse = two_m_ * reversed;
  impulses.total[2 * axis + side] += impulse;
  bool central = true;
  for (int a = 0; a < 3; ++a)
    if (a != axis) central = central && is_inner(at(r, a, i), a);
  if (central) impulses.central[2 * axis + side] += impulse;
  ++count_[i];
  ++counts_.wall_hits;
  predict_all_neighbours(i, r, v);
  predict_own(i, r, v);
}

// A new layer of cells becomes adjacent: only its spheres are new partners,
// the others were checked when they last became neighbours or changed course.
void HardSphereFlight::cross(int i, int axis, int direction, const bit& r, const bit& v) {
  remove(i);
  cell_[i][axis] += direction;
  insert(i, cell_of(i));
  ++counts_.cell_crossings;
  if (diameter_ > 0) {
    const auto& c = cell_[i];
    std::array<int, 3> from{c[0] - 1, c[1] - 1, c[2] - 1}, to{c[0] + 1, c[1] + 1, c[2] + 1};
    from[axis] = to[axis] = c[axis] + direction;
    predict_with_cells(i, r, v, from, to);
  }
  predict_own(i, r, v);
}

FlightCounts HardSphereFlight::fly(bit& r, bit& v, double duration, WallImpulses6& impulses) {
  if (r.size() != n_ || v.size() != n_)
    throw std::invalid_argument("hard spheres: arrays of the wrong size");
  counts_ = {};
  now_ = 0;
  end_ = duration;
  std::fill(time_.begin(), time_.end(), 0.0);
  heap_.clear();
  build_cells(r);
  for (int i = 0; i < n_; ++i) {
    predict_own(i, r, v);
    if (diameter_ == 0) continue;
    const auto& c = cell_[i];
    std::array<int, 3> from{c[0] - 1, c[1] - 1, c[2] - 1}, to{c[0] + 1, c[1] + 1, c[2] + 1};
    for (int a = 0; a < 3; ++a)
      from[a] = std::max(from[a], 0), to[a] = std::min(to[a], cells_[a] - 1);
    for (int cz = from[2]; cz <= to[2]; ++cz)
      for (int cy = from[1]; cy <= to[1]; ++cy)
        for (int cx = from[0]; cx <= to[0]; ++cx)
          for (int j = head_[(cz * cells_[1] + cy) * cells_[0] + cx]; j >= 0; j = next_[j])
            if (j > i) predict_pair(i, j, r, v);
  }
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const Event e = heap_.back();
    heap_.pop_back();
    if (!is_current(e)) continue;
    now_ = e.time;
    if (e.other >= 0) {
      collide(e.i, e.other, r, v);
      continue;
    }
    const int kind = -1 - e.other;
    const int axis = (kind % crossing_kinds) / 2, up = kind % 2;
    if (kind < crossing_kinds)
      hit_wall(e.i, axis, up, r, v, impulses);
    else
      cross(e.i, axis, up ? 1 : -1, r, v);
  }
  now_ = end_;
  for (int i = 0; i < n_; ++i) move_to_now(i, r, v);
  return counts_;
}

}  // namespace idealgas
