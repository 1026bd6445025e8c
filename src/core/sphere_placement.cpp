#include "core/sphere_placement.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/format_g.h"
#include "core/ideal_gaz.h"

namespace idealgas {

namespace {

// Lattice spacing a hair above a diameter, so that rounding in a site's
// coordinates cannot bring two spheres within one diameter.
constexpr double lattice_safety = 1 + 1e-12;

// Draws per sphere, on average, before random addition gives up and the
// lattice is used instead: far more than a packing below about 0.35 needs.
constexpr long attempts_per_sphere = 1000;

// Random sequential addition saturates near a packing of 0.38 (less between
// walls): a large gas packed beyond it cannot be placed at random, and a
// million spheres would spend a billion draws finding that out before the
// lattice is taken. (A small gas's packing fluctuates, and a box that just
// holds a sphere or two is easily filled at random: those still try.) Beyond
// 100,000 spheres, a size the program once refused, the budget is smaller:
// below saturation random addition needs a few draws a sphere on average.
constexpr double random_addition_saturation = 0.39;
constexpr long large_gas = 10000;
constexpr long very_large_gas = 100000;
constexpr long attempts_per_sphere_very_large = 50;

// Uniform over [0, 1) with 53 random bits, from two 32-bit outputs: the same
// sequence on every platform, unlike std::uniform_real_distribution.
double uniform53(std::mt19937& gen) {
  const double high = static_cast<double>(gen() >> 5);  // 27 bits
  const double low = static_cast<double>(gen() >> 6);   // 26 bits
  return (high * 67108864.0 + low) / 9007199254740992.0;
}

// The simple-cubic grid of step diameter / sqrt 2 over each free width; the
// face-centred sites are its points with an even sum of indices.
struct Lattice {
  std::array<long, 3> points;
  std::array<double, 3> origin;
  double step;
};

Lattice lattice(std::array<double, 3> extent, double radius) {
  Lattice l;
  l.step = 2 * radius * lattice_safety / std::numbers::sqrt2;
  for (int a = 0; a < 3; ++a) {
    const double width = extent[a] - 2 * radius;
    const double steps = std::floor(width / l.step);
    l.points[a] = static_cast<long>(std::min(steps, 1e15)) + 1;
    l.origin[a] = radius + (width - (l.points[a] - 1) * l.step) / 2;  // centred in the slot
  }
  return l;
}

double even_sum_count(const std::array<long, 3>& m) {
  double even[3], odd[3];
  for (int a = 0; a < 3; ++a) even[a] = std::ceil(m[a] / 2.0), odd[a] = std::floor(m[a] / 2.0);
  return even[0] * even[1] * even[2] + even[0] * odd[1] * odd[2] + odd[0] * even[1] * odd[2] +
         odd[0] * odd[1] * even[2];
}

// Spheres already placed, on a grid of cells at least one diameter wide.
class PlacementGrid {
 public:
  PlacementGrid(std::array<double, 3> extent, double radius, int spheres) : diameter_(2 * radius) {
    double volume = 1;
    for (int a = 0; a < 3; ++a) volume *= extent[a] - 2 * radius;
    const double size = std::max(diameter_, std::cbrt(volume / std::max(spheres, 1)));
    long total = 1;
    for (int a = 0; a < 3; ++a) {
      lo_[a] = radius;
      cells_[a] = static_cast<int>(std::clamp(std::floor((extent[a] - 2 * radius) / size), 1.0,
                                              static_cast<double>(std::max(spheres, 1))));
      size_[a] = (extent[a] - 2 * radius) / cells_[a];
      total *= cells_[a];
    }
    members_.resize(static_cast<std::size_t>(std::min(total, 64L * std::max(spheres, 1))));
  }

  bool fits(const bit& r, const std::array<double, 3>& p) const {
    const auto c = cell(p);
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const std::array<int, 3> n{c[0] + dx, c[1] + dy, c[2] + dz};
          if (!inside(n)) continue;
          for (int j : members_[index(n)]) {
            const double x = r.x[j] - p[0], y = r.y[j] - p[1], z = r.z[j] - p[2];
            if (x * x + y * y + z * z < diameter_ * diameter_) return false;
          }
        }
    return true;
  }

  void add(int i, const std::array<double, 3>& p) { members_[index(cell(p))].push_back(i); }

 private:
  std::array<int, 3> cell(const std::array<double, 3>& p) const {
    std::array<int, 3> c;
    for (int a = 0; a < 3; ++a)
      c[a] = static_cast<int>(
          std::clamp(std::floor((p[a] - lo_[a]) / size_[a]), 0.0, cells_[a] - 1.0));
    return c;
  }
  bool inside(const std::array<int, 3>& c) const {
    for (int a = 0; a < 3; ++a)
      if (c[a] < 0 || c[a] >= cells_[a]) return false;
    return true;
  }
  // Cells beyond the table's size share slots (a hash): only more to check.
  std::size_t index(const std::array<int, 3>& c) const {
    const long flat = (static_cast<long>(c[2]) * cells_[1] + c[1]) * cells_[0] + c[0];
    return static_cast<std::size_t>(flat) % members_.size();
  }

  double diameter_;
  std::array<double, 3> lo_, size_;
  std::array<int, 3> cells_;
  std::vector<std::vector<int>> members_;
};

bool place_at_random(std::mt19937& gen, bit& r, std::array<double, 3> extent, double radius) {
  const int n = r.size();
  PlacementGrid grid(extent, radius, n);
  long budget = (n > very_large_gas ? attempts_per_sphere_very_large : attempts_per_sphere) * n;
  for (int i = 0; i < n; ++i) {
    for (;;) {
      if (budget-- == 0) return false;
      std::array<double, 3> p;
      for (int a = 0; a < 3; ++a) p[a] = radius + (extent[a] - 2 * radius) * uniform53(gen);
      if (!grid.fits(r, p)) continue;
      r.x[i] = p[0], r.y[i] = p[1], r.z[i] = p[2];
      grid.add(i, p);
      break;
    }
  }
  return true;
}

void place_on_lattice(std::mt19937& gen, bit& r, std::array<double, 3> extent, double radius) {
  const Lattice l = lattice(extent, radius);
  std::vector<std::array<double, 3>> sites;
  for (long k = 0; k < l.points[2]; ++k)
    for (long j = 0; j < l.points[1]; ++j)
      for (long i = 0; i < l.points[0]; ++i)
        if ((i + j + k) % 2 == 0)
          sites.push_back(
              {l.origin[0] + i * l.step, l.origin[1] + j * l.step, l.origin[2] + k * l.step});
  for (int s = 0; s < r.size(); ++s) {  // a partial Fisher-Yates shuffle
    const std::size_t remaining = sites.size() - s;
    const auto pick =
        s + std::min(static_cast<std::size_t>(uniform53(gen) * remaining), remaining - 1);
    std::swap(sites[s], sites[pick]);
    r.x[s] = sites[s][0], r.y[s] = sites[s][1], r.z[s] = sites[s][2];
  }
}

}  // namespace

long most_spheres_placed(std::array<double, 3> extent, double radius, long cap) {
  for (int a = 0; a < 3; ++a)
    if (!(extent[a] - 2 * radius > 0)) return 0;
  if (radius == 0) return cap;
  const double sites = even_sum_count(lattice(extent, radius).points);
  return sites >= static_cast<double>(cap) ? cap : static_cast<long>(sites);
}

void place_without_overlap(std::mt19937& gen, bit& r, std::array<double, 3> extent, double radius) {
  const long n = r.size();
  const long most = most_spheres_placed(extent, radius, n);
  if (n > most)
    throw PlacementError(std::to_string(n) + " spheres of radius " + format_g(radius, 2) +
                         " do not fit in the box without overlap: at most " + std::to_string(most) +
                         " do, as a close-packed lattice");
  // As the program reports it: over the region the centres can reach.
  const double packing = static_cast<double>(n) * 4 * std::numbers::pi / 3 * radius * radius *
                         radius /
                         ((extent[0] - 2 * radius) * (extent[1] - 2 * radius) * (extent[2] - 2 * radius));
  const bool saturated = n >= large_gas && packing > random_addition_saturation;
  if (!saturated && place_at_random(gen, r, extent, radius)) return;
  place_on_lattice(gen, r, extent, radius);
}

}  // namespace idealgas
