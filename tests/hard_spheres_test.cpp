// The hard-sphere flight on hand-made cases, against a brute-force event loop,
// and its conservation laws and geometry.
#include "core/hard_spheres.h"
#include "core/hard_sphere_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/event_tree.h"
#include "core/hard_sphere_theory.h"
#include "core/huge_pages.h"
#include "core/ideal_gaz.h"
#include "core/pair_force.h"
#include "core/sphere_placement.h"

namespace idealgas {
namespace {

constexpr double mass = 0.01;

struct Sphere {
  std::array<double, 3> r, v;
};

bit positions(const std::vector<Sphere>& s) {
  bit b(static_cast<int>(s.size()));
  for (std::size_t i = 0; i < s.size(); ++i)
    b.x[i] = s[i].r[0], b.y[i] = s[i].r[1], b.z[i] = s[i].r[2];
  return b;
}

bit velocities(const std::vector<Sphere>& s) {
  bit b(static_cast<int>(s.size()));
  for (std::size_t i = 0; i < s.size(); ++i)
    b.x[i] = s[i].v[0], b.y[i] = s[i].v[1], b.z[i] = s[i].v[2];
  return b;
}

// Spheres of diameter 1 in a box large enough that no wall is reached.
constexpr std::array<double, 3> big_box{100, 100, 100};

struct FlightCase {
  const char* name;
  std::vector<Sphere> start;
  double duration;
  std::vector<Sphere> end;  // worked by hand
  long collisions;
};

// A point on the line through (40, 50, 50) along `dir`, `along` from it.
std::array<double, 3> on_line(std::array<double, 3> dir, double along) {
  return {40 + along * dir[0], 50 + along * dir[1], 50 + along * dir[2]};
}
std::array<double, 3> scaled(std::array<double, 3> dir, double f) {
  return {f * dir[0], f * dir[1], f * dir[2]};
}

std::vector<FlightCase> hand_worked_cases() {
  const double h = std::sqrt(3.0) / 2;  // the glancing contact's x separation, b = s / 2
  const double contact = 5 - h;         // its time
  const double after = 6 - contact;
  std::vector<FlightCase> cases;
  // Head-on, equal and opposite: contact at t = 1 (gap 2 closing at 2), the
  // velocities exchanged, each back where it started at t = 2.
  cases.push_back({"head-on, equal speeds",
                   {{{40, 50, 50}, {1, 0, 0}}, {{43, 50, 50}, {-1, 0, 0}}},
                   2,
                   {{{40, 50, 50}, {-1, 0, 0}}, {{43, 50, 50}, {1, 0, 0}}},
                   1});
  // Head-on onto one at rest: the mover stops at contact (t = 1, x = 42).
  cases.push_back({"head-on onto a sphere at rest",
                   {{{40, 50, 50}, {2, 0, 0}}, {{43, 50, 50}, {0, 0, 0}}},
                   2,
                   {{{42, 50, 50}, {0, 0, 0}}, {{45, 50, 50}, {2, 0, 0}}},
                   1});
  // Impact parameter s/2: line of centres at 30 degrees to the motion, so the
  // mover keeps (1/4, -sqrt3/4) and the target takes (3/4, sqrt3/4): 90 degrees apart.
  cases.push_back({"glancing, impact parameter s/2",
                   {{{40, 50, 50}, {1, 0, 0}}, {{45, 50.5, 50}, {0, 0, 0}}},
                   6,
                   {{{contact + 40 + 0.25 * after, 50 - h / 2 * after, 50}, {0.25, -h / 2, 0}},
                    {{45 + 0.75 * after, 50.5 + h / 2 * after, 50}, {0.75, h / 2, 0}}},
                   1});
  cases.push_back({"spheres that miss by a hair (impact parameter 1.0000001 s)",
                   {{{40, 50, 50}, {1, 0, 0}}, {{45, 51.0000001, 50}, {0, 0, 0}}},
                   6,
                   {{{46, 50, 50}, {1, 0, 0}}, {{45, 51.0000001, 50}, {0, 0, 0}}},
                   0});
  // Three on a line: A (v = 1) meets B at t = 1 and stops; B meets C (v = -1) at
  // t = 1.25 and comes back; B meets A again at t = 1.5. Taken in the order
  // they were first predicted (B-C at t = 1.5), the outcome would differ.
  for (const auto dir :
       {std::array<double, 3>{1, 0, 0}, std::array<double, 3>{1. / 3, 2. / 3, 2. / 3}}) {
    cases.push_back(
        {dir[1] == 0 ? "three in a row, along x" : "three in a row, along (1, 2, 2) / 3",
         {{on_line(dir, 0), scaled(dir, 1)},
          {on_line(dir, 2), scaled(dir, 0)},
          {on_line(dir, 4.5), scaled(dir, -1)}},
         2,
         {{on_line(dir, 0.5), scaled(dir, -1)},
          {on_line(dir, 2), scaled(dir, 0)},
          {on_line(dir, 4), scaled(dir, 1)}},
         3});
  }
  return cases;
}

// The event queue against a scan of every key, through random updates in
// place (later and earlier, equal keys, `never`), at sizes on and off a power
// of two: always the smallest key, ties to the lowest index, and the runner-up
// a sphere of the smallest key of the others.
// The engine's large arrays: from one huge page up they start on a huge-page
// boundary; small and large alike keep their values through growth and copies
// (ASan checks that each is freed as it was allocated).
TEST(HugePageVector, LargeArraysStartOnAHugePageAndKeepTheirValues) {
  constexpr std::size_t huge = HugePageAllocator<double>::huge_page;
  for (std::size_t n : {std::size_t{5}, huge / sizeof(double) - 1, 3 * huge / sizeof(double) + 7}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    HugePageVector<double> a(n);
    if (n * sizeof(double) >= huge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % huge, 0u);
    }
    for (std::size_t i = 0; i < n; ++i) a[i] = 0.5 * static_cast<double>(i);
    a.resize(2 * n + 1, -1.0);  // across the threshold for the one just below it
    const HugePageVector<double> b = a;
    for (std::size_t i : {std::size_t{0}, n / 2, n - 1}) EXPECT_EQ(b[i], 0.5 * static_cast<double>(i));
    EXPECT_EQ(b[2 * n], -1.0);
  }
}

TEST(EventTree, EarliestIsTheSmallestKeyTiesToTheLowestIndex) {
  std::mt19937 gen(5);
  for (int n : {1, 2, 3, 7, 8, 9, 64, 65, 1000, 5000}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EventTree tree(n);
    std::vector<double> keys(n, EventTree::never);
    std::uniform_int_distribution<int> sphere(0, n - 1), coarse(0, 20);
    for (int update = 0; update < 20 * n + 50; ++update) {
      const int i = sphere(gen);
      const int draw = coarse(gen);
      keys[i] = draw == 20 ? EventTree::never : 0.25 * draw;  // many equal keys
      tree.set(i, keys[i]);
      const auto smallest = std::min_element(keys.begin(), keys.end());
      ASSERT_EQ(tree.earliest_time(), *smallest);
      if (*smallest != EventTree::never) {
        ASSERT_EQ(tree.earliest(), smallest - keys.begin());
      }
      ASSERT_EQ(tree.time(i), keys[i]);
      // The next: a sphere of the smallest key of the others, if any is not `never`.
      const int next = tree.runner_up();
      ASSERT_TRUE(next >= 0 && next < n);
      std::vector<double> others = keys;
      others.erase(others.begin() + tree.earliest());
      const double second =
          others.empty() ? EventTree::never : *std::min_element(others.begin(), others.end());
      if (second != EventTree::never) {
        ASSERT_NE(next, tree.earliest());
        ASSERT_EQ(tree.time(next), second);
      }
    }
    for (int i = 0; i < n; ++i) tree.place(i, keys[n - 1 - i]);
    tree.rebuild();
    std::reverse(keys.begin(), keys.end());
    const auto smallest = std::min_element(keys.begin(), keys.end());
    EXPECT_EQ(tree.earliest_time(), *smallest);
    if (*smallest != EventTree::never) {
      EXPECT_EQ(tree.earliest(), smallest - keys.begin());
    }
  }
  EXPECT_EQ(EventTree(0).earliest_time(), EventTree::never);
}

// Both ways of finding partners: the grid, and the spans.
class EachPartnerSearch : public ::testing::TestWithParam<PartnerSearch> {};

INSTANTIATE_TEST_SUITE_P(HardSphereFlight, EachPartnerSearch,
                         ::testing::Values(PartnerSearch::cell_grid, PartnerSearch::spans),
                         [](const auto& info) {
                           return info.param == PartnerSearch::cell_grid ? "CellGrid" : "Spans";
                         });

TEST_P(EachPartnerSearch, HandWorkedCollisions) {
  for (const FlightCase& c : hand_worked_cases()) {
    SCOPED_TRACE(c.name);
    bit r = positions(c.start), v = velocities(c.start);
    HardSphereFlight flight(r.size(), big_box, 0.5, mass, GetParam());
    WallImpulses6 impulses;
    const FlightCounts counts = flight.fly(r, v, c.duration, impulses);
    EXPECT_EQ(counts.pair_collisions, c.collisions);
    EXPECT_EQ(counts.wall_hits, 0);
    const bit r_end = positions(c.end), v_end = velocities(c.end);
    for (int i = 0; i < r.size(); ++i) {
      SCOPED_TRACE("sphere " + std::to_string(i));
      for (auto component : {&bit::x, &bit::y, &bit::z}) {
        EXPECT_NEAR((r.*component)[i], (r_end.*component)[i], 1e-12);
        // The line of centres comes from positions near 50 rounded to 7e-15,
        // over a separation of 1: its direction is good to about 1e-14.
        EXPECT_NEAR((v.*component)[i], (v_end.*component)[i], 1e-13);
      }
    }
  }
}

TEST(HardSphereFlight, WallsReflectAndTallyTwoMV) {
  // R = 0.5 in a 10-wide box: contact planes at 0.5 and 9.5.
  const struct {
    const char* name;
    Sphere start;
    double duration;
    Sphere end;
    std::array<double, 6> impulse;  // 2 m v_new per hit, by wall 2 axis + side
  } cases[] = {
      {"onto the high x wall", {{5, 5, 5}, {3, 0, 0}}, 2, {{8, 5, 5}, {-3, 0, 0}}, {0, -6 * mass}},
      {"onto the low y wall", {{5, 2, 5}, {0, -2, 0}}, 2, {{5, 3, 5}, {0, 2, 0}}, {0, 0, 4 * mass}},
      {"into an edge: both components reverse",
       {{8, 1.5, 5}, {1, -1, 0}},
       2,
       {{9, 1.5, 5}, {-1, 1, 0}},
       {0, -2 * mass, 2 * mass, 0}},
      {"twice across the box in one flight",
       {{5, 5, 5}, {0, 0, 10}},
       1.8,
       {{5, 5, 5}, {0, 0, 10}},
       {0, 0, 0, 0, 20 * mass, -20 * mass}},
      {"resting on a contact plane", {{0.5, 5, 5}, {0, 0, 0}}, 2, {{0.5, 5, 5}, {0, 0, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bit r = positions({c.start}), v = velocities({c.start});
    HardSphereFlight flight(1, {10, 10, 10}, 0.5, mass);
    WallImpulses6 impulses;
    flight.fly(r, v, c.duration, impulses);
    const bit r_end = positions({c.end}), v_end = velocities({c.end});
    for (auto component : {&bit::x, &bit::y, &bit::z}) {
      EXPECT_NEAR((r.*component)[0], (r_end.*component)[0], 1e-12);
      EXPECT_EQ((v.*component)[0], (v_end.*component)[0]);
    }
    for (int w = 0; w < 6; ++w) EXPECT_NEAR(impulses.total[w], c.impulse[w], 1e-15) << "wall " << w;
  }
}

// The straightforward loop: at each event, every pair and every wall is
// examined and every sphere moved. No cells, no heap, no stale events.
struct BruteForce {
  std::array<double, 3> lo, hi;
  double s;
  long pair_collisions = 0, wall_hits = 0;

  void fly(bit& r, bit& v, double duration) {
    double now = 0;
    const int n = r.size();
    for (;;) {
      double soonest = duration - now;
      int first = -1, second = -1, axis = -1;
      for (int i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) {
          const double x = (r.*comp[a])[i], u = (v.*comp[a])[i];
          if (u == 0) continue;
          const double t = std::max(0.0, ((u > 0 ? hi[a] : lo[a]) - x) / u);
          if (t < soonest) soonest = t, first = i, second = -1, axis = a;
        }
        for (int j = i + 1; j < n; ++j) {
          double d[3], w[3];
          for (int a = 0; a < 3; ++a)
            d[a] = (r.*comp[a])[i] - (r.*comp[a])[j], w[a] = (v.*comp[a])[i] - (v.*comp[a])[j];
          const double b = d[0] * w[0] + d[1] * w[1] + d[2] * w[2];
          if (b >= 0) continue;
          const double aa = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
          const double c = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - s * s;
          const double disc = b * b - aa * c;
          if (disc < 0) continue;
          const double t = std::max(0.0, (-b - std::sqrt(disc)) / aa);
          if (t < soonest) soonest = t, first = i, second = j;
        }
      }
      for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) (r.*comp[a])[i] += (v.*comp[a])[i] * soonest;
      now += soonest;
      if (first < 0) return;
      if (second < 0) {
        (v.*comp[axis])[first] *= -1;
        ++wall_hits;
        continue;
      }
      double d[3], norm = 0, along = 0;
      for (int a = 0; a < 3; ++a)
        d[a] = (r.*comp[a])[first] - (r.*comp[a])[second], norm += d[a] * d[a];
      for (int a = 0; a < 3; ++a)
        along += ((v.*comp[a])[first] - (v.*comp[a])[second]) * d[a] / std::sqrt(norm);
      for (int a = 0; a < 3; ++a) {
        (v.*comp[a])[first] -= along * d[a] / std::sqrt(norm);
        (v.*comp[a])[second] += along * d[a] / std::sqrt(norm);
      }
      ++pair_collisions;
    }
  }
  static constexpr std::vector<double> bit::*comp[3] = {&bit::x, &bit::y, &bit::z};
};

void draw_velocities(std::mt19937& gen, bit& v, double speed) {
  std::uniform_real_distribution<double> component(-speed, speed);
  for (int i = 0; i < v.size(); ++i)
    v.x[i] = component(gen), v.y[i] = component(gen), v.z[i] = component(gen);
}

// A box with its cells, crossings and walls all exercised: 40 spheres of
// radius 0.5 in 8 x 8 x 12 (packing 0.03, several cells per axis), a few
// flights of about one collision per sphere, short enough that the chaos of
// the motion has not yet amplified rounding past 1e-8.
// The first flight chooses: spans for the default run's gas (a long box,
// some 12 partners per span), the grid for a dense cube (every pair's spans
// meet) and for a gas too large for a bit per pair.
TEST(HardSphereFlight, ChoosesSpansWhereFewSpansMeet) {
  struct Case {
    const char* name;
    GasParameters gas;
    PartnerSearch expected;
  };
  GasParameters standard;
  standard.collisions = true;
  GasParameters dense = standard;
  dense.xmax = dense.ymax = dense.zmax = 6;
  GasParameters large = standard;
  large.particles = HardSphereFlight::spans_up_to + 1;
  large.zmax = 100.0 * large.particles / 100;
  for (const Case& c : {Case{"default run", standard, PartnerSearch::spans},
                        Case{"dense cube", dense, PartnerSearch::cell_grid},
                        Case{"large gas", large, PartnerSearch::cell_grid}}) {
    SCOPED_TRACE(c.name);
    IdealGaz gas(1, c.gas);
    ASSERT_EQ(gas.hard_spheres->partner_search(), PartnerSearch::automatic);
    gas.step();
    EXPECT_EQ(gas.hard_spheres->partner_search(), c.expected);
  }
}

// A dilute gas over four steps, and a dense one (packing 0.35, where a
// sphere finds more contacts than it keeps and must look again once they
// have all gone stale) over three: the same collisions and wall hits as a loop
// that tests every pair and wall before every event.
TEST_P(EachPartnerSearch, MatchesTheBruteForceEventLoop) {
  struct Gas {
    std::array<double, 3> box;
    int n, steps;
  };
  const double radius = 0.5;
  for (const Gas g : {Gas{{8, 8, 12}, 40, 4}, Gas{{6, 6, 6}, 84, 3}}) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("n = " + std::to_string(g.n) + ", seed " + std::to_string(seed));
      std::mt19937 gen(seed);
      bit r(g.n), v(g.n);
      place_without_overlap(gen, r, g.box, radius);
      draw_velocities(gen, v, 1);
      bit r_ref = r, v_ref = v;
      HardSphereFlight flight(g.n, g.box, radius, mass, GetParam());
      ASSERT_EQ(flight.partner_search(), GetParam());
      if (GetParam() == PartnerSearch::cell_grid) {
        ASSERT_GT(flight.cells_per_axis()[2], 2);
      }
      BruteForce reference{{radius, radius, radius},
                           {g.box[0] - radius, g.box[1] - radius, g.box[2] - radius},
                           2 * radius};
      long collisions = 0, hits = 0;
      for (int step = 0; step < g.steps; ++step) {
        WallImpulses6 impulses;
        const FlightCounts counts = flight.fly(r, v, 1, impulses);
        collisions += counts.pair_collisions, hits += counts.wall_hits;
        reference.fly(r_ref, v_ref, 1);
      }
      EXPECT_GT(collisions, 20);
      EXPECT_EQ(collisions, reference.pair_collisions);
      EXPECT_EQ(hits, reference.wall_hits);
      for (int i = 0; i < g.n; ++i) {
        EXPECT_NEAR(r.x[i], r_ref.x[i], 1e-8);
        EXPECT_NEAR(r.y[i], r_ref.y[i], 1e-8);
        EXPECT_NEAR(r.z[i], r_ref.z[i], 1e-8);
        EXPECT_NEAR(v.z[i], v_ref.z[i], 1e-8);
      }
    }
  }
}

double kinetic_energy(const bit& v) {
  double sum = 0;
  for (int i = 0; i < v.size(); ++i)
    sum += 0.5 * mass * (v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i]);
  return sum;
}

std::array<double, 3> momentum(const bit& v) {
  std::array<double, 3> p{};
  for (int i = 0; i < v.size(); ++i)
    p[0] += mass * v.x[i], p[1] += mass * v.y[i], p[2] += mass * v.z[i];
  return p;
}

double closest_approach(const bit& r) {
  double closest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < r.size(); ++i)
    for (int j = i + 1; j < r.size(); ++j) {
      const double dx = r.x[i] - r.x[j], dy = r.y[i] - r.y[j], dz = r.z[i] - r.z[j];
      closest = std::min(closest, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  return closest;
}

// The default run's gas, where the program chooses spans: both searches see
// the same events over a few steps (the grid as the reference: it finds its
// partners in another way), to rounding.
TEST(HardSphereFlight, SpansAndGridAgreeOnTheDefaultGas) {
  GasParameters p;
  p.collisions = true;
  IdealGaz gas(1, p);
  bit r_grid = gas.r, v_grid = gas.v;
  const std::array<double, 3> box{p.xmax, p.ymax, p.zmax};
  HardSphereFlight spans(p.particles, box, p.radius, mass, PartnerSearch::spans);
  HardSphereFlight grid(p.particles, box, p.radius, mass, PartnerSearch::cell_grid);
  long collisions = 0;
  for (int step = 0; step < 4; ++step) {
    WallImpulses6 with_spans, with_grid;
    const FlightCounts a = spans.fly(gas.r, gas.v, 1, with_spans);
    const FlightCounts b = grid.fly(r_grid, v_grid, 1, with_grid);
    EXPECT_EQ(a.pair_collisions, b.pair_collisions);
    EXPECT_EQ(a.wall_hits, b.wall_hits);
    for (int w = 0; w < 6; ++w) EXPECT_NEAR(with_spans.total[w], with_grid.total[w], 1e-12);
    collisions += a.pair_collisions;
  }
  EXPECT_GT(collisions, 30);
  for (int i = 0; i < p.particles; ++i) {
    EXPECT_NEAR(gas.r.z[i], r_grid.z[i], 1e-8);
    EXPECT_NEAR(gas.v.x[i], v_grid.x[i], 1e-8);
  }
}

// A dense gas (packing 0.35, some 40 collisions per sphere): kinetic energy is
// conserved to rounding, momentum changes by exactly what the walls took, and
// no two spheres overlap nor any centre leaves its planes at any flight's end.
TEST_P(EachPartnerSearch, ConservesEnergyAndMomentumAndNeverOverlaps) {
  const std::array<double, 3> box{9, 9, 9};
  const double radius = 0.5, diameter = 1;
  const int n = static_cast<int>(std::round(density_at_packing(0.35, diameter) * 8 * 8 * 8));
  std::mt19937 gen(7);
  bit r(n), v(n);
  place_without_overlap(gen, r, box, radius);
  draw_velocities(gen, v, 1);
  HardSphereFlight flight(n, box, radius, mass, GetParam());
  const double energy = kinetic_energy(v);
  double worst_gap = 0;
  long collisions = 0;
  for (int step = 0; step < 10; ++step) {
    const auto before = momentum(v);
    WallImpulses6 impulses;
    collisions += flight.fly(r, v, 1, impulses).pair_collisions;
    const auto after = momentum(v);
    for (int a = 0; a < 3; ++a) {
      // Each hit changes the sphere's momentum by what the tally adds.
      const double walls = impulses.total[2 * a] + impulses.total[2 * a + 1];
      EXPECT_NEAR(after[a] - before[a], walls, 1e-13 * n * mass) << "axis " << a;
    }
    worst_gap = std::max(worst_gap, diameter - closest_approach(r));
    for (int i = 0; i < n; ++i)
      for (double x : {r.x[i], r.y[i], r.z[i]}) {
        ASSERT_GE(x, radius);
        ASSERT_LE(x, 9 - radius);
      }
  }
  EXPECT_GT(collisions, 20L * n);
  EXPECT_LE(worst_gap, 1e-9 * diameter);
  EXPECT_LE(std::abs(kinetic_energy(v) / energy - 1), 1e-12);
}

// The collisions' virial by where they happen: a head-on contact along x
// near the low x wall adds sigma m |dv| = 2 m (and 3 times that to the normal
// component, x being the nearest wall's axis) to the bin of its midpoint's
// distance from that plane; a contact along y there adds the same to the
// trace and nothing to the normal component.
TEST(HardSphereFlight, TalliesTheVirialByTheContactsDistanceFromTheWalls) {
  const struct {
    const char* name;
    std::vector<Sphere> start;
    double normal;  // in units of m
  } cases[] = {
      {"along the nearest wall's normal", {{{2, 5, 5}, {1, 0, 0}}, {{3.5, 5, 5}, {-1, 0, 0}}}, 6},
      {"along the nearest wall", {{{2, 4.25, 5}, {0, 1, 0}}, {{2, 5.75, 5}, {0, -1, 0}}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bit r = positions(c.start), v = velocities(c.start);
    HardSphereFlight flight(2, {10, 10, 10}, 0.5, mass);
    const double width = 0.05;
    flight.tally_virial_by_distance(width, 100);
    WallImpulses6 impulses;
    EXPECT_EQ(flight.fly(r, v, 0.5, impulses).pair_collisions, 1);
    // The midpoint, at x = 2.75 or 2, lies 2.25 or 1.5 inside the x contact plane.
    const double midpoint = (r.x[0] + r.x[1]) / 2 - 0.5;
    const auto bin = static_cast<std::size_t>(midpoint / width);
    for (std::size_t b = 0; b < 100; ++b) {
      EXPECT_NEAR(flight.virial_by_distance()[b], b == bin ? 2 * mass : 0, 1e-15) << "bin " << b;
      EXPECT_NEAR(flight.normal_virial_by_distance()[b], b == bin ? c.normal * mass : 0, 1e-15)
          << "bin " << b;
    }
  }
}

// The virial identity, exact flight by flight: G = sum r . p changes by
// 2 K t plus every impulse's r . dp, the pairs' (the tally's) and the walls'
// (at their contact planes), in a dense gas at packing 0.3.
TEST_P(EachPartnerSearch, TheVirialTallyClosesTheVirialIdentity) {
  const std::array<double, 3> box{9, 9, 9};
  const double radius = 0.5;
  const int n = static_cast<int>(std::round(density_at_packing(0.3, 1) * 8 * 8 * 8));
  std::mt19937 gen(11);
  bit r(n), v(n);
  place_without_overlap(gen, r, box, radius);
  draw_velocities(gen, v, 1);
  HardSphereFlight flight(n, box, radius, mass, GetParam());
  flight.tally_virial_by_distance(0.05, 80);  // to 4, the box's middle
  const auto g = [&] {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += mass * (r.x[i] * v.x[i] + r.y[i] * v.y[i] + r.z[i] * v.z[i]);
    return sum;
  };
  for (int step = 0; step < 3; ++step) {
    const double before = g(), twice_kinetic = 2 * kinetic_energy(v);
    std::vector<double> tally = flight.virial_by_distance();
    WallImpulses6 impulses;
    flight.fly(r, v, 1, impulses);
    double pairs = 0;
    for (std::size_t b = 0; b < tally.size(); ++b) pairs += flight.virial_by_distance()[b] - tally[b];
    double walls = 0;
    for (int a = 0; a < 3; ++a)
      walls += radius * impulses.total[2 * a] + (box[a] - radius) * impulses.total[2 * a + 1];
    EXPECT_GT(pairs, 0);
    EXPECT_NEAR(g() - before, twice_kinetic + pairs + walls, 1e-10 * std::abs(walls));
  }
}

TEST(SpherePlacement, NoOverlapAndEveryCentreAtLeastRFromTheWalls) {
  const struct {
    const char* name;
    std::array<double, 3> box;
    double radius;
    int spheres;
  } cases[] = {
      {"the standard box", {10, 10, 100}, 0.39, 100},
      {"packing 0.3 (random addition)", {10, 10, 10}, 0.5, 0},
      {"packing 0.45 (the lattice)", {10, 10, 10}, 0.5, -1},
      {"one sphere in a slot of half a diameter", {1.5, 1.5, 1.5}, 0.5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double s = 2 * c.radius;
    const double free_volume = (c.box[0] - s) * (c.box[1] - s) * (c.box[2] - s);
    const int n = c.spheres > 0    ? c.spheres
                  : c.spheres == 0 ? static_cast<int>(density_at_packing(0.3, s) * free_volume)
                                   : static_cast<int>(density_at_packing(0.45, s) * free_volume);
    std::mt19937 gen(3);
    bit r(n);
    place_without_overlap(gen, r, c.box, c.radius);
    if (n > 1) {
      EXPECT_GE(closest_approach(r), s);
    }
    for (int i = 0; i < n; ++i) {
      const double x[3] = {r.x[i], r.y[i], r.z[i]};
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(x[a], c.radius);
        EXPECT_LE(x[a], c.box[a] - c.radius);
      }
    }
  }
}

// A large gas packed beyond random addition's saturation goes to the lattice
// at once: every centre on its grid. At packing 0.3 it starts at random: off
// the grid.
TEST(SpherePlacement, ALargeGasBeyondSaturationTakesTheLatticeAtOnce) {
  const double radius = 0.5, s = 1;
  const double step = s * (1 + 1e-12) / std::sqrt(2.0);
  for (const double packing : {0.395, 0.3}) {
    SCOPED_TRACE("packing " + std::to_string(packing));
    const int n = 12000;
    const double width = std::cbrt(n * std::numbers::pi / 6 / packing) + s;
    const std::array<double, 3> box{width, width, width};
    std::mt19937 gen(4);
    bit r(n);
    place_without_overlap(gen, r, box, radius);
    const double x0 = *std::min_element(r.x.begin(), r.x.end());
    int on_grid = 0;
    for (int i = 0; i < n; ++i) {
      const double k = (r.x[i] - x0) / step;
      on_grid += std::abs(k - std::round(k)) < 1e-6;
    }
    if (packing > 0.39) {
      EXPECT_EQ(on_grid, n);
    } else {
      EXPECT_LT(on_grid, n / 10);
    }
  }
}

TEST(SpherePlacement, RefusesAPackingThatCannotBePlaced) {
  // A 3 x 3 x 3 free cube for unit spheres: a grid of step 1/sqrt2 has 5
  // points per axis, and 63 of its 125 points have an even sum of indices.
  const std::array<double, 3> box{4, 4, 4};
  const long most = most_spheres_placed(box, 0.5, 1000);
  EXPECT_EQ(most, 63);
  bit fits(static_cast<int>(most)), too_many(static_cast<int>(most) + 1);
  std::mt19937 gen(1);
  EXPECT_NO_THROW(place_without_overlap(gen, fits, box, 0.5));
  EXPECT_GE(closest_approach(fits), 1.0);
  EXPECT_THROW(place_without_overlap(gen, too_many, box, 0.5), PlacementError);
  // Free width 0.5 on each axis: centres at most 0.87 apart, so one sphere only.
  EXPECT_EQ(most_spheres_placed({1.5, 1.5, 1.5}, 0.5, 1000), 1);
  EXPECT_EQ(most_spheres_placed({10, 10, 10}, 0, 1000), 1000);
}

// The gas with collisions, through its measurement run: the wall pass never
// fires (every centre is within its planes and the flight reverses each one at
// its contact), the kinetic energy is the same at every step's end to 1e-12,
// so every block line prints the same P2, and the placement refuses a packing
// it cannot place.
class WallPassWatch : public RunObserver {
 public:
  void after_wall_pass(long, const IdealGaz& gas) override {
    for (double tally : {gas.px1, gas.px2, gas.py1, gas.py2, gas.pz1, gas.pz2})
      fired = fired || tally != 0;
  }
  void step_done(long, const IdealGaz& gas, double, double) override {
    energies.push_back(gas.Ek);
    collisions += gas.last_flight.pair_collisions;
  }
  bool fired = false;
  std::vector<double> energies;
  long collisions = 0;
};

// A gas with collisions tallies its collisions' virial from the start, in the
// density profile's bins, and keeps tallying when its flight is rebuilt for a
// moving ceiling (a piston driven live), from 0 again.
TEST(GasWithCollisions, TalliesTheVirialAndKeepsItThroughARebuiltFlight) {
  GasParameters params;
  params.particles = 200;
  params.collisions = true;
  IdealGaz gas(5, params);
  const std::size_t bins = gas.hard_spheres->virial_by_distance().size();
  EXPECT_EQ(bins, static_cast<std::size_t>(profile_bins({gas.xmax, gas.ymax, gas.zmax}, gas.R)));
  std::ostringstream report;
  gas.cycle(report, {.blocks = 1, .steps_per_block = 2}, nullptr);
  double sum = 0;
  for (double w : gas.hard_spheres->virial_by_distance()) sum += w;
  EXPECT_GT(sum, 0);
  gas.fly_with_moving_ceiling(gas.zmax + 5);
  EXPECT_EQ(gas.hard_spheres->virial_by_distance().size(), bins);
  for (double w : gas.hard_spheres->virial_by_distance()) EXPECT_EQ(w, 0);
}

TEST(GasWithCollisions, ConservesEnergyThroughTheRun) {
  GasParameters params;
  params.particles = 200;
  params.collisions = true;
  IdealGaz gas(5, params);
  WallPassWatch watch;
  std::ostringstream report;
  gas.cycle(report, {.blocks = 10, .steps_per_block = 50}, &watch);
  EXPECT_FALSE(watch.fired);
  EXPECT_GT(watch.collisions, 50 * 200);
  for (double e : watch.energies) ASSERT_NEAR(e / watch.energies.front(), 1, 1e-12);
  std::istringstream lines(report.str());
  std::string line, first_p2;
  for (int block = 0; block < 10 && std::getline(lines, line); ++block) {
    const std::string p2 = line.substr(line.find(" - P2 "), line.find(" = ") - line.find(" - P2 "));
    if (block == 0) first_p2 = p2;
    EXPECT_EQ(p2, first_p2) << line;
  }
}

// Every loop set the CPU runs (AVX-512, AVX2, portable) flies the same gas to
// the same bits: step by step the same collisions, wall hits and crossings,
// the same wall impulses (each hit's momentum is its sphere's velocity at its
// own time, so a hit at another time, or in another order, would change the
// sums' bits) and the same virial tally (the contacts' positions), and at the
// end the same positions and velocities. The cases take each path: the spans
// (the default gas), the grid, gravity's kicks, the moving piston, unequal
// masses with a heat-bath wall (a wall rule).
struct LoopCase {
  const char* name;
  GasParameters params;
  int steps;
  PartnerSearch search;
};

std::vector<LoopCase> loop_cases() {
  GasParameters standard;
  standard.collisions = true;
  GasParameters grid = standard;
  grid.particles = 3000;
  grid.xmax = grid.ymax = grid.zmax = 30;
  grid.radius = 0.6;  // packing 0.1
  grid.charge = 0;
  GasParameters gravity = standard;
  gravity.particles = 400;
  gravity.gravity = 0.5;
  GasParameters piston = gravity;
  piston.gravity = 0;
  piston.piston_speed = 0.05;
  piston.piston_end = 90;
  GasParameters kinds = gravity;
  kinds.gravity = 0;
  kinds.second_kind = 100;
  kinds.second_mass = 3 * m;
  kinds.wall_kT.x_low = 50 * m;  // k T, near the gas's own
  return {{"default gas", standard, 200, PartnerSearch::spans},
          {"3,000 spheres at packing 0.1", grid, 6, PartnerSearch::cell_grid},
          {"gravity", gravity, 100, PartnerSearch::cell_grid},
          {"piston", piston, 100, PartnerSearch::cell_grid},
          {"two kinds and a heat bath", kinds, 100, PartnerSearch::cell_grid}};
}

struct FlightRecord {
  std::vector<std::int64_t> counts;  // per step: collisions, wall hits, crossings, inner collisions
  std::vector<std::uint64_t> bits;   // per step the impulses, then the virial and the state
  bool operator==(const FlightRecord&) const = default;
};

FlightRecord fly_with_loops(const LoopCase& c, EngineLoops loops) {
  IdealGaz gas(3, c.params, {.kernel = PairKernel::portable});
  gas.hard_spheres->use_loops(loops);
  EXPECT_EQ(gas.hard_spheres->loops(), loops);
  FlightRecord record;
  const auto keep = [&record](double x) { record.bits.push_back(std::bit_cast<std::uint64_t>(x)); };
  for (int t = 0; t < c.steps; ++t) {
    gas.step(t);
    const FlightCounts& f = gas.last_flight;
    record.counts.insert(record.counts.end(),
                         {f.pair_collisions, f.wall_hits, f.cell_crossings, f.inner_collisions});
    for (double x : gas.last_impulses.total) keep(x);
    for (double x : gas.last_impulses.central) keep(x);
  }
  EXPECT_EQ(gas.hard_spheres->partner_search(), c.search);
  for (double x : gas.hard_spheres->virial_by_distance()) keep(x);
  for (const bit* b : {&gas.r, &gas.v})
    for (auto component : {&bit::x, &bit::y, &bit::z})
      for (double x : b->*component) keep(x);
  return record;
}

TEST(HardSphereFlight, EveryLoopSetFliesTheSameBits) {
  EXPECT_TRUE(HardSphereFlight::loops_available(EngineLoops::portable));
  EXPECT_TRUE(HardSphereFlight::loops_available(EngineLoops::best));
  for (const LoopCase& c : loop_cases()) {
    SCOPED_TRACE(c.name);
    const FlightRecord reference = fly_with_loops(c, EngineLoops::portable);
    std::int64_t collisions = 0;
    for (std::size_t k = 0; k < reference.counts.size(); k += 4) collisions += reference.counts[k];
    EXPECT_GT(collisions, 10 * c.params.particles / 100);
    for (EngineLoops loops : {EngineLoops::avx2, EngineLoops::avx512}) {
      if (!HardSphereFlight::loops_available(loops)) continue;
      SCOPED_TRACE(loops == EngineLoops::avx2 ? "avx2" : "avx512");
      const FlightRecord record = fly_with_loops(c, loops);
      EXPECT_EQ(record.counts, reference.counts);
      EXPECT_TRUE(record.bits == reference.bits);
    }
  }
}

TEST(GasWithCollisions, RefusesAPackingThatCannotBePlaced) {
  GasParameters params;
  params.collisions = true;
  params.xmax = params.ymax = params.zmax = 4;
  params.radius = 0.5;
  params.particles = static_cast<int>(most_spheres_placed({4, 4, 4}, 0.5, 100000)) + 1;
  EXPECT_THROW(IdealGaz(1, params), PlacementError);
  params.particles -= 1;
  EXPECT_NO_THROW(IdealGaz(1, params));
}

}  // namespace
}  // namespace idealgas
