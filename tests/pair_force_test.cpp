// The Coulomb pair sweep on fixtures worked by hand, Newton's third law, and
// the program's sweep (each kernel, one thread or several) against the
// straightforward loop.
#include "core/pair_force.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/constants.h"
#include "core/ideal_gaz.h"
#include "core/observers.h"

namespace idealgas {
namespace {

struct Configuration {
  std::vector<double> x, y, z;
};

struct ForceArrays {
  std::vector<double> x, y, z;
  explicit ForceArrays(std::size_t n) : x(n), y(n), z(n) {}
};

using Sweep = std::function<void(Positions, double, Forces)>;

// The sweep sees its arrays followed by a guard of particles (near the first)
// and of forces: a read past the end shows in the forces, a write past the
// end in the guard.
ForceArrays forces_of(const Configuration& c, const Sweep& sweep, double coupling = 1) {
  constexpr std::size_t guard = 4;
  constexpr double untouched = 12345;
  const std::size_t n = c.x.size();
  const auto guarded = [&](const std::vector<double>& v) {
    std::vector<double> with_guard = v;
    with_guard.resize(n + guard, n > 0 ? v[0] + 0.125 : 1);
    return with_guard;
  };
  const std::vector<double> x = guarded(c.x), y = guarded(c.y), z = guarded(c.z);
  ForceArrays f(n + guard);
  for (auto* component : {&f.x, &f.y, &f.z})
    std::fill(component->begin() + n, component->end(), untouched);
  const auto first_n = [n](auto& v) { return std::span(v).first(n); };
  sweep({first_n(x), first_n(y), first_n(z)}, coupling, {first_n(f.x), first_n(f.y), first_n(f.z)});
  for (auto* component : {&f.x, &f.y, &f.z}) {
    for (std::size_t i = n; i < n + guard; ++i)
      EXPECT_EQ((*component)[i], untouched) << "written past the end";
    component->resize(n);
  }
  return f;
}

struct NamedSweep {
  std::string name;
  Sweep sweep;
};

// A gas's sweep on `threads` threads, set up for each call's particle count;
// with `tile`, tiled in tiles of about that many particles.
Sweep on_threads(int threads, std::size_t tile = 0) {
  return [threads, tile](Positions r, double coupling, Forces f) {
    PairForces(static_cast<int>(r.x.size()), {.threads = threads, .tile_particles = tile})
        .compute(r, coupling, f);
  };
}

// Every way the program can sweep on this CPU: the dispatched sweep, each
// kernel it can run, a team of threads (3 threads share N = 5 with some of
// them idle, and N = 17 unevenly), and the tiled sweep on one thread and on
// three (tiles of 8 and 16: rectangles and triangles, tiles empty or cut
// short, at every N).
std::vector<NamedSweep> program_sweeps() {
  std::vector<NamedSweep> sweeps{{"program", coulomb_forces}};
  for (const auto& named : {std::pair{"portable kernel", PairKernel::portable},
                            std::pair{"avx2 kernel", PairKernel::avx2},
                            std::pair{"avx2 split kernel", PairKernel::avx2_split},
                            std::pair{"avx512 kernel", PairKernel::avx512},
                            std::pair{"avx512 split kernel", PairKernel::avx512_split},
                            std::pair{"wasm_simd128 kernel", PairKernel::wasm_simd128}}) {
    const PairKernel kernel = named.second;   // a plain variable: clang 14 (em++) cannot
    if (!kernel_available(kernel)) continue;  // capture a structured binding
    sweeps.push_back({named.first, [kernel](Positions r, double c, Forces f) {
                        coulomb_forces_with(kernel, r, c, f);
                      }});
  }
  sweeps.push_back({"3 threads", on_threads(3)});
  sweeps.push_back({"tiled", on_threads(1, 8)});
  sweeps.push_back({"tiled on 3 threads", on_threads(3, 16)});
  return sweeps;
}

std::vector<NamedSweep> all_sweeps() {
  std::vector<NamedSweep> sweeps{{"reference", coulomb_forces_reference}};
  for (NamedSweep& sweep : program_sweeps()) sweeps.push_back(std::move(sweep));
  return sweeps;
}

// Forces with C = 1, worked by hand: F_i = sum_j (r_i - r_j) / |r_i - r_j|^3.
TEST(PairForce, HandWorkedFixtures) {
  const struct {
    const char* name;
    Configuration positions;
    ForceArrays expected;
  } fixtures[] = {
      // Separation 2 along z: magnitude 1/4, pushing the two apart.
      {"two particles",
       {{1, 1}, {2, 2}, {3, 5}},
       [] {
         ForceArrays f(2);
         f.z = {-0.25, 0.25};
         return f;
       }()},
      // A 3-4-5 triangle.
      {"three particles",
       {{0, 3, 0}, {0, 0, 4}, {0, 0, 0}},
       [] {
         ForceArrays f(3);
         f.x = {-1.0 / 9, 1.0 / 9 + 3.0 / 125, -3.0 / 125};
         f.y = {-1.0 / 16, -4.0 / 125, 1.0 / 16 + 4.0 / 125};
         return f;
       }()},
      // Particles 0 and 1 coincide: that pair adds nothing, the third pushes both.
      {"coincident pair",
       {{0, 0, 2}, {0, 0, 0}, {0, 0, 0}},
       [] {
         ForceArrays f(3);
         f.x = {-0.25, -0.25, 0.5};
         return f;
       }()},
  };
  for (const auto& [sweep_name, sweep] : all_sweeps()) {
    for (const auto& fixture : fixtures) {
      SCOPED_TRACE(sweep_name + ": " + fixture.name);
      const ForceArrays f = forces_of(fixture.positions, sweep);
      for (std::size_t i = 0; i < f.x.size(); ++i) {
        EXPECT_NEAR(f.x[i], fixture.expected.x[i], 1e-15) << "particle " << i;
        EXPECT_NEAR(f.y[i], fixture.expected.y[i], 1e-15) << "particle " << i;
        EXPECT_NEAR(f.z[i], fixture.expected.z[i], 1e-15) << "particle " << i;
      }
    }
  }
}

// n particles uniform over the standard box; with `clusters`, they crowd into
// a few tight groups, some exactly on top of each other.
Configuration random_configuration(int n, unsigned seed, bool clusters = false) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  Configuration c;
  for (int i = 0; i < n; ++i) {
    double x = 10 * unit(gen), y = 10 * unit(gen), z = 100 * unit(gen);
    if (clusters) {
      const int group = i % 4;
      x = 2 + group + 1e-3 * unit(gen), y = 5 + 1e-3 * unit(gen), z = 50 + 1e-3 * unit(gen);
      if (i % 7 == 0) x = 2 + group, y = 5, z = 50;  // coincident with others of its group
    }
    c.x.push_back(x), c.y.push_back(y), c.z.push_back(z);
  }
  return c;
}

// Per particle, the sum of the magnitudes of its pair terms: the scale against
// which rounding differences between sweeps are measured.
std::vector<double> pair_term_magnitudes(const Configuration& c) {
  std::vector<double> total(c.x.size());
  for (std::size_t i = 0; i < c.x.size(); ++i)
    for (std::size_t j = 0; j < c.x.size(); ++j) {
      const double dx = c.x[i] - c.x[j], dy = c.y[i] - c.y[j], dz = c.z[i] - c.z[j];
      const double r2 = dx * dx + dy * dy + dz * dz;
      if (r2 > 0) total[i] += 1 / r2;
    }
  return total;
}

TEST(PairForce, NewtonsThirdLawTheForcesSumToZero) {
  for (bool clusters : {false, true}) {
    const Configuration c = random_configuration(100, 11, clusters);
    const std::vector<double> scale = pair_term_magnitudes(c);
    double total_scale = 0;
    for (double s : scale) total_scale += s;
    for (const auto& [name, sweep] : all_sweeps()) {
      const ForceArrays f = forces_of(c, sweep);
      double sx = 0, sy = 0, sz = 0;
      for (std::size_t i = 0; i < f.x.size(); ++i) sx += f.x[i], sy += f.y[i], sz += f.z[i];
      EXPECT_LE(std::abs(sx) + std::abs(sy) + std::abs(sz), 1e-13 * total_scale)
          << name << (clusters ? ", clustered" : ", uniform");
    }
  }
}

// Each particle's force within 1e-13 of the sum of its pair terms' magnitudes.
void expect_matches_reference(const Configuration& c, const ForceArrays& program) {
  const ForceArrays reference = forces_of(c, coulomb_forces_reference);
  const std::vector<double> scale = pair_term_magnitudes(c);
  for (std::size_t i = 0; i < c.x.size(); ++i) {
    const double tolerance = 1e-13 * scale[i];
    ASSERT_NEAR(program.x[i], reference.x[i], tolerance) << "particle " << i;
    ASSERT_NEAR(program.y[i], reference.y[i], tolerance) << "particle " << i;
    ASSERT_NEAR(program.z[i], reference.z[i], tolerance) << "particle " << i;
  }
}

// N around the 4-wide vectors and 4-row blocks: lone rows, and last vectors
// of 1, 2 and 3 particles (7 and 103 leave 3).
TEST(PairForce, ProgramSweepMatchesTheStraightforwardLoop) {
  for (const auto& [name, sweep] : program_sweeps()) {
    for (int n : {1, 2, 3, 5, 7, 17, 100, 103, 333}) {
      for (bool clusters : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << name << ", " << n << " particles" << (clusters ? ", clustered" : ""));
        const Configuration c = random_configuration(n, 100 + n, clusters);
        expect_matches_reference(c, forces_of(c, sweep));
      }
    }
  }
}

// Lanes and rows where every pair is coincident: zeros, never 0 / 0.
TEST(PairForce, AllParticlesOnOnePointFeelNoForce) {
  for (const auto& [name, sweep] : all_sweeps()) {
    for (int n : {2, 5, 9}) {
      SCOPED_TRACE(testing::Message() << name << ", " << n << " particles");
      const Configuration c{std::vector<double>(n, 3), std::vector<double>(n, 4),
                            std::vector<double>(n, 5)};
      const ForceArrays f = forces_of(c, sweep);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(f.x[i], 0) << "particle " << i;
        EXPECT_EQ(f.y[i], 0) << "particle " << i;
        EXPECT_EQ(f.z[i], 0) << "particle " << i;
      }
    }
  }
}

// The large-N use: one team kept over several steps, as a gas keeps it, with
// the positions changing between them; N = 1,003 leaves a partial vector and
// a partial block of rows.
TEST(PairForce, ThreadTeamMatchesTheStraightforwardLoopStepAfterStep) {
  if (!IDEALGAS_THREADS) GTEST_SKIP() << "built without the thread team";
  for (int n : {1000, 1003}) {
    for (const auto& [threads, tile] : {std::pair{2, 0}, {5, 0}, {14, 0}, {5, 64}, {14, 40}}) {
      PairForces sweep(n, {.threads = threads, .tile_particles = static_cast<std::size_t>(tile)});
      ASSERT_EQ(sweep.threads(), threads);
      for (bool clusters : {false, true}) {
        SCOPED_TRACE(testing::Message() << n << " particles, " << threads << " threads, tiles "
                                        << tile << (clusters ? ", clustered" : ""));
        const Configuration c = random_configuration(n, 7 * n + threads, clusters);
        ForceArrays f(n);
        sweep.compute({c.x, c.y, c.z}, 1, {f.x, f.y, f.z});
        expect_matches_reference(c, f);
      }
    }
  }
}

// What compute_then_in_order hands the calling thread: slices that follow
// each other from particle 0 to the last, each only once the work on it is
// done (and seen: the work's writes are read there), while the sweep's
// forces match the straightforward loop. `visits` counts each particle's
// work; `in_order` checks that a slice's particles have `expected` visits.
class InOrderCheck {
 public:
  explicit InOrderCheck(int n) : visits_(static_cast<std::size_t>(n)) {}
  void work(std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ++visits_[i];
  }
  void in_order(std::size_t begin, std::size_t end, int expected) {
    EXPECT_EQ(std::this_thread::get_id(), caller_) << "slice from " << begin;
    EXPECT_EQ(begin, next_) << "a slice out of order";
    for (std::size_t i = begin; i < end; ++i)
      EXPECT_EQ(visits_[i], expected) << "particle " << i << "'s work not done, or done twice";
    next_ = end;
  }
  // After a posting: every slice was handed over, and the next starts at 0.
  void expect_all_handed_over() {
    EXPECT_EQ(next_, visits_.size());
    next_ = 0;
  }
  int visits(std::size_t i) const { return visits_[i]; }

 private:
  std::vector<int> visits_;
  std::size_t next_ = 0;
  std::thread::id caller_ = std::this_thread::get_id();
};

TEST(PairForce, ThreadTeamHandsTheCallerEachSliceInParticleOrderOnceItsWorkIsDone) {
  for (const auto& [n, threads, tile] :
       {std::tuple{0, 3, 0}, {5, 3, 0}, {203, 1, 0}, {203, 3, 0}, {1003, 14, 0}, {1003, 5, 64}}) {
    SCOPED_TRACE(testing::Message()
                 << n << " particles, " << threads << " threads, tiles " << tile);
    PairForces team(n, {.threads = threads, .tile_particles = static_cast<std::size_t>(tile)});
    InOrderCheck check(n);
    for (int step = 1; step <= 20; ++step) {
      const Configuration c = random_configuration(n, 500 + step);
      ForceArrays f(static_cast<std::size_t>(n));
      team.compute_then_in_order(
          {c.x, c.y, c.z}, 1, {f.x, f.y, f.z},
          [&check](std::size_t begin, std::size_t end) { check.work(begin, end); },
          [&check, step](std::size_t begin, std::size_t end) { check.in_order(begin, end, step); });
      check.expect_all_handed_over();
      if (step == 1) expect_matches_reference(c, f);
    }
  }
}

// Members that fall behind: a team of 8 whose threads share one CPU, so that
// most members come late to a step or miss it (their core is another's), while
// the caller posts sweeps (with work on each slice after its forces, and
// with sums in particle order after that) and passes over the slices in
// turn. Every sweep matches the straightforward loop, every particle's work
// runs once a posting, the sums see every slice in order once its work is
// done, and the team stops.
TEST(PairForce, ThreadTeamWhoseMembersFallBehindMissNothingAndDoNothingTwice) {
  if (!IDEALGAS_THREADS) GTEST_SKIP() << "built without the thread team";
#if defined(__linux__)
  cpu_set_t was, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &was)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the team's threads inherit it
  // Many short postings (N = 37) leave members behind most often.
  for (const auto& [n, tile, steps] :
       {std::tuple{203, 0, 60}, {203, 24, 60}, {37, 0, 3000}, {37, 8, 3000}}) {
    SCOPED_TRACE(testing::Message() << n << " particles, tiles " << tile);
    PairForces team(n, {.threads = 8, .tile_particles = static_cast<std::size_t>(tile)});
    for (int step = 0; step < steps; ++step) {
      const Configuration c = random_configuration(n, 1000 + step, step % 2 == 1);
      ForceArrays f(n);
      InOrderCheck check(n);
      auto visit = [&check](std::size_t begin, std::size_t end) { check.work(begin, end); };
      team.compute_then({c.x, c.y, c.z}, 1, {f.x, f.y, f.z}, visit);
      expect_matches_reference(c, f);
      team.for_each_slice(visit);
      team.compute_then_in_order(
          {c.x, c.y, c.z}, 1, {f.x, f.y, f.z}, visit,
          [&check](std::size_t begin, std::size_t end) { check.in_order(begin, end, 3); });
      expect_matches_reference(c, f);
      check.expect_all_handed_over();
      for (int i = 0; i < n; ++i)
        ASSERT_EQ(check.visits(i), 3) << "step " << step << ", particle " << i;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
#else
  GTEST_SKIP() << "needs sched_setaffinity";
#endif
}

#if defined(__linux__)
// The CPUs each of this process's threads may run on, by thread id.
std::vector<std::pair<int, std::set<int>>> threads_cpus() {
  std::vector<std::pair<int, std::set<int>>> them;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const int tid = std::stoi(task.path().filename().string());
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(tid, sizeof mask, &mask) != 0) continue;  // ended meanwhile
    std::set<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &mask)) cpus.insert(cpu);
    them.emplace_back(tid, cpus);
  }
  return them;
}
#endif

// Given as many CPUs as it has members, a team keeps each worker to one of
// them, a different one each and not the caller's; given more, it leaves
// them to the scheduler. The caller's own CPUs do not change.
TEST(PairForce, ThreadTeamKeepsEachWorkerToACpuOfItsOwnOnlyWhereGivenOneEach) {
  if (!IDEALGAS_THREADS) GTEST_SKIP() << "built without the thread team";
#if defined(__linux__)
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  if (CPU_COUNT(&was) < 4) GTEST_SKIP() << "needs 4 CPUs";
  cpu_set_t four;
  CPU_ZERO(&four);
  std::set<int> given;
  for (int cpu = 0; cpu < CPU_SETSIZE && given.size() < 4; ++cpu)
    if (CPU_ISSET(cpu, &was)) CPU_SET(cpu, &four), given.insert(cpu);
  ASSERT_EQ(sched_setaffinity(0, sizeof four, &four), 0);
  // A sanitizer's runtime starts threads of its own with the process's first
  // new thread: let them start here, so that only the team's are new below.
  std::thread([] {}).join();
  for (const int members : {4, 3}) {
    SCOPED_TRACE(testing::Message() << members << " members on 4 CPUs");
    std::set<int> before;
    for (const auto& [tid, cpus] : threads_cpus()) before.insert(tid);
    PairForces team(1000, {.threads = members});
    std::set<int> workers_cpus;
    int workers = 0;
    for (const auto& [tid, cpus] : threads_cpus()) {
      if (before.contains(tid)) continue;
      ++workers;
      if (members == 4) {
        ASSERT_EQ(cpus.size(), 1u) << "a worker on more than one CPU";
        EXPECT_TRUE(given.contains(*cpus.begin()));
        workers_cpus.insert(*cpus.begin());
      } else {
        EXPECT_EQ(cpus, given) << "a worker kept to fewer CPUs than the team was given";
      }
    }
    EXPECT_EQ(workers, members - 1);
    if (members == 4) {
      EXPECT_EQ(workers_cpus.size(), 3u) << "two workers on one CPU";
    }
    cpu_set_t callers;
    ASSERT_EQ(sched_getaffinity(0, sizeof callers, &callers), 0);
    EXPECT_EQ(CPU_COUNT(&callers), 4);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
#else
  GTEST_SKIP() << "needs sched_setaffinity";
#endif
}

TEST(PairForce, GasRunsTheSweepItIsGiven) {
  const struct {
    const char* name;
    PairLoop choice;
    int threads;
  } cases[] = {{"fast", PairLoop::fast, 1},
               {"fast on 4 threads", PairLoop::fast, 4},
               {"reference", PairLoop::reference, 1}};
  for (const auto& [name, choice, threads] : cases) {
    SCOPED_TRACE(name);
    GasParameters params;
    params.particles = 1000;
    IdealGaz gas(1, params, {.threads = threads, .loop = choice});
    gas.changeforce();
    const Configuration c{gas.r.x, gas.r.y, gas.r.z};
    const ForceArrays unit = forces_of(c, coulomb_forces_reference);
    const std::vector<double> scale = pair_term_magnitudes(c);
    for (int i = 0; i < params.particles; ++i) {
      const double tolerance = 1e-13 * coupling * scale[i];
      ASSERT_NEAR(gas.F1x[i], coupling * unit.x[i], tolerance) << "particle " << i;
      ASSERT_NEAR(gas.F1y[i], coupling * unit.y[i], tolerance) << "particle " << i;
      ASSERT_NEAR(gas.F1z[i], coupling * unit.z[i], tolerance) << "particle " << i;
    }
  }
}

// Where a split kernel's estimate cannot serve (a separation whose square
// leaves the float range either way, a coincident pair), its lanes take the
// exact path. Every row of a block takes its turn with the estimate as the
// particles shift through the blocks. (The exact kernels must pass too.)
void expect_exact_path_where_the_estimate_cannot_serve(PairKernel kernel) {
  SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel));
  const auto split = [kernel](Positions r, double c, Forces f) {
    coulomb_forces_with(kernel, r, c, f);
  };
  const struct {
    const char* name;
    double spacing;  // between neighbours along x
  } cases[] = {{"far apart (r2 above the float range)", 1e25},
               {"close together (r2 below the float range)", 1e-25},
               {"a float's subnormal r2", 1e-21}};
  for (const auto& [name, spacing] : cases) {
    for (int n : {9, 13, 22}) {
      SCOPED_TRACE(testing::Message() << name << ", " << n << " particles");
      Configuration c = random_configuration(n, 40 + n);
      for (int i = 0; i < n; ++i) {
        c.x[i] = 3 + spacing * i;
        if (i % 5 == 4) c.y[i] = c.y[i - 1], c.z[i] = c.z[i - 1];  // off the line
        if (i % 6 == 5) c.x[i] = c.x[i - 1], c.y[i] = c.y[i - 1], c.z[i] = c.z[i - 1];
      }
      expect_matches_reference(c, forces_of(c, split));
    }
  }
}

TEST(PairForce, SplitKernelsTakeTheExactPathWhereTheEstimateCannotServe) {
  for (PairKernel kernel : {PairKernel::avx2_split, PairKernel::avx512_split, PairKernel::avx512})
    if (kernel_available(kernel)) expect_exact_path_where_the_estimate_cannot_serve(kernel);
}

// The passes of a step that a gas's team shares (each particle on its own):
// every particle in exactly one slice, whatever the count and the threads
// (slices of the team's members down to one line and up to several chunks),
// and every slice starting on a cache line of doubles, so that no two
// threads write to one line, and none empty but where there are no particles.
TEST(PairForce, SlicesCoverEveryParticleOnce) {
  for (int n : {0, 1, 7, 100, 1003, 2001}) {
    for (int threads : {1, 3, 5, 14}) {
      SCOPED_TRACE(testing::Message() << n << " particles, " << threads << " threads");
      PairForces team(n, {.threads = threads});
      std::vector<int> visits(n);
      std::atomic<int> off_line{0};
      for (int call = 0; call < 2; ++call)
        team.for_each_slice([&](std::size_t begin, std::size_t end) {
          if (begin % 8 != 0 || (begin >= end && n > 0)) ++off_line;
          for (std::size_t i = begin; i < end; ++i) ++visits[i];
        });
      for (int i = 0; i < n; ++i) ASSERT_EQ(visits[i], 2) << "particle " << i;
      EXPECT_EQ(off_line, 0);
    }
  }
}

// The wall pass and the advance shared by a team leave every bit as one
// thread does: each particle is reflected and moved on its own, and the
// tallies and the kinetic energy are summed in particle order.
TEST(PairForce, TeamsWallPassAndAdvanceMatchOneThreadsBitForBit) {
  GasParameters params;
  params.particles = 1000;
  params.speed = 40;  // many reflections a step
  IdealGaz serial(3, params);
  IdealGaz team(3, params, {.threads = 5});
  for (int step = 0; step < 20; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    for (IdealGaz* gas : {&serial, &team}) {
      for (int i = 0; i < gas->particle_count(); ++i)  // the same forces for both
        gas->F1x[i] = 1e-3 * std::sin(i + step), gas->F1y[i] = 0, gas->F1z[i] = -1e-3;
      gas->zero_step_tallies();
      gas->changespeedwall();
      gas->Verle();
    }
    ASSERT_EQ(team.r.x, serial.r.x);
    ASSERT_EQ(team.v.z, serial.v.z);
    for (double IdealGaz::*tally : {&IdealGaz::px1, &IdealGaz::px2, &IdealGaz::py1, &IdealGaz::py2,
                                    &IdealGaz::pz1, &IdealGaz::pz2, &IdealGaz::Ek})
      ASSERT_EQ(team.*tally, serial.*tally);
  }
}

// A step hands the team the sweep and the wall pass at once: the state the
// wall pass leaves (which does not depend on the forces) is one thread's.
TEST(PairForce, TeamsStepLeavesTheWallPassOfOneThread) {
  struct AfterWallPass : RunObserver {
    std::vector<double> x, vz;
    std::vector<double> tallies;
    void after_wall_pass(long, const IdealGaz& gas) override {
      x = gas.r.x, vz = gas.v.z;
      tallies = {gas.px1, gas.px2, gas.py1, gas.py2, gas.pz1, gas.pz2};
    }
  };
  GasParameters params;
  params.particles = 1000;
  params.speed = 40;
  AfterWallPass serial_state;
  IdealGaz serial(5, params);
  serial.step(0, &serial_state);
  for (std::size_t tile : {0, 64}) {
    SCOPED_TRACE(testing::Message() << "tiles " << tile);
    AfterWallPass team_state;
    IdealGaz team(5, params, {.threads = 6, .tile_particles = tile});
    team.step(0, &team_state);
    EXPECT_EQ(team_state.x, serial_state.x);
    EXPECT_EQ(team_state.vz, serial_state.vz);
    EXPECT_EQ(team_state.tallies, serial_state.tallies);
  }
}

// A step that no observer stops after the wall pass takes the wall pass and
// the advance in one hand-over; it must leave the bits of the step that
// stops there. On one thread the forces are the same, so every bit is; with
// a team the positions and the tallies still are (the drift comes before the
// kick), and the velocities and Ek agree to the forces' rounding.
TEST(PairForce, StepInOneHandOverMatchesTheStepThatStopsAfterTheWallPass) {
  struct Stopping : RunObserver {
    int calls = 0;
    void after_wall_pass(long, const IdealGaz&) override { ++calls; }
  };
  struct State {
    std::vector<double> r, v, sums;
    explicit State(const IdealGaz& gas)
        : r(gas.r.x), v(gas.v.x), sums{gas.px1, gas.px2, gas.py1, gas.py2,
                                       gas.pz1, gas.pz2, gas.Ek} {
      r.insert(r.end(), gas.r.z.begin(), gas.r.z.end());
      v.insert(v.end(), gas.v.z.begin(), gas.v.z.end());
    }
  };
  GasParameters params;
  params.particles = 1000;
  params.speed = 40;  // many reflections a step
  IdealGaz stopping(9, params), one_pass(9, params);
  IdealGaz team(9, params, {.threads = 6});
  Stopping observer;
  for (long step = 0; step < 20; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const PressurePair stopped = stopping.step(step, &observer);
    const PressurePair at_once = one_pass.step(step);
    ASSERT_EQ(observer.calls, step + 1);
    EXPECT_EQ(at_once.wall, stopped.wall);
    EXPECT_EQ(at_once.gas_law, stopped.gas_law);
    const State expected(stopping);
    ASSERT_EQ(State(one_pass).r, expected.r);
    ASSERT_EQ(State(one_pass).v, expected.v);
    ASSERT_EQ(State(one_pass).sums, expected.sums);
    if (step > 0) continue;  // the team's forces differ in their last bits from here on
    team.step(step);
    const State shared(team);
    EXPECT_EQ(shared.r, expected.r);
    EXPECT_EQ(std::vector(shared.sums.begin(), shared.sums.end() - 1),
              std::vector(expected.sums.begin(), expected.sums.end() - 1));
    for (std::size_t i = 0; i < expected.v.size(); ++i)
      ASSERT_NEAR(shared.v[i], expected.v[i], 1e-12 * std::abs(expected.v[i])) << "component " << i;
    EXPECT_NEAR(shared.sums.back(), expected.sums.back(), 1e-12 * expected.sums.back());
  }
}

// Only observers that watch the wall pass stop a step there; a list of
// observers watches it if any of them does.
TEST(PairForce, OnlyObserversThatWatchTheWallPassAreCalledThere) {
  struct Observer : RunObserver {
    bool watching;
    int calls = 0;
    explicit Observer(bool watches) : watching(watches) {}
    void after_wall_pass(long, const IdealGaz&) override { ++calls; }
    bool watches_wall_pass() const override { return watching; }
  };
  Observer watching(true), not_watching(false);
  ObserverList none, both;
  both.add(not_watching);
  EXPECT_FALSE(both.watches_wall_pass());
  both.add(watching);
  EXPECT_TRUE(both.watches_wall_pass());
  EXPECT_FALSE(none.watches_wall_pass());
  GasParameters params;
  params.particles = 50;
  IdealGaz gas(2, params);
  gas.step(0, &not_watching);
  EXPECT_EQ(not_watching.calls, 0);
  gas.step(1, &both);
  EXPECT_EQ(watching.calls, 1);
  EXPECT_EQ(not_watching.calls, 1);  // the list calls all its observers once it stops
}

TEST(PairForce, PairForcesRejectANegativeCountNoThreadsOrArraysOfAnotherSize) {
  EXPECT_THROW(PairForces(-1), std::invalid_argument);
  EXPECT_THROW(PairForces(100, {.threads = 0}), std::invalid_argument);
  EXPECT_EQ(PairForces(100, {.threads = 4, .loop = PairLoop::reference}).threads(),
            1);  // the baseline stays serial

  const Configuration c = random_configuration(10, 3);
  ForceArrays f(10), short_f(9);
  for (int threads : {1, 4}) {
    PairForces sweep(11, {.threads = threads});
    EXPECT_THROW(sweep.compute({c.x, c.y, c.z}, 1, {f.x, f.y, f.z}), std::invalid_argument);
  }
  EXPECT_THROW(PairForces(10).compute({c.x, c.y, c.z}, 1, {f.x, short_f.y, f.z}),
               std::invalid_argument);
}

// The measured choice is a kernel this CPU runs: where there were candidates
// to time, one of them, each timed; once made, the choice cannot change.
TEST(PairForce, KernelChoiceIsOneThisCpuRunsAndStays) {
  const KernelChoice& choice = measured_kernel_choice();
  EXPECT_TRUE(kernel_available(choice.kernel));
  EXPECT_EQ(fastest_kernel(), choice.kernel);
  EXPECT_EQ(PairForces(10).kernel(), choice.kernel);
  if (!choice.timed.empty()) {
    EXPECT_NE(std::find(choice.timed.begin(), choice.timed.end(), choice.kernel),
              choice.timed.end());
    ASSERT_EQ(choice.seconds_per_pair.size(), choice.timed.size());
    for (double seconds : choice.seconds_per_pair) EXPECT_GT(seconds, 0);
    EXPECT_EQ(choice.why(false).find(" ns"), std::string::npos) << choice.why(false);
    EXPECT_NE(choice.why(true).find(" ns"), std::string::npos) << choice.why(true);
  }
  EXPECT_THROW(use_pair_kernel(PairKernel::portable), std::logic_error);
  for (PairKernel kernel : pair_kernels_in_preference)
    EXPECT_EQ(pair_kernel_named(pair_kernel_name(kernel)), kernel);
  EXPECT_FALSE(pair_kernel_named("avx1024"));
}

TEST(PairForce, CouplingScalesTheForce) {
  const Configuration c = random_configuration(10, 5);
  const ForceArrays unit = forces_of(c, coulomb_forces, 1);
  const ForceArrays physical = forces_of(c, coulomb_forces, coupling);
  for (std::size_t i = 0; i < c.x.size(); ++i)
    EXPECT_NEAR(physical.x[i], coupling * unit.x[i], 1e-14 * std::abs(coupling * unit.x[i]));
}

}  // namespace
}  // namespace idealgas
