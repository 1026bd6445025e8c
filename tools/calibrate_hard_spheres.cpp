// Checks the hard spheres' verdict against the scatter of many runs: for seeds
// FIRST ... FIRST + COUNT - 1, each run's z = (Z - EOS) / SE (the summary's
// "standard errors from it", signed), its verdict, and the same against an
// equation of state `off` too high in Z (the power to see it); then the runs
// grouped into ensembles of `ensemble` (the --runs verdict).
//   calibrate_hard_spheres COUNT FIRST [particles N] [box X Y Z] [radius R]
//       [speed V] [blocks B] [steps S] [ensemble M] [off F] [threads K] [series 1]
//       [patch P] [dump 1]
// Calibrated: sd(z) near 1, |mean| near 0, at most 5% "does not agree"; with
// `off` 0.005, at least 90% "does not agree". `series 1` prints, per run, the
// layout the verdict chose (relaxation, blocks, autocorrelation window).
// It prints too the summary's "expected P1, hard" against P1 over the runs,
// and the walls' edges measured over scaled-particle theory's (the EOS on the
// faces taken as exact); in a box without a middle, P1's verdict.
// `patch P` sets the walls' patches P diameters from their edges and judges
// the same runs with the bulk density read through several windows (sharp
// cubes, linear and smooth ramps): how the walls' layers reach Z - EOS, and the
// relative errors of the patches' pressure and of each window's density.
// `dump 1` prints one line per judged run (seed; the EOS's Z; the bulk's Z - EOS,
// its error, blocks, and the same against the EOS off; the walls' likewise;
// walls - bulk and its error), for ensembles of any size formed afterwards;
// with `patch`, also the patches' Z and the bulk's through the window's two
// splines.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_verdict.h"
#include "core/hard_sphere_watch.h"
#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/output_helpers.h"

using namespace idealgas;

namespace {

// Densities of the middle read through several windows on the distance d
// from the nearest contact plane: weight 0 below `from`, 1 beyond from + ramp,
// linear between (ramp 0: a sharp cube), and the pressure on the patches the
// engine tallies (its margin set by `patch`): which of the two carries the
// walls' layering into Z - EOS.
struct Window {
  double from, ramp;  // diameters
  int kind;           // 0 linear, 1 smooth (quadratic spline), 2 cosine
};
const std::vector<Window> probe_windows = {
    {4, 0, 0},    {2.5, 1, 0}, {3, 1, 0},    {2, 2, 1},   {2.25, 2, 1}, {2.5, 2, 1},
    {2.75, 2, 1}, {3, 2, 1},   {3.25, 2, 1}, {3.5, 2, 1}, {2, 3, 1},    {2.5, 3, 1},
    {2, 2, 2},    {2.5, 2, 2}, {3, 2, 2},    {2, 3, 2},   {2.5, 3, 2},  {1.5, 3, 1},
    {1, 2, 1},    {1.5, 2, 1}, {1, 3, 1},    {1, 4, 1},   {0.5, 3, 1},  {2, 4, 1}};

double weight(const Window& w, double d) {
  if (d < w.from) return 0;
  if (w.ramp <= 0 || d >= w.from + w.ramp) return 1;
  const double x = (d - w.from) / w.ramp;
  if (w.kind == 1) return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
  if (w.kind == 2) return 0.5 - 0.5 * std::cos(3.14159265358979 * x);
  return x;
}

class Probe : public HardSphereWatch {
 public:
  Probe(const IdealGaz& gas, const RunParameters& run, double patch)
      : HardSphereWatch(gas, run), gas_(gas), patch_(patch), density_(probe_windows.size()), virial_(probe_windows.size()),
        normal_(probe_windows.size()) {
    // The windows' volumes: the integral of the weight over the free box, in
    // shells of the distance to the nearest contact plane.
    const double d = 2 * gas.R;
    const double W[3] = {gas.xmax - d, gas.ymax - d, gas.zmax - d};
    const auto inside = [&](double x) {
      double v = 1;
      for (double w : W) v *= std::max(w - 2 * x, 0.0);
      return v;
    };
    const double step = 1e-4 * d;
    for (const Window& w : probe_windows) {
      double volume = 0;
      for (double x = 0; x < W[0] / 2; x += step)
        volume += weight(w, (x + step / 2) / d) * (inside(x) - inside(x + step));
      volume_.push_back(volume);
    }
  }
  void step_done(long step, const IdealGaz& gas, double wall, double gas_law) override {
    HardSphereWatch::step_done(step, gas, wall, gas_law);
    const double R = gas.R, d = 2 * R;
    const double extent[3] = {gas.xmax, gas.ymax, gas.zmax};
    double area = 0;
    for (int a = 0; a < 3; ++a)
      area += 2 * (extent[(a + 1) % 3] - d - 2 * patch_) * (extent[(a + 2) % 3] - d - 2 * patch_);
    double impulse = 0;
    for (double w : gas.last_impulses.central) impulse += std::abs(w);
    pressure_.push_back(impulse / area / (m * kT()));
    {
      // The whole box's virial theorem: 2 K + (pairs' virial + walls' virial)
      // per unit time = 0 on average, the walls' r . F at their contact planes.
      const std::vector<double>& all = gas.hard_spheres->virial_by_distance();
      double pairs = 0;
      for (double x : all) pairs += x;
      double walls = 0;
      for (int a = 0; a < 3; ++a)
        walls += R * gas.last_impulses.total[2 * a] +
                 (extent[a] - R) * gas.last_impulses.total[2 * a + 1];
      if (step >= 200) pair_virial_ += pairs - last_pairs_, wall_virial_ += walls;
      last_pairs_ = pairs;
      double k2 = 0;
      for (int i = 0; i < gas.particle_count(); ++i)
        k2 += m * (gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i]);
      if (step >= 200) twice_kinetic_ += k2;
    }
    if (patch_ <= 0) return;
    const std::size_t windows = probe_windows.size();
    std::vector<double> sums(windows, 0.0), kinetic(windows, 0.0);
    const double kT_over_m = kT();
    for (int i = 0; i < gas.particle_count(); ++i) {
      const double x[3] = {gas.r.x[i], gas.r.y[i], gas.r.z[i]};
      double nearest = extent[0];
      for (int a = 0; a < 3; ++a) nearest = std::min({nearest, x[a] - R, extent[a] - R - x[a]});
      const double v2 =
          gas.v.x[i] * gas.v.x[i] + gas.v.y[i] * gas.v.y[i] + gas.v.z[i] * gas.v.z[i];
      for (std::size_t k = 0; k < windows; ++k) {
        const double w = weight(probe_windows[k], nearest / d);
        sums[k] += w, kinetic[k] += w * v2 / (3 * kT_over_m);
      }
    }
    // The collisions' virial since the last step, through each window: the
    // trace, and the normal component.
    const std::vector<double>& virial = gas.hard_spheres->virial_by_distance();
    const std::vector<double>& normal = gas.hard_spheres->normal_virial_by_distance();
    if (last_virial_.empty()) last_virial_.assign(virial.size(), 0.0);
    if (last_normal_.empty()) last_normal_.assign(virial.size(), 0.0);
    for (std::size_t k = 0; k < windows; ++k) {
      double w = 0, wn = 0;
      for (std::size_t b = 0; b < virial.size(); ++b) {
        const double weight_here = weight(probe_windows[k], (b + 0.5) * profile_bin_diameters);
        w += weight_here * (virial[b] - last_virial_[b]);
        wn += weight_here * (normal[b] - last_normal_[b]);
      }
      density_[k].push_back(sums[k] / volume_[k]);
      virial_[k].pressure_over_kT.push_back(
          (kinetic[k] + w / (3 * m * kT_over_m)) / volume_[k]);
      virial_[k].density.push_back(sums[k] / volume_[k]);
      virial_[k].thermal.push_back(kinetic[k] / volume_[k]);
      normal_[k].pressure_over_kT.push_back(
          (kinetic[k] + wn / (3 * m * kT_over_m)) / volume_[k]);
      normal_[k].density.push_back(sums[k] / volume_[k]);
      normal_[k].thermal.push_back(kinetic[k] / volume_[k]);
    }
    last_virial_ = virial;
    last_normal_ = normal;
  }
  double kT() const {
    double sum = 0;
    const auto& v = gas_.v;
    for (int i = 0; i < v.size(); ++i) sum += v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i];
    return sum / v.size() / 3;
  }

 private:
  const IdealGaz& gas_;
  double patch_;
  std::vector<double> volume_;

 public:
  std::vector<double> pressure_;
  std::vector<std::vector<double>> density_;
  std::vector<BulkSeries> virial_;  // per window: its virial pressure, density, own n k T
  std::vector<double> last_virial_, last_normal_;
  std::vector<BulkSeries> normal_;  // the same with the normal component of the virial
  double pair_virial_ = 0, wall_virial_ = 0, twice_kinetic_ = 0, last_pairs_ = 0;
};

struct Outcome {
  HardSphereResults hs;
  MeanAndError off;  // Z - scaled EOS, the same blocks
  bool applicable;
  std::vector<ZVerdictFigures> probes;  // per probe margin
  std::vector<ZVerdictFigures> virial_probes;  // the window's virial Z, per window
  std::vector<ZVerdictFigures> normal_probes;  // the same from the normal component
  double pressure_error = 0;            // relative, of the patches' pressure, same blocks
  double virial_theorem = 0;            // (2K + pairs' + walls' virial) / 2K over the run
  double pairs_over_kinetic = 0;
  double window_temperature = 0;        // k T_w / k T - 1 after the first tenth
  MeanAndError virial_off;              // the window's virial Z - scaled EOS
  MeanAndError walls_minus_virial;      // the walls' Z - the window's, the walls' blocks
  std::vector<MeanAndError> virial_by_blocks;  // the virial's Z - EOS in 4, 5, 8, 10, 20, 40 blocks
  double p1_off = 0;      // the summary's "expected P1, hard": P1 / expected - 1
  double edge_ratio = 0;  // the walls' edges measured, over scaled-particle theory's
  bool p1_judged = false;  // a box without a middle: the verdict on P1
  double p1_apart = 0;
};
const int block_counts[] = {4, 5, 8, 10, 20, 40, -1, -2};  // -1, -2: the first, second half

Outcome run_one(std::uint32_t seed, const GasParameters& gas, const RunParameters& run, double off,
                double patch) {
  IdealGaz box(seed, gas);
  if (patch > 0) box.hard_spheres->set_inner_margin(patch * 2 * gas.radius);
  Probe watch(box, run, patch > 0 ? patch * 2 * gas.radius : box.hard_spheres->inner_margin());
  RunObserver* observer = &watch;
  DiscardBuffer discard_buffer;
  std::ostream discard(&discard_buffer);
  const RunResult result = box.cycle(discard, run, observer);
  Outcome o{watch.results(), {}, false, {}, {}, {}, 0, 0, 0, 0, {}, {}, {}};
  o.p1_off = result.run.wall / (judged_ratio(o.hs) * result.run.gas_law) - 1;
  if (!o.hs.has_inner_region) {
    const HardSphereJudgement j = hard_sphere_judgement(result, o.hs);
    o.p1_judged = j.judgement.verdict != Verdict::not_applicable;
    o.p1_apart = j.apart;
  }
  {
    // The walls' edges as measured: P1 / P2 less the faces' share at the
    // bulk's density and the closed box's EOS, over the edges' share from
    // scaled-particle theory's wall tension.
    const double s = 2 * gas.radius, n = o.hs.inner_density.mean;
    const double edge = -2 * wall_tension_over_kT(packing_fraction(n, s), s);
    const std::array<double, 3> L{gas.xmax, gas.ymax, gas.zmax};
    double faces = 0, edges = 0;
    for (int a = 0; a < 3; ++a) {
      const double Wb = L[(a + 1) % 3] - s, Wc = L[(a + 2) % 3] - s;
      const double area = L[(a + 1) % 3] * L[(a + 2) % 3];
      faces += n * o.hs.closed_box_z * Wb * Wc / area;
      edges += edge * (Wb + Wc) / area;
    }
    const double scale = L[0] * L[1] * L[2] / (3 * gas.particles);
    o.edge_ratio = (result.run.wall / result.run.gas_law / scale - faces) / edges;
  }
  o.virial_theorem =
      (watch.twice_kinetic_ + watch.pair_virial_ + watch.wall_virial_) / watch.twice_kinetic_;
  o.pairs_over_kinetic = watch.pair_virial_ / watch.twice_kinetic_;
  {
    const BulkSeries& b = o.hs.virial_series;
    double t = 0, n = 0;
    for (std::size_t k = b.density.size() / 10; k < b.density.size(); ++k)
      t += b.thermal[k], n += b.density[k];
    o.window_temperature = t / n - 1;
  }
  o.applicable = o.hs.verdict.judged;
  if (o.applicable) {
    o.off = difference_against(o.hs.series, o.hs.verdict, 2 * gas.radius, 1 + off, gas.particles);
    if (o.hs.virial_verdict.judged)
      o.virial_off =
          difference_against(o.hs.virial_series, o.hs.virial_verdict, 2 * gas.radius, 1 + off,
                             gas.particles);
    o.walls_minus_virial = o.hs.walls_minus_bulk;
    const ZVerdictFigures& w = o.hs.virial_verdict;
    for (int blocks : block_counts) {
      ZVerdictFigures layout = w;
      const long steps = static_cast<long>(o.hs.virial_series.density.size());
      layout.blocks = blocks > 0 ? blocks : 10;
      layout.block_steps = blocks > 0 ? (steps - w.relaxation) / blocks : (steps / 2 - w.relaxation) / 10;
      if (blocks == -2) layout.relaxation = steps / 2 + w.relaxation, layout.block_steps = (steps / 2 - w.relaxation) / 10;
      o.virial_by_blocks.push_back(
          difference_against(o.hs.virial_series, layout, 2 * gas.radius, 1, gas.particles));
    }
  }
  if (patch > 0) {
    const std::vector<double> flat(watch.pressure_.size(), 1.0);
    const ZVerdictFigures p =
        judge_bulk_series({watch.pressure_, flat, {}}, 2 * gas.radius, o.hs.verdict.relaxation);
    o.pressure_error = p.z.error / p.z.mean;
  }
  if (patch > 0)
    for (const BulkSeries& series : watch.normal_)
      o.normal_probes.push_back(judge_bulk_series(series, 2 * gas.radius, o.hs.verdict.relaxation,
                                                  gas.particles));
  if (patch > 0)
    for (const BulkSeries& series : watch.virial_)
      o.virial_probes.push_back(
          judge_bulk_series(series, 2 * gas.radius, o.hs.verdict.relaxation, gas.particles));
  if (patch > 0)
    for (const auto& density : watch.density_)
      o.probes.push_back(
          judge_bulk_series({watch.pressure_, density, {}}, 2 * gas.radius,
                            o.hs.verdict.relaxation, gas.particles));
  return o;
}

struct Tally {
  std::vector<double> z;
  int disagree = 0, judged = 0;
  void add(double pull) {
    z.push_back(pull);
    ++judged;
    disagree += !(std::abs(pull) <= agreement_sigmas);
  }
  void print(const char* what) const {
    double mean = 0, squares = 0;
    for (double x : z) mean += x;
    mean /= z.size();
    for (double x : z) squares += (x - mean) * (x - mean);
    std::printf("%-28s n %4d  mean(z) %+.3f  sd(z) %.3f  does not agree %5.1f%%\n", what, judged,
                mean, std::sqrt(squares / (z.size() - 1)), 100.0 * disagree / judged);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: calibrate_hard_spheres COUNT FIRST [name value]...\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const long first = std::atol(argv[2]);
  GasParameters gas;
  gas.collisions = true;
  RunParameters run;
  int threads = 4, ensemble = 8;
  double off = 0.005, patch = 0;
  bool series = false, dump = false;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (name == "particles")
      gas.particles = static_cast<int>(value);
    else if (name == "radius")
      gas.radius = value;
    else if (name == "speed")
      gas.speed = value;
    else if (name == "blocks")
      run.blocks = static_cast<int>(value);
    else if (name == "steps")
      run.steps_per_block = static_cast<int>(value);
    else if (name == "ensemble")
      ensemble = static_cast<int>(value);
    else if (name == "off")
      off = value;
    else if (name == "threads")
      threads = static_cast<int>(value);
    else if (name == "patch")
      patch = value;
    else if (name == "series")
      series = value != 0;
    else if (name == "dump")
      dump = value != 0;
    else if (name == "box" && i + 3 < argc) {
      gas.xmax = value, gas.ymax = std::atof(argv[i + 2]), gas.zmax = std::atof(argv[i + 3]);
      i += 2;
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  std::vector<Outcome> outcomes(count);
  std::atomic<long> next{0};
  auto worker = [&] {
    for (long i = next++; i < count; i = next++)
      outcomes[i] = run_one(static_cast<std::uint32_t>(first + i), gas, run, off, patch);
  };
  {
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  }
  Tally single, power, virial_single, virial_power, mechanical;
  std::vector<double> walls_z, virial_z, virial_rel, walls_rel_error, virial_rel_error;
  double packing = 0, z = 0, expected = 0, cs = 0;
  int applicable = 0;
  std::vector<RunZ> runs, bulk_runs, mechanical_runs, walls_off_runs, bulk_off_runs;
  std::vector<double> bulk_expected;
  // The verdict: the bulk's Z - EOS, the walls' Z - EOS and walls - bulk, each
  // within agreement_sigmas; against the EOS off, the first two move.
  Tally verdict, verdict_off;
  const auto outside = [](double z) { return !(std::abs(z) <= agreement_sigmas); };
  for (long i = 0; i < count; ++i) {
    const Outcome& o = outcomes[i];
    const ZVerdictFigures& v = o.hs.verdict;
    if (series)
      std::printf("seed %ld  relaxation %ld  blocks %d x %ld  window %ld  tau %.3f  z %+.3f\n",
                  first + i, v.relaxation, v.blocks, v.block_steps, v.correlation.window,
                  v.correlation.tau, v.difference.mean / v.difference.error);
    if (!o.applicable) continue;
    ++applicable;
    single.add(v.difference.mean / v.difference.error);
    power.add(o.off.mean / o.off.error);
    z += v.z.mean, expected += v.expected_z;
    cs += o.hs.measured_theory.carnahan_starling_z;
    runs.push_back({v.difference.mean, v.difference.error, v.blocks});
    const ZVerdictFigures& w = o.hs.virial_verdict;
    if (w.judged && dump)
      std::printf("run %ld %.9g  %.9g %.9g %d %.9g %.9g  %.9g %.9g %d %.9g %.9g  %.9g %.9g\n",
                  first + i, w.expected_z, w.difference.mean, w.difference.error, w.blocks,
                  o.virial_off.mean, o.virial_off.error, v.difference.mean, v.difference.error,
                  v.blocks, o.off.mean, o.off.error, o.walls_minus_virial.mean,
                  o.walls_minus_virial.error);
    if (w.judged && dump && patch > 0) {
      // The patches' Z and the bulk's through the two splines of the bulk
      // window (from 2.25 and 2.75 diameters), for paired margins.
      std::printf("probe %ld", first + i);
      for (const auto* probes : {&o.probes, &o.virial_probes})
        for (std::size_t k : {4, 6}) std::printf(" %.9g", (*probes)[k].z.mean);
      std::printf("\n");
    }
    if (w.judged) {
      const double zb = w.difference.mean / w.difference.error;
      const double zw = v.difference.mean / v.difference.error;
      const double zm = o.walls_minus_virial.mean / o.walls_minus_virial.error;
      verdict.z.push_back(zb), ++verdict.judged;
      verdict.disagree += outside(zb) || outside(zw) || outside(zm);
      verdict_off.z.push_back(o.virial_off.mean / o.virial_off.error), ++verdict_off.judged;
      verdict_off.disagree += outside(o.virial_off.mean / o.virial_off.error) ||
                              outside(o.off.mean / o.off.error) || outside(zm);
      bulk_runs.push_back({w.difference.mean, w.difference.error, w.blocks});
      bulk_off_runs.push_back({o.virial_off.mean, o.virial_off.error, w.blocks});
      walls_off_runs.push_back({o.off.mean, o.off.error, v.blocks});
      bulk_expected.push_back(w.expected_z);
      mechanical_runs.push_back({o.walls_minus_virial.mean, o.walls_minus_virial.error, v.blocks});
      virial_single.add(w.difference.mean / w.difference.error);
      virial_power.add(o.virial_off.mean / o.virial_off.error);
      mechanical.add(o.walls_minus_virial.mean / o.walls_minus_virial.error);
      walls_z.push_back(v.difference.mean / v.expected_z);
      virial_z.push_back(w.difference.mean / w.expected_z);
      virial_rel.push_back(w.z.mean / w.expected_z - 1);
      walls_rel_error.push_back(v.difference.error / v.expected_z);
      virial_rel_error.push_back(w.difference.error / w.expected_z);
    }
  }
  if (series) {
    // The profile over the runs, in quarter diameters, over the runs' mean
    // inner density: how flat it is near the inner region's margin.
    std::vector<double> profile;
    double inner = 0;
    for (const Outcome& o : outcomes) {
      const auto& d = o.hs.profile.density;
      profile.resize(d.size(), 0.0);
      for (std::size_t k = 0; k < d.size(); ++k) profile[k] += d[k] / count;
      inner += o.hs.inner_density.mean / count;
    }
    std::printf("profile / inner density, quarter diameters from 1.5:");
    for (double from = 1.5; from < 6; from += 0.25) {
      double sum = 0;
      int bins = 0;
      for (std::size_t k = 0; k < profile.size(); ++k) {
        const double d = (k + 0.5) * profile_bin_diameters;
        if (d >= from && d < from + 0.25) sum += profile[k], ++bins;
      }
      if (bins) std::printf(" %.2f:%+.3f%%", from, 100 * (sum / bins / inner - 1));
    }
    std::printf("\n");
    // The relaxation: each stretch of 10 steps' Z - EOS, averaged over the runs,
    // against the runs' mean over their second halves.
    const long steps = static_cast<long>(run.blocks) * run.steps_per_block;
    double late = 0;
    std::vector<double> early(std::min(40L, steps / 10), 0.0);
    for (const Outcome& o : outcomes) {
      const BulkSeries& s = o.hs.series;
      const auto stretch = [&](long from, long to) {
        double p = 0, n = 0;
        for (long t = from; t < to; ++t) p += s.pressure_over_kT[t], n += s.density[t];
        return p / n - hard_sphere_z(packing_fraction(n / (to - from), 2 * gas.radius));
      };
      late += stretch(steps / 2, steps) / count;
      for (std::size_t k = 0; k < early.size(); ++k)
        early[k] += stretch(10 * k, 10 * k + 10) / count;
    }
    std::printf("Z - EOS over the second halves %+.5f; by 10 steps from the start:", late);
    for (double e : early) std::printf(" %+.4f", e - late);
    std::printf("\n");
  }
  if (patch > 0) {
    double p_error = 0;
    for (const Outcome& o : outcomes) p_error += o.pressure_error / count;
    std::printf("patch %.2f: relative SE of the patches' pressure alone %.3f%%\n", patch,
                100 * p_error);
    // Per density margin: Z / EOS - 1 over the runs (with its error from their
    // scatter), the pulls, and the two parts of one run's error.
    for (int virial = 0; virial < 3; ++virial)
    for (std::size_t k = 0; k < probe_windows.size(); ++k) {
      Tally t;
      std::vector<double> rel;
      double z_error = 0, n_error = 0, n = 0;
      for (const Outcome& o : outcomes) {
        const ZVerdictFigures& v =
            virial == 2 ? o.normal_probes[k] : virial ? o.virial_probes[k] : o.probes[k];
        if (!v.judged || !std::isfinite(v.difference.error)) continue;
        t.add(v.difference.mean / v.difference.error);
        rel.push_back(v.z.mean / v.expected_z - 1);
        z_error += v.difference.error / v.expected_z / count;
        n_error += v.density.error / v.density.mean / count;
        n += v.density.mean / count;
      }
      if (rel.size() < 2) continue;
      const MeanAndError r = mean_and_error(rel);
      std::printf(
          "%s patch %.2f window %d %.2f+%.1f: packing %.4f Z/EOS-1 %+.3f%% +- %.3f%%  "
          "rel SE Z-EOS %.3f%% n %.3f%%  ",
          virial == 2 ? "normal" : virial ? "virial" : "walls ", patch, probe_windows[k].kind, probe_windows[k].from, probe_windows[k].ramp,
          packing_fraction(n, 2 * gas.radius), 100 * r.mean, 100 * r.error, 100 * z_error,
          100 * n_error);
      t.print("");
    }
  }
  for (const Outcome& o : outcomes) packing += o.hs.measured_theory.packing / count;
  std::printf("runs %ld, judged %d: bulk packing %.4f  Z %.5f  %s %.5f  Carnahan-Starling %.5f\n",
              count, applicable, packing, z / applicable, equation_of_state_name,
              expected / applicable, cs / applicable);
  single.print("single runs");
  {
    std::vector<double> p1, edges;
    for (const Outcome& o : outcomes) p1.push_back(o.p1_off), edges.push_back(o.edge_ratio);
    Tally p1_verdict;
    for (const Outcome& o : outcomes)
      if (o.p1_judged) p1_verdict.add(o.p1_apart);
    if (p1_verdict.judged > 1) p1_verdict.print("no middle: P1's verdict");
    const MeanAndError a = mean_and_error(p1), b = mean_and_error(edges);
    std::printf(
        "P1 / expected P1, hard - 1: %+.4f%% +- %.4f%% (sd %.4f%%); "
        "edges / scaled-particle theory's %.4f +- %.4f\n",
        100 * a.mean, 100 * a.error, 100 * a.error * std::sqrt(double(p1.size())), b.mean,
        b.error);
  }
  Tally pooled;
  for (std::size_t g = 0; g + ensemble <= runs.size(); g += ensemble) {
    const PooledZ p = pool_runs(std::span(runs).subspan(g, ensemble));
    pooled.add(p.difference / p.error);
  }
  if (pooled.judged > 1) {
    char what[64];
    std::snprintf(what, sizeof what, "ensembles of %d", ensemble);
    pooled.print(what);
  }
  char what[64];
  std::snprintf(what, sizeof what, "against EOS %+.2g%% in Z", 100 * off);
  power.print(what);
  if (virial_z.size() > 2) {
    // The window's virial Z: its bias, its scatter, and how it goes with the walls'.
    const MeanAndError bias = mean_and_error(virial_rel);
    const MeanAndError walls = mean_and_error(walls_z), virial = mean_and_error(virial_z);
    double covariance = 0, sw = 0, sv = 0;
    for (std::size_t k = 0; k < virial_z.size(); ++k) {
      covariance += (walls_z[k] - walls.mean) * (virial_z[k] - virial.mean);
      sw += (walls_z[k] - walls.mean) * (walls_z[k] - walls.mean);
      sv += (virial_z[k] - virial.mean) * (virial_z[k] - virial.mean);
    }
    const double count_z = static_cast<double>(virial_z.size());
    std::printf("virial Z/EOS-1 %+.4f%% +- %.4f%%; walls' (Z-EOS)/EOS %+.4f%% +- %.4f%%\n",
                100 * bias.mean, 100 * bias.error, 100 * walls.mean, 100 * walls.error);
    std::printf(
        "over the runs: sd of (Z-EOS)/EOS walls %.4f%% virial %.4f%%, correlation %+.3f; "
        "mean block SE walls %.4f%% virial %.4f%%\n",
        100 * std::sqrt(sw / (count_z - 1)), 100 * std::sqrt(sv / (count_z - 1)),
        covariance / std::sqrt(sw * sv), 100 * mean_and_error(walls_rel_error).mean,
        100 * mean_and_error(virial_rel_error).mean);
    virial_single.print("virial: single runs");
    virial_power.print("virial: against EOS off");
    mechanical.print("walls - virial");
    {
      std::vector<double> theorem, pairs;
      std::vector<double> temperature;
      for (const Outcome& o : outcomes)
        theorem.push_back(o.virial_theorem), pairs.push_back(o.pairs_over_kinetic),
            temperature.push_back(o.window_temperature);
      const MeanAndError tw = mean_and_error(temperature);
      std::printf("window: k T_w / k T - 1 = %+.3e +- %.1e\n", tw.mean, tw.error);
      const MeanAndError t = mean_and_error(theorem), p = mean_and_error(pairs);
      std::printf("whole box: (2K + pairs + walls) / 2K = %+.3e +- %.1e; pairs / 2K %.5f\n",
                  t.mean, t.error, p.mean);
    }
    verdict.print("verdict (any of the three)");
    verdict_off.print("verdict vs EOS off");
    if (bulk_runs.size() == runs.size()) {
      // As the program judges an ensemble: each pooled line with its systematic
      // floor (hard_sphere_verdict.h); the bulk's also without it, and the
      // verdict against the EOS off.
      Tally walls_e, bulk_e, bare_e, mech_e, all_e, off_e;
      for (std::size_t g = 0; g + ensemble <= runs.size(); g += ensemble) {
        double expected_z = 0;
        for (std::size_t k = g; k < g + ensemble; ++k) expected_z += bulk_expected[k] / ensemble;
        const double bulk = bulk_z_floor(expected_z), walls = walls_z_floor(expected_z);
        const auto pull = [&](const std::vector<RunZ>& r, double floor) {
          const PooledZ p = pool_runs(std::span(r).subspan(g, ensemble));
          const PooledZ f = floor > 0 && ensemble > 1 ? with_floor(p, floor) : p;
          return f.difference / f.error;
        };
        const double a = pull(runs, walls), b = pull(bulk_runs, bulk),
                     c = pull(mechanical_runs, std::hypot(walls, bulk));
        walls_e.add(a), bulk_e.add(b), mech_e.add(c), bare_e.add(pull(bulk_runs, 0));
        all_e.z.push_back(b), ++all_e.judged;
        all_e.disagree += outside(a) || outside(b) || outside(c);
        const double a_off = pull(walls_off_runs, walls), b_off = pull(bulk_off_runs, bulk);
        off_e.z.push_back(b_off), ++off_e.judged;
        off_e.disagree += outside(a_off) || outside(b_off) || outside(c);
      }
      if (all_e.judged > 1) {
        walls_e.print("ensembles: walls");
        bulk_e.print("ensembles: bulk");
        bare_e.print("ensembles: bulk, no floor");
        mech_e.print("ensembles: walls - bulk");
        all_e.print("ensembles: verdict");
        off_e.print("ensembles: verdict vs EOS off");
      }
    }
    for (std::size_t k = 0; k < std::size(block_counts); ++k) {
      std::vector<double> d, se;
      Tally t;
      for (const Outcome& o : outcomes) {
        if (o.virial_by_blocks.size() <= k) continue;
        d.push_back(o.virial_by_blocks[k].mean), se.push_back(o.virial_by_blocks[k].error);
        t.add(o.virial_by_blocks[k].mean / o.virial_by_blocks[k].error);
      }
      const MeanAndError m = mean_and_error(d);
      char what[96];
      std::snprintf(what, sizeof what, "virial %d blocks: sd/SE %.3f mean %+.5f +- %.5f", block_counts[k],
                    m.error * std::sqrt(double(d.size())) / mean_and_error(se).mean, m.mean, m.error);
      t.print(what);
    }
    {
      const ZVerdictFigures& w0 = outcomes[0].hs.virial_verdict;
      std::printf("virial layout (seed %ld): relaxation %ld blocks %d x %ld window %ld tau %.3f\n",
                  first, w0.relaxation, w0.blocks, w0.block_steps, w0.correlation.window,
                  w0.correlation.tau);
    }
  }
}
