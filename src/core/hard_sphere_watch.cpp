#include "core/hard_sphere_watch.h"

#include <algorithm>
#include <cmath>

#include "core/format_g.h"
#include "core/output_helpers.h"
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

}  // namespace

HardSphereWatch::HardSphereWatch(const IdealGaz& gas, const RunParameters& run)
    : run_(run),
      particles_(gas.particle_count()),
      extent_{gas.xmax, gas.ymax, gas.zmax},
      radius_(gas.R),
      margin_(inner_margin_diameters * 2 * gas.R),
      kT_over_m_(mean_square_speed(gas.v) / 3),
      blocks_(run.blocks) {
  has_inner_ = gas.R > 0;
  for (double L : extent_) has_inner_ = has_inner_ && L - 2 * gas.R - 2 * margin_ > 0;
  for (int i = 0; i < particles_; ++i) start_speeds_.push_back(speed(gas.v, i));
  const long last_block_samples = static_cast<long>(run.steps_per_block) * particles_;
  sample_every_ = std::max(1L, last_block_samples / most_speed_samples);
}

bool HardSphereWatch::in_inner_region(const IdealGaz& gas, int i) const {
  const double x[3] = {gas.r.x[i], gas.r.y[i], gas.r.z[i]};
  for (int a = 0; a < 3; ++a)
    if (x[a] < radius_ + margin_ || x[a] > extent_[a] - radius_ - margin_) return false;
  return true;
}

void HardSphereWatch::step_done(long step, const IdealGaz& gas, double, double) {
  Block& block = blocks_[step / run_.steps_per_block];
  collisions_ += static_cast<double>(gas.last_flight.pair_collisions);
  block.inner_collisions += static_cast<double>(gas.last_flight.inner_collisions);
  for (double impulse : gas.last_impulses.central) block.central_impulse += std::abs(impulse);
  if (has_inner_)
    for (int i = 0; i < particles_; ++i) block.inner_count += in_inner_region(gas, i);
  if (step / run_.steps_per_block == run_.blocks - 1 && step % sample_every_ == 0)
    for (int i = 0; i < particles_; ++i) end_speeds_.push_back(speed(gas.v, i));
}

HardSphereResults HardSphereWatch::results() const {
  HardSphereResults hs{};
  hs.kT_over_m = kT_over_m_;
  const double steps = static_cast<double>(run_.blocks) * run_.steps_per_block;
  // Each collision is one for each of two particles.
  hs.collision_rate = 2 * collisions_ / (particles_ * steps);
  hs.collisions_per_particle = 2 * collisions_ / particles_;
  hs.theory = hard_sphere_expectation(particles_, extent_, radius_, kT_over_m_);
  hs.has_inner_region = has_inner_;
  double inner_volume = 1, patch_area = 0;
  std::array<double, 3> inner;
  for (int a = 0; a < 3; ++a) inner[a] = extent_[a] - 2 * radius_ - 2 * margin_;
  for (int a = 0; a < 3; ++a) {
    inner_volume *= inner[a];
    patch_area += 2 * inner[(a + 1) % 3] * inner[(a + 2) % 3];
  }
  if (has_inner_) {
    std::vector<double> density, rate, z;
    for (const Block& b : blocks_) {
      const double n = b.inner_count / run_.steps_per_block / inner_volume;
      density.push_back(n);
      rate.push_back(2 * b.inner_collisions / (n * inner_volume * run_.steps_per_block));
      const double pressure = b.central_impulse / (patch_area * run_.steps_per_block);
      z.push_back(pressure / (n * m * kT_over_m_));
    }
    hs.inner_density = mean_and_error(density);
    hs.inner_rate = mean_and_error(rate);
    hs.central_z = mean_and_error(z);
    hs.measured_theory =
        hard_sphere_expectation_at(hs.inner_density.mean, particles_, extent_, radius_, kT_over_m_);
    hs.enskog_rate = hs.measured_theory.collision_rate;
  } else {
    hs.measured_theory = hs.theory;
    hs.enskog_rate = hs.theory.collision_rate;
  }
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

// The verdict is on Z, where it is measured cleanly: on the walls' central
// patches (away from the edges, where a sphere feels two walls) against
// Carnahan-Starling at the density in the middle of the box, block by block,
// so that the error bar carries the density's noise as well as the pressure's.
// Without a middle region, on P1 against the first-order expectation.
std::string hard_sphere_summary_text(const RunResult& result, double ideal_ratio, double diameter,
                                     const HardSphereResults& hs) {
  const auto g = [](double value) {
    return std::isfinite(value) ? format_g(value, 2) : std::string("undefined");
  };
  const auto brief = three_digits_or_undefined;
  const HardSphereExpectation& x = hs.measured_theory;
  const P1Figures s = p1_figures(result, judged_ratio(hs));
  const double ideal_wall = ideal_ratio * result.run.gas_law;
  const std::string packing = "packing fraction " + brief(x.packing);
  std::string text;
  text += "summary over " + std::to_string(s.blocks) + (s.blocks == 1 ? " block" : " blocks") +
          " (standard errors of the block means): hard spheres of diameter " + g(diameter) + ", " +
          packing + "\n";
  text += "  P1 (experiment)     " + g(s.wall) + " +- " + brief(s.wall_error) + " (block means)\n";
  text += "  expected P1, ideal  " + g(ideal_wall) +
          "  (ideal gas, N / V_free on each wall's free area): P1 is " +
          percent(s.wall / ideal_wall - 1) + " off\n";
  text += "  expected P1, hard   " + g(s.expected_wall) +
          "  (Carnahan-Starling at the bulk density" +
          (hs.has_inner_region ? " measured in the middle" : " of the first-order wall excess") +
          ", walls' edges to first order): P1 is " + percent(s.relative_difference) + " off\n";
  if (hs.has_inner_region) {
    text += "  bulk density        " + g(hs.inner_density.mean) + " +- " +
            brief(hs.inner_density.error) + " in the middle (" + g(inner_margin_diameters) +
            " diameters inside the walls); first-order wall excess " + g(hs.theory.bulk_density) +
            "; N/V_free " + g(x.mean_density) + "\n";
    text += "  Z = P/(n k T)       " + g(hs.central_z.mean) + " +- " + brief(hs.central_z.error) +
            " on the walls' central patches; Carnahan-Starling " + g(x.z) + "; ideal gas 1\n";
    text += "  collision rate      " + g(hs.inner_rate.mean) + " +- " + brief(hs.inner_rate.error) +
            " per particle per unit time in the middle; Enskog " + g(hs.enskog_rate) + " (" +
            percent(hs.inner_rate.mean / hs.enskog_rate - 1) + "); " + g(hs.collision_rate) +
            " over the whole box, walls included\n";
  } else {
    text += "  bulk density        " + g(hs.theory.bulk_density) +
            " (first-order wall excess: the box has no middle " + g(inner_margin_diameters) +
            " diameters from every wall); N/V_free " + g(x.mean_density) + "\n";
    text += "  collision rate      " + g(hs.collision_rate) +
            " per particle per unit time over the whole box, walls included; Enskog " +
            g(hs.enskog_rate) + " in the bulk\n";
  }
  text += "  speeds              KS distance to Maxwell-Boltzmann " + brief(hs.ks_start) +
          " at the start (kept for ever without collisions), " + brief(hs.ks_end) +
          " over the last block\n";
  if (!x.applicable)
    return text + "  Not applicable: at " + packing + " (beyond " + g(hard_sphere_packing_limit) +
           ") the wall corrections the comparison rests on no longer hold.\n";
  if (!(hs.collisions_per_particle >= min_collisions_per_particle))
    return text + "  Not applicable: the spheres collided " + brief(hs.collisions_per_particle) +
           " times each in the run, fewer than " + g(min_collisions_per_particle) +
           ": the gas has not reached the equilibrium the theory describes.\n";
  const MeanAndError judged =
      hs.has_inner_region ? hs.central_z : MeanAndError{s.wall, s.wall_error};
  const double expected = hs.has_inner_region ? x.z : s.expected_wall;
  const double apart = (judged.mean - expected) / judged.error;
  if (!std::isfinite(apart))
    return text + "  With a single block there is no standard error to judge by.\n";
  const bool agrees = std::abs(apart) <= agreement_sigmas;
  const std::string what = hs.has_inner_region ? "Z" : "P1";
  std::string verdict = "  The run " + std::string(agrees ? "agrees" : "does not agree") +
                        " with the hard-sphere equation of state (Carnahan-Starling, " + packing +
                        "): " + what + " is " + brief(std::abs(apart)) + " standard errors from it";
  if (hs.has_inner_region)
    verdict +=
        ", and " + brief(std::abs(judged.mean - 1) / judged.error) + " from the ideal gas's Z = 1";
  return text + verdict + ".\n";
}

}  // namespace idealgas
