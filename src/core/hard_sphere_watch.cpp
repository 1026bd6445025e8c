#include "core/hard_sphere_watch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/format_g.h"
#include "core/output_helpers.h"
#include "core/physics.h"
#include "core/summary.h"

namespace idealgas {

namespace {

// Enough samples for the histogram and the KS distance to be sharp (some
// 0.003 of noise), few enough to sort at the end of a large run.
constexpr long most_speed_samples = 200000;

double speed(const bit& v, int i) {
  return std::sqrt(v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i]);
}

double mean_square_speed(const bit& v) {
  double sum = 0;
  for (int i = 0; i < v.size(); ++i) sum += v.x[i] * v.x[i] + v.y[i] * v.y[i] + v.z[i] * v.z[i];
  return sum / v.size();
}

// A figure that cannot be formed (a single block's error, a rate against an
// Enskog rate of 0, a box too narrow for a bulk) is "undefined", as in the
// rest of the program's text, never nan.
std::string percent(double fraction) {
  if (!std::isfinite(fraction)) return "undefined";
  std::string text = three_digits(100 * fraction);
  if (fraction >= 0) text.insert(text.begin(), '+');
  return text + "%";
}

// The spheres' k T / m: a constant of the motion in a closed box, or the
// walls' where every wall is a heat bath at one k T (the gas relaxes to it).
double equilibrium_kT_over_m(const IdealGaz& gas) {
  const double bath = gas.physics ? gas.physics->common_bath_kT() : 0;
  return bath > 0 ? bath / gas.mass : mean_square_speed(gas.v) / 3;
}

}  // namespace

double inner_margin_diameters(int particles, std::array<double, 3> extent, double radius) {
  double free_volume = 1;
  for (double L : extent) free_volume *= L - 2 * radius;
  const double mean = packing_fraction(particles / free_volume, 2 * radius);
  return mean < dense_mean_packing ? inner_margin_diameters_dilute : inner_margin_diameters_dense;
}

double inner_margin_diameters(const IdealGaz& gas) {
  return inner_margin_diameters(gas.particle_count(), {gas.xmax, gas.ymax, gas.zmax}, gas.R);
}

namespace {
// Two values at a time (the baseline x86-64 and WebAssembly vector width), in
// the vector type GCC and Clang share: lane by lane the same IEEE operations as
// on one double, so the same bits, where the compiler's own vectoriser
// declines the clamps and picks below.
using Lanes = double __attribute__((vector_size(16)));
using LaneMask = decltype(Lanes{} < Lanes{});
constexpr int lanes = 2;

double pick(bool first, double a, double b) { return first ? a : b; }
Lanes pick(LaneMask first, Lanes a, Lanes b) {
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(a) & first) |
                                 (reinterpret_cast<LaneMask>(b) & ~first));
}
template <class T>
T lesser(T a, T b) {  // std::min's: a unless b < a
  return pick(b < a, b, a);
}
template <class T>
T greater(T a, T b) {  // std::max's: a unless a < b
  return pick(a < b, b, a);
}

// A quadratic spline from 0 at x <= 0 to 1 at x >= 1, slopes continuous: x
// clamped, both halves formed, one picked (at 0 and 1 the halves give
// exactly 0 and 1).
template <class T>
T spline(T x) {
  const T c = lesser(greater(x, T{} + 0.0), T{} + 1.0);
  const T rising = 2 * c * c, levelling = 1 - 2 * (1 - c) * (1 - c);
  return pick(c < 0.5, rising, levelling);
}

template <class T>
T window_weight(T d) {
  const BulkWindow& w = bulk_window;
  return (spline((d - w.from) / w.width) + spline((d - w.from - w.shift) / w.width)) / 2;
}

// Up to `lanes` values from p, the lanes beyond `available` 0.
Lanes load(const double* p, int available) {
  Lanes v{};
  if (available >= lanes)
    std::memcpy(&v, p, sizeof v);
  else
    for (int k = 0; k < available; ++k) v[k] = p[k];
  return v;
}
}  // namespace

double bulk_window_weight(double d) { return window_weight(d); }

double bulk_window_volume(std::array<double, 3> extent, double radius) {
  const double s = 2 * radius;
  // The points at least d inside every contact plane fill prod (W_a - 2d).
  const auto inside = [&](double d) {
    double volume = 1;
    for (double L : extent) volume *= std::max(L - 2 * radius - 2 * d, 0.0);
    return volume;
  };
  // Full weight beyond the ramp; over the ramp, shells by the midpoint rule
  // (the weight is piecewise quadratic there: 1e-9 of the volume with these shells).
  const double from = bulk_window.from * s, to = bulk_window.full_from() * s;
  constexpr int shells = 20000;
  const double step = (to - from) / shells;
  double volume = inside(to);
  for (int k = 0; k < shells; ++k) {
    const double d = from + (k + 0.5) * step;
    volume += bulk_window_weight(d / s) * (inside(d - step / 2) - inside(d + step / 2));
  }
  return volume;
}

HardSphereWatch::HardSphereWatch(const IdealGaz& gas, const RunParameters& run)
    : run_(run),
      particles_(gas.particle_count()),
      extent_{gas.xmax, gas.ymax, gas.zmax},
      radius_(gas.R),
      margin_(inner_margin_diameters(gas) * 2 * gas.R),
      kT_over_m_(equilibrium_kT_over_m(gas)),
      blocks_(run.blocks) {
  has_inner_ = gas.R > 0;
  const double window_end = bulk_window.full_from() * 2 * gas.R;
  for (double L : extent_)
    has_inner_ = has_inner_ && L - 2 * gas.R - 2 * std::max(margin_, window_end) > 0;
  for (int i = 0; i < particles_; ++i) start_speeds_.push_back(speed(gas.v, i));
  const long last_block_samples = static_cast<long>(run.steps_per_block) * particles_;
  sample_every_ = std::max(1L, last_block_samples / most_speed_samples);
  inner_volume_ = 1;
  std::array<double, 3> inner;
  for (int a = 0; a < 3; ++a) inner[a] = extent_[a] - 2 * radius_ - 2 * margin_;
  for (int a = 0; a < 3; ++a) {
    inner_volume_ *= inner[a];
    patch_area_ += 2 * inner[(a + 1) % 3] * inner[(a + 2) % 3];
  }
  if (gas.R > 0) window_volume_ = bulk_window_volume(extent_, radius_);
  if (gas.has_collisions() && gas.R > 0) {
    profile_bin_ = profile_bin_diameters * 2 * gas.R;
    const auto bins = static_cast<std::size_t>(profile_bins(extent_, radius_));
    profile_counts_.assign(run.blocks, std::vector<double>(bins, 0.0));
    const std::size_t virial_bins = gas.hard_spheres->virial_by_distance().size();
    for (std::size_t k = 0; k < virial_bins; ++k)
      virial_weights_.push_back(bulk_window_weight((k + 0.5) * profile_bin_diameters));
    virial_sum_ = weighted_virial(gas);
  }
}

int profile_bins(std::array<double, 3> extent, double radius) {
  double narrowest = extent[0];
  for (double L : extent) narrowest = std::min(narrowest, L - 2 * radius);
  return static_cast<int>(std::max(1.0, std::floor(narrowest / 2 / (profile_bin_diameters * 2 * radius))));
}

double HardSphereWatch::weighted_virial(const IdealGaz& gas) const {
  const std::vector<double>& virial = gas.hard_spheres->virial_by_distance();
  double sum = 0;
  for (std::size_t k = 0; k < virial_weights_.size() && k < virial.size(); ++k)
    sum += virial_weights_[k] * virial[k];
  return sum;
}

// Each sphere's place this step, a chunk of spheres at a time: over a chunk,
// two spheres at a time and without a branch; then the sums over the spheres
// in the spheres' order, as one loop over them has always taken them.
void HardSphereWatch::step_done(long step, const IdealGaz& gas, double, double) {
  const int b = static_cast<int>(step / run_.steps_per_block);
  Block& block = blocks_[b];
  collisions_ += static_cast<double>(gas.last_flight.pair_collisions);
  step_collisions_.push_back(static_cast<double>(gas.last_flight.pair_collisions));
  block.inner_collisions += static_cast<double>(gas.last_flight.inner_collisions);
  const bool profiled = !profile_counts_.empty();
  const bool sampled = b == run_.blocks - 1 && step % sample_every_ == 0;
  if (!has_inner_ && !profiled && !sampled) return;
  std::vector<double>* counts = profiled ? &profile_counts_[b] : nullptr;
  const double profile_end = profiled ? static_cast<double>(counts->size()) : 0;
  const double diameter = 2 * radius_;
  // The inner region [R + margin, L - R - margin] and the contact planes R and L - R.
  const double low = radius_ + margin_;
  std::array<double, 3> high, plane;
  for (int a = 0; a < 3; ++a) high[a] = extent_[a] - radius_ - margin_, plane[a] = extent_[a] - radius_;
  int count = 0;
  double weighted = 0, kinetic = 0;
  constexpr int chunk = 64;
  std::array<double, chunk> nearest, weight, square, speed;
  std::array<std::int64_t, chunk> inner;  // -1 inside, 0 outside
  const double *x = gas.r.x.data(), *y = gas.r.y.data(), *z = gas.r.z.data();
  const double *vx = gas.v.x.data(), *vy = gas.v.y.data(), *vz = gas.v.z.data();
  for (int first = 0; first < particles_; first += chunk) {
    const int size = std::min(chunk, particles_ - first);
    for (int k = 0; k < size; k += lanes) {
      const int i = first + k, left = particles_ - i;
      const Lanes xi = load(x + i, left), yi = load(y + i, left), zi = load(z + i, left);
      // The distance of the centre from its nearest contact plane (0 for one just past it).
      const Lanes from_low = lesser(lesser(xi, yi), zi) - radius_;
      const Lanes from_high = lesser(lesser(plane[0] - xi, plane[1] - yi), plane[2] - zi);
      const Lanes d = greater(lesser(from_low, from_high), Lanes{});
      const LaneMask in = (xi >= low) & (xi <= high[0]) & (yi >= low) & (yi <= high[1]) &
                          (zi >= low) & (zi <= high[2]);
      const Lanes w = window_weight(d / diameter);
      const Lanes ui = load(vx + i, left), vi = load(vy + i, left), wi = load(vz + i, left);
      const Lanes v2 = ui * ui + vi * vi + wi * wi;
      std::memcpy(&nearest[k], &d, sizeof d);
      std::memcpy(&inner[k], &in, sizeof in);
      std::memcpy(&weight[k], &w, sizeof w);
      std::memcpy(&square[k], &v2, sizeof v2);
    }
    // The speed squared again from its root, as the kinetic part has always
    // been formed (sqrt stays out of the loop above: it may set errno).
    for (int k = 0; k < size; ++k) {
      speed[k] = std::sqrt(square[k]);
      count -= static_cast<int>(inner[k]);
      weighted += weight[k];
      kinetic += weight[k] * speed[k] * speed[k];
    }
    if (profiled)
      for (int k = 0; k < size; ++k) {
        const double place = std::floor(nearest[k] / profile_bin_);
        if (place < profile_end) (*counts)[static_cast<std::size_t>(place)] += 1;
      }
    if (sampled) end_speeds_.insert(end_speeds_.end(), speed.begin(), speed.begin() + size);
  }
  if (has_inner_) {
    double impulse = 0;
    for (double wall : gas.last_impulses.central) impulse += std::abs(wall);
    block.inner_count += count;
    // Impulse per unit area per unit time (a step is one time unit), over k T.
    series_.pressure_over_kT.push_back(impulse / patch_area_ / (m * kT_over_m_));
    series_.density.push_back(weighted / window_volume_);
    if (!virial_weights_.empty()) {
      // P V_w = sum w m v^2 / 3 + (1/3) sum of the weighted r_ij . dp_i per
      // unit time (a step is one time unit): the window's own kinetic part,
      // so that heat moving in and out of the window (its k T_local) enters
      // Z = P / (n k T_local) as it enters P.
      const double virial = weighted_virial(gas);
      // Each collision adds a positive r_ij . dp_i, so the sum only falls where
      // the flight was rebuilt within the step (a piston driven live): its
      // tally started again from 0.
      const double step_virial = virial >= virial_sum_ ? virial - virial_sum_ : virial;
      const double thermal = kinetic / (3 * kT_over_m_) / window_volume_;
      virial_series_.pressure_over_kT.push_back(
          thermal + step_virial / (3 * m * kT_over_m_) / window_volume_);
      virial_series_.density.push_back(weighted / window_volume_);
      virial_series_.thermal.push_back(thermal);
      virial_sum_ = virial;
    }
  }
}

// The run's blocks that start after the relaxation (all of them if none does).
DensityProfile HardSphereWatch::profile_after(long relaxation) const {
  DensityProfile p;
  if (profile_counts_.empty()) return p;
  p.bin_width = profile_bin_;
  std::vector<double> counts(profile_counts_.front().size(), 0.0);
  int first = static_cast<int>((relaxation + run_.steps_per_block - 1) / run_.steps_per_block);
  if (first >= run_.blocks) first = 0;
  for (int b = first; b < run_.blocks; ++b)
    for (std::size_t k = 0; k < counts.size(); ++k) counts[k] += profile_counts_[b][k];
  p.steps = static_cast<long>(run_.blocks - first) * run_.steps_per_block;
  // The points at least d inside every contact plane fill prod (W_a - 2d).
  const auto inside = [&](double d) {
    double volume = 1;
    for (double L : extent_) volume *= std::max(L - 2 * radius_ - 2 * d, 0.0);
    return volume;
  };
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const double shell = inside(k * profile_bin_) - inside((k + 1) * profile_bin_);
    p.density.push_back(shell > 0 ? counts[k] / (static_cast<double>(p.steps) * shell) : 0);
  }
  return p;
}

namespace {
MeanAndError walls_minus_bulk(const BulkSeries& walls, const BulkSeries& bulk,
                              const ZVerdictFigures& layout) {
  std::vector<double> difference;
  for (int b = 0; b < layout.blocks; ++b) {
    const long from = layout.relaxation + b * layout.block_steps, to = from + layout.block_steps;
    double p = 0, n = 0;
    for (long t = from; t < to; ++t)
      p += walls.pressure_over_kT[t] - bulk.pressure_over_kT[t], n += walls.density[t];
    difference.push_back(p / n);
  }
  return mean_and_error(difference);
}
}  // namespace

// Steps until the spheres have collided relaxation_collisions_per_particle
// times each: the speeds have relaxed by then; the slower modes are left to
// the autocorrelation's window.
namespace {
long collision_relaxation(const std::vector<double>& per_step, int particles) {
  double collisions = 0;
  for (std::size_t t = 0; t < per_step.size(); ++t) {
    collisions += 2 * per_step[t] / particles;
    if (collisions >= relaxation_collisions_per_particle) return static_cast<long>(t + 1);
  }
  return static_cast<long>(per_step.size());
}
}  // namespace

HardSphereResults HardSphereWatch::results() const {
  HardSphereResults hs{};
  hs.kT_over_m = kT_over_m_;
  const double steps = static_cast<double>(run_.blocks) * run_.steps_per_block;
  // Each collision is one for each of two particles.
  hs.collision_rate = 2 * collisions_ / (particles_ * steps);
  hs.collisions_per_particle = 2 * collisions_ / particles_;
  hs.theory = hard_sphere_expectation(particles_, extent_, radius_, kT_over_m_);
  hs.has_inner_region = has_inner_;
  hs.margin_diameters = margin_ / (2 * radius_);
  long relaxation = 0;
  if (has_inner_) {
    hs.series = series_;
    const long relaxation_steps = collision_relaxation(step_collisions_, particles_);
    hs.verdict = judge_bulk_series(series_, 2 * radius_, relaxation_steps, particles_);
    relaxation = hs.verdict.judged ? hs.verdict.relaxation : 0;
    hs.virial_series = virial_series_;
    if (!virial_series_.density.empty())
      hs.virial_verdict =
          judge_bulk_series(virial_series_, 2 * radius_, relaxation_steps, particles_);
    if (hs.verdict.judged && !virial_series_.density.empty())
      hs.walls_minus_bulk = walls_minus_bulk(series_, virial_series_, hs.verdict);
    std::vector<double> rate;
    for (const Block& b : blocks_)
      rate.push_back(2 * b.inner_collisions / b.inner_count);  // per sphere-step in the region
    hs.inner_rate = mean_and_error(rate);
    if (hs.verdict.judged) {
      hs.inner_density = hs.verdict.density;
      hs.central_z = hs.verdict.z;
    } else {
      // Too short for the judged blocks: the run's means, without an error.
      std::vector<double> density, pressure;
      double n = 0, p = 0;
      for (std::size_t t = 0; t < series_.density.size(); ++t)
        n += series_.density[t], p += series_.pressure_over_kT[t];
      const double nan = std::numeric_limits<double>::quiet_NaN();
      hs.inner_density = {n / steps, nan};
      hs.central_z = {p / n, nan};
    }
    hs.measured_theory =
        hard_sphere_expectation_at(hs.inner_density.mean, particles_, extent_, radius_, kT_over_m_);
    hs.enskog_rate = hs.measured_theory.collision_rate;
  } else {
    hs.measured_theory = hs.theory;
    hs.enskog_rate = hs.theory.collision_rate;
  }
  hs.particles = particles_;
  hs.closed_box_z = hard_sphere_z_closed(hs.measured_theory.packing, particles_);
  hs.profile = profile_after(relaxation);
  const double thermal = std::sqrt(kT_over_m_);
  const double width = speed_range_in_thermal_speeds * thermal / speed_bins;
  hs.start = speed_histogram(start_speeds_, kT_over_m_, speed_bins, width);
  hs.end = speed_histogram(end_speeds_, kT_over_m_, speed_bins, width);
  hs.ks_start = ks_distance(start_speeds_, kT_over_m_);
  hs.ks_end = ks_distance(end_speeds_, kT_over_m_);
  hs.start_samples = static_cast<long>(start_speeds_.size());
  hs.end_samples = static_cast<long>(end_speeds_.size());
  return hs;
}

namespace {

// P1 against the hard spheres' expectation. The error is the block means'
// (whose blocks, at low packing, are not quite independent: it is shown, not
// judged by).
struct P1Figures {
  int blocks;
  double wall, wall_error, expected_wall, relative_difference;
};

P1Figures p1_figures(const RunResult& result, double expected_ratio) {
  std::vector<double> walls;
  for (const PressurePair& block : result.blocks) walls.push_back(block.wall);
  const double expected = expected_ratio * result.run.gas_law;
  return {static_cast<int>(result.blocks.size()), result.run.wall, mean_and_error(walls).error,
          expected, result.run.wall / expected - 1};
}

}  // namespace

double judged_ratio(const HardSphereResults& hs) { return hs.measured_theory.pressure_ratio; }

KineticExpectation at_measured_bulk(KineticExpectation expectation, const HardSphereResults& hs) {
  expectation.wall_per_speed *= judged_ratio(hs) / expectation.ratio;
  expectation.ratio = judged_ratio(hs);
  return expectation;
}

// The mean of the profile over [from, to) diameters from the contact planes,
// over the bulk density: how flat the profile is where the inner region starts.
double profile_over_bulk(const DensityProfile& p, double diameter, double from, double to,
                         double bulk) {
  double sum = 0;
  int bins = 0;
  for (std::size_t k = 0; k < p.density.size(); ++k) {
    const double middle = (k + 0.5) * p.bin_width / diameter;
    if (middle >= from && middle < to) sum += p.density[k], ++bins;
  }
  return bins > 0 ? sum / bins / bulk : std::numeric_limits<double>::quiet_NaN();
}

namespace {

std::string blocks_text(const ZVerdictFigures& v) {
  return std::to_string(v.blocks) + " blocks of " + std::to_string(v.block_steps) +
         " steps after the first " + std::to_string(v.relaxation) +
         " (the relaxation from the all-positive start); blocks of at least " +
         g_or_undefined(block_over_window) + "x the " + std::to_string(v.correlation.window) +
         "-step window of the autocorrelation (tau " + three_digits(v.correlation.tau) + " steps)";
}

}  // namespace

// The verdict is on Z, where it is measured cleanly: on the walls' central
// patches (away from the edges, where a sphere feels two walls) against the
// equation of state at the density in the middle of the box, block by block,
// so that the error bar carries the density's noise as well as the pressure's.
// Without a middle region, on P1 against the first-order expectation.
std::string hard_sphere_summary_text(const RunResult& result, double ideal_ratio, double diameter,
                                     const HardSphereResults& hs) {
  const auto g = [](double value) {
    return std::isfinite(value) ? format_g(value, 2) : std::string("undefined");
  };
  const auto brief = [](double value) { return three_digits_or_undefined(value); };
  // A value with its error, or alone where there is none (one block, or a run
  // too short for the verdict's blocks): never "+- undefined".
  const auto with_error = [&](double value, double error, const std::string& none) {
    return g(value) + (std::isfinite(error) ? " +- " + three_digits(error) : none);
  };
  const HardSphereExpectation& x = hs.measured_theory;
  const P1Figures s = p1_figures(result, judged_ratio(hs));
  const double ideal_wall = ideal_ratio * result.run.gas_law;
  const std::string packing = "packing fraction " + brief(x.packing);
  const std::string eos = equation_of_state_name;
  const std::string margin = g(hs.margin_diameters);
  std::string text;
  text += "summary over " + std::to_string(s.blocks) + (s.blocks == 1 ? " block" : " blocks") +
          " (standard errors of the block means): hard spheres of diameter " + g(diameter) + ", " +
          packing + "\n";
  text += "  P1 (experiment)     " + with_error(s.wall, s.wall_error, " (one block: no error)") +
          (std::isfinite(s.wall_error) ? " (block means)\n" : "\n");
  text += "  expected P1, ideal  " + g(ideal_wall) +
          "  (ideal gas, N / V_free on each wall's free area): P1 is " +
          percent(s.wall / ideal_wall - 1) + " off\n";
  // Where the box has a middle, an estimate beside the verdict (the edges'
  // pressure is scaled-particle theory's, and P1 the whole run's); without
  // one, what the verdict judges P1 by.
  const std::string estimate =
      hs.has_inner_region ? " measured in the middle, walls' edges by scaled-particle theory; an "
                            "estimate, not judged, within about " +
                                g(100 * p1_estimate_accuracy) + "% up to packing fraction " +
                                g(hard_sphere_packing_limit)
                          : " of the first-order wall excess, walls' edges by scaled-particle "
                            "theory";
  text += "  expected P1, hard   " + g(s.expected_wall) + "  (" + eos + " at the bulk density" +
          estimate + "): P1 is " + percent(s.relative_difference) + " off\n";
  if (hs.has_inner_region) {
    // How flat the profile is over the diameter where the window's weight is full.
    const double full = bulk_window.full_from();
    const double layer =
        profile_over_bulk(hs.profile, diameter, full, full + 1, hs.inner_density.mean);
    const std::string flat = std::isfinite(layer) ? "; " + g(full) + " to " + g(full + 1) +
                                                        " diameters in the profile is " +
                                                        percent(layer - 1) + " off it"
                                                  : "";
    const std::string unjudged = " (the run is too short for an error)";
    text += "  bulk density        " +
            with_error(hs.inner_density.mean, hs.inner_density.error, unjudged) +
            " in the middle (weighted from " + g(bulk_window.from) + " to " + g(full) +
            " diameters inside the contact planes, smoothly, so that the walls' layers average "
            "out" +
            flat + "); first-order wall excess " + g(hs.theory.bulk_density) + "; N/V_free " +
            g(x.mean_density) + "\n";
    text += "  Z = P/(n k T)       " + with_error(hs.central_z.mean, hs.central_z.error, unjudged) +
            " on the walls' central patches (" + margin + " diameters from their edges); " + eos +
            " " + g(x.z) + " (" + g(hs.closed_box_z) + " for " + std::to_string(hs.particles) +
            " spheres in a closed box, as judged: the fixed number takes e b''(e) S(0) / 2N, b = "
            "e (Z - 1)); Carnahan-Starling " +
            g(x.carnahan_starling_z) + "; ideal gas 1\n";
    const ZVerdictFigures& bulk = hs.virial_verdict;
    if (bulk.judged)
      text += "  Z in the bulk       " + with_error(bulk.z.mean, bulk.z.error, unjudged) +
              " in the same window, from the collisions' virial: P = (sum of w m v^2 + sum of w "
              "r_ij . dp_ij per unit time) / (3 V_w), w the window's weight at a centre or a "
              "contact's midpoint, over n k T_w, the window's own\n";
    if (hs.verdict.judged)
      text += "  Z - EOS, walls      " + g(hs.verdict.difference.mean) + " +- " +
              brief(hs.verdict.difference.error) + " (EOS: " + eos +
              "; each block's Z against it at the block's own bulk density), over " +
              blocks_text(hs.verdict) + "\n";
    if (bulk.judged)
      text += "  Z - EOS, bulk       " + g(bulk.difference.mean) + " +- " +
              brief(bulk.difference.error) + " (the same, the bulk's Z), over " +
              blocks_text(bulk) + "\n";
    if (hs.verdict.judged && bulk.judged)
      text += "  walls - bulk        " + g(hs.walls_minus_bulk.mean) + " +- " +
              brief(hs.walls_minus_bulk.error) +
              " (the walls' pressure less the bulk's, over n k T, block by block: mechanical "
              "equilibrium)\n";
    text += "  collision rate      " + with_error(hs.inner_rate.mean, hs.inner_rate.error, "") +
            " per particle per unit time in the middle; Enskog " + g(hs.enskog_rate) + " (" +
            percent(hs.inner_rate.mean / hs.enskog_rate - 1) + "); " + g(hs.collision_rate) +
            " over the whole box, walls included\n";
  } else {
    text += "  bulk density        " + g(hs.theory.bulk_density) +
            " (first-order wall excess: the box has no middle " + margin +
            " diameters from every wall); N/V_free " + g(x.mean_density) + "\n";
    text += "  collision rate      " + g(hs.collision_rate) +
            " per particle per unit time over the whole box, walls included; Enskog " +
            g(hs.enskog_rate) + " in the bulk\n";
  }
  text += "  speeds              KS distance to Maxwell-Boltzmann " + brief(hs.ks_start) +
          " at the start (kept for ever without collisions), " + brief(hs.ks_end) +
          " over the last block\n";
  const HardSphereJudgement j = hard_sphere_judgement(result, hs);
  if (j.judgement.verdict == Verdict::not_applicable)
    return text + "  Not applicable: " + j.judgement.reason + ".\n";
  std::string verdict =
      "  The run " +
      std::string(j.judgement.verdict == Verdict::agrees ? "agrees" : "does not agree") +
      " with the hard-sphere equation of state (" + eos + ", " + packing + "): " + j.what + " is " +
      brief(std::abs(j.apart)) + " standard errors from it";
  if (hs.has_inner_region)
    verdict += " (it judges: the least noise), and " +
               brief(std::abs(hs.virial_verdict.z.mean - 1) / j.error) +
               " from the ideal gas's Z = 1; on the walls Z is " + brief(std::abs(j.walls_apart)) +
               " from it, and the walls' pressure " + brief(std::abs(j.mechanical_apart)) +
               " from the bulk's";
  return text + verdict + ".\n";
}

HardSphereJudgement hard_sphere_judgement(const RunResult& result, const HardSphereResults& hs) {
  const auto g = [](double value) { return format_g(value, 2); };
  const HardSphereExpectation& x = hs.measured_theory;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto not_applicable = [&](std::string reason) {
    return HardSphereJudgement{{Verdict::not_applicable, std::move(reason)},
                               nan,
                               nan,
                               hs.has_inner_region ? "Z in the bulk" : "P1"};
  };
  if (!x.applicable)
    return not_applicable("at packing fraction " + three_digits_or_undefined(x.packing) +
                          " (beyond " + g(hard_sphere_packing_limit) +
                          ") the verdict is not calibrated: the spheres' layers against the "
                          "walls reach further in as the packing rises");
  if (!(hs.collisions_per_particle >= min_collisions_per_particle))
    return not_applicable("the spheres collided " + three_digits(hs.collisions_per_particle) +
                          " times each in the run, fewer than " + g(min_collisions_per_particle) +
                          ": the gas has not reached the equilibrium the theory describes");
  if (hs.has_inner_region && !(hs.verdict.judged && hs.virial_verdict.judged)) {
    const ZVerdictFigures& short_one = hs.verdict.judged ? hs.virial_verdict : hs.verdict;
    return not_applicable("the run is too short to judge: after the relaxation it needs " +
                          std::to_string(fewest_judged_blocks) + " blocks of at least " +
                          g(block_over_window) + "x the " +
                          std::to_string(short_one.correlation.window) +
                          "-step window of the autocorrelation (more --steps or --blocks)");
  }
  const auto within = [](double apart) { return std::abs(apart) <= agreement_sigmas; };
  if (hs.has_inner_region) {
    const MeanAndError& bulk = hs.virial_verdict.difference;
    const double apart = bulk.mean / bulk.error;
    const double walls = hs.verdict.difference.mean / hs.verdict.difference.error;
    const double mechanical = hs.walls_minus_bulk.mean / hs.walls_minus_bulk.error;
    if (!std::isfinite(apart) || !std::isfinite(walls) || !std::isfinite(mechanical))
      return not_applicable("the blocks give no finite standard error to judge by");
    const bool agrees = within(apart) && within(walls) && within(mechanical);
    return {{agrees ? Verdict::agrees : Verdict::disagrees, ""},
            apart,
            bulk.error,
            "Z in the bulk",
            walls,
            mechanical};
  }
  // N / V_free as a packing fraction (the packing's density is the bulk's).
  const double mean_packing = x.packing * x.mean_density / x.bulk_density;
  if (!(mean_packing <= first_order_packing_limit))
    return not_applicable(
        "the box has no middle, away from the walls' layers, to measure the bulk density in, "
        "and at a mean packing fraction of " + three_digits(mean_packing) + " (beyond " +
        g(first_order_packing_limit) +
        ") the first-order estimate of it does not judge P1: a box wider than 2 x " +
        g(bulk_window.full_from()) + " diameters inside the contact planes measures it");
  const P1Figures s = p1_figures(result, judged_ratio(hs));
  const double apart = (s.wall - s.expected_wall) / s.wall_error;
  if (!std::isfinite(apart))
    return not_applicable("with a single block there is no standard error to judge by");
  return {{within(apart) ? Verdict::agrees : Verdict::disagrees, ""}, apart, s.wall_error, "P1"};
}

RunSummary hard_sphere_run_summary(const RunResult& result, const KineticExpectation& expectation,
                                   double speed_change, const HardSphereResults& hs) {
  RunSummary summary = summarise(result, at_measured_bulk(expectation, hs), speed_change);
  const P1Figures s = p1_figures(result, judged_ratio(hs));
  const HardSphereJudgement j = hard_sphere_judgement(result, hs);
  summary.wall_error = s.wall_error;
  summary.relative_error = s.wall_error / s.expected_wall;
  summary.ratio_error = s.wall_error / result.run.gas_law;
  summary.standard_errors_apart = j.apart;
  summary.judgement = j.judgement;
  return summary;
}

}  // namespace idealgas
