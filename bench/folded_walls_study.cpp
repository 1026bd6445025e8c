// A study, not the program: what the start of a hard-sphere step would cost if
// the walls were folded into the pair predictions, so that only collisions
// change a course (HardSphereFlight takes the walls as events instead, and
// every wall hit makes the sphere look for its partners again).
//
// In that design each sphere's course over the step is known at its start:
// straight pieces between its wall hits. A pair's earliest contact is the
// first root of |d + u t| = 2R over the pieces the two courses share. This
// times just that start for the default gas, the pairs taken from the spans
// along z as HardSphereFlight takes them, beside today's whole flight. It is
// plain scalar code: a vectorised form would be some times faster, but the
// budget of a default-size run at 3 times one without is some 14 us a step
// for the start and every event together.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/hard_spheres.h"
#include "core/ideal_gaz.h"

namespace idealgas {
namespace {

// A straight piece of one sphere's course over [t0, t1]: its position at t0,
// its velocity, and the box the piece sweeps.
struct Piece {
  double t0, t1;
  std::array<double, 3> r, v, lo, hi;
};

class FoldedStart {
 public:
  FoldedStart(int n, std::array<double, 3> extent, double radius)
      : n_(n),
        diameter_(2 * radius),
        diameter2_(4 * radius * radius),
        first_(n),
        count_(n),
        z_lo_(n),
        z_hi_(n),
        by_z_(n) {
    for (int a = 0; a < 3; ++a) lo_[a] = radius, hi_[a] = extent[a] - radius;
    for (int i = 0; i < n; ++i) by_z_[i] = i;
  }

  struct Counts {
    long pairs = 0, pieces = 0, boxes_met = 0, contacts = 0;
  };

  // Every sphere's course over [0, duration], then every pair whose z spans
  // come within a diameter, and its earliest contact. Returns the earliest.
  double start(const bit& r, const bit& v, double duration, bool with_contacts, Counts& counts) {
    pieces_.clear();
    for (int i = 0; i < n_; ++i)
      course(i, {r.x[i], r.y[i], r.z[i]}, {v.x[i], v.y[i], v.z[i]}, duration);
    sort_by_z();
    double earliest = std::numeric_limits<double>::infinity();
    for (int p = 0; p < n_; ++p) {
      const int i = by_z_[p];
      const double reach = z_hi_[i] + diameter_;
      for (int q = p + 1; q < n_ && z_lo_[by_z_[q]] <= reach; ++q) {
        ++counts.pairs;
        if (with_contacts) earliest = std::min(earliest, contact(i, by_z_[q], counts));
      }
    }
    return earliest;
  }

  double pieces_per_sphere() const { return static_cast<double>(pieces_.size()) / n_; }

 private:
  void course(int i, std::array<double, 3> x, std::array<double, 3> u, double duration) {
    first_[i] = static_cast<int>(pieces_.size());
    double t = 0;
    z_lo_[i] = z_hi_[i] = x[2];
    for (;;) {
      double step = duration - t;
      int wall = -1;
      for (int a = 0; a < 3; ++a) {
        if (u[a] == 0) continue;
        const double to_wall = std::max(0.0, ((u[a] > 0 ? hi_[a] : lo_[a]) - x[a]) / u[a]);
        if (to_wall <= step) step = to_wall, wall = a;
      }
      Piece piece{.t0 = t, .t1 = t + step, .r = x, .v = u, .lo = {}, .hi = {}};
      std::array<double, 3> end;
      for (int a = 0; a < 3; ++a) end[a] = x[a] + u[a] * step;
      if (wall >= 0) end[wall] = u[wall] > 0 ? hi_[wall] : lo_[wall];
      for (int a = 0; a < 3; ++a)
        piece.lo[a] = std::min(x[a], end[a]), piece.hi[a] = std::max(x[a], end[a]);
      z_lo_[i] = std::min(z_lo_[i], piece.lo[2]), z_hi_[i] = std::max(z_hi_[i], piece.hi[2]);
      pieces_.push_back(piece);
      if (wall < 0) break;
      t += step;
      x = end;
      u[wall] = -u[wall];
    }
    count_[i] = static_cast<int>(pieces_.size()) - first_[i];
  }

  // An insertion sort, as the flight's: the order changes little from step to step.
  void sort_by_z() {
    for (int p = 1; p < n_; ++p) {
      const int i = by_z_[p];
      int q = p;
      for (; q > 0 && z_lo_[by_z_[q - 1]] > z_lo_[i]; --q) by_z_[q] = by_z_[q - 1];
      by_z_[q] = i;
    }
  }

  double contact(int i, int j, Counts& counts) const {
    const Piece *a = &pieces_[first_[i]], *a_end = a + count_[i];
    const Piece *b = &pieces_[first_[j]], *b_end = b + count_[j];
    while (a < a_end && b < b_end) {
      ++counts.pieces;
      const double t0 = std::max(a->t0, b->t0), t1 = std::min(a->t1, b->t1);
      bool near = true;
      for (int k = 0; k < 3; ++k)
        near = near && a->lo[k] - b->hi[k] <= diameter_ && b->lo[k] - a->hi[k] <= diameter_;
      if (near) {
        ++counts.boxes_met;
        std::array<double, 3> d, u;
        for (int k = 0; k < 3; ++k) {
          d[k] = (a->r[k] + a->v[k] * (t0 - a->t0)) - (b->r[k] + b->v[k] * (t0 - b->t0));
          u[k] = a->v[k] - b->v[k];
        }
        const double bb = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
        const double c = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - diameter2_;
        const double aa = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        const double discriminant = bb * bb - aa * c;
        if (bb < 0 && discriminant >= 0) {
          const double t = c > 0 ? c / (-bb + std::sqrt(discriminant)) : 0;
          if (t0 + t <= t1) {
            ++counts.contacts;
            return t0 + t;
          }
        }
      }
      if (a->t1 < b->t1)
        ++a;
      else
        ++b;
    }
    return std::numeric_limits<double>::infinity();
  }

  int n_;
  std::array<double, 3> lo_, hi_;
  double diameter_, diameter2_;
  std::vector<Piece> pieces_;
  std::vector<int> first_, count_;  // each sphere's pieces
  std::vector<double> z_lo_, z_hi_;
  std::vector<int> by_z_;
};

// The default gas with collisions, relaxed by the program's own flight; then
// 64 successive steps' states, whose starts are timed in turn.
struct DefaultGasSteps {
  GasParameters params;
  std::vector<bit> r, v;
  DefaultGasSteps() {
    params.collisions = true;
    IdealGaz gas(1, params);
    HardSphereFlight flight(params.particles, {params.xmax, params.ymax, params.zmax},
                            params.radius, 1, PartnerSearch::spans);
    WallImpulses6 impulses;
    for (int f = 0; f < 84; ++f) {
      flight.fly(gas.r, gas.v, 1, impulses);
      if (f >= 20) r.push_back(gas.r), v.push_back(gas.v);
    }
  }
};

// range(0): 0 = courses and pairs only, 1 = with every pair's earliest contact.
void BM_FoldedWallsStart(benchmark::State& state) {
  const DefaultGasSteps steps;
  const GasParameters& p = steps.params;
  FoldedStart folded(p.particles, {p.xmax, p.ymax, p.zmax}, p.radius);
  FoldedStart::Counts counts;
  long starts = 0;
  for (auto _ : state) {
    const std::size_t k = starts++ % steps.r.size();
    benchmark::DoNotOptimize(folded.start(steps.r[k], steps.v[k], 1, state.range(0) == 1, counts));
  }
  const double per = static_cast<double>(starts);
  state.counters["pieces_per_sphere"] = folded.pieces_per_sphere();
  state.counters["pairs"] = counts.pairs / per;
  state.counters["pair_pieces"] = counts.pieces / per;
  state.counters["boxes_met"] = counts.boxes_met / per;
  state.counters["contacts"] = counts.contacts / per;
}

// Today's whole flight of a step (walls as events, partners from spans).
void BM_FlightToday(benchmark::State& state) {
  const DefaultGasSteps steps;
  const GasParameters& p = steps.params;
  HardSphereFlight flight(p.particles, {p.xmax, p.ymax, p.zmax}, p.radius, 1, PartnerSearch::spans);
  bit r = steps.r.back(), v = steps.v.back();
  WallImpulses6 impulses;
  for (auto _ : state) flight.fly(r, v, 1, impulses);
}

BENCHMARK(BM_FoldedWallsStart)->ArgName("contacts")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlightToday)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace idealgas

BENCHMARK_MAIN();
