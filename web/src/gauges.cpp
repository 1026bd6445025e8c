/*
 * Turns the impulses that walls take from the gas into pressures with error bars, and computes the
 * theoretical values to set beside them. gauge_times first fixes the wait and the block length
 * from the slowest particles. WallGauges then takes the running impulse totals step by step,
 * storing one difference per completed block, and its readings average those differences. Walls
 * come in pairs per axis, so w / 2 is the axis throughout.
 */
#include "gauges.h"

#include <algorithm>
#include <cmath>

#include "core/heat_bath.h"
#include "core/physics_theory.h"

namespace idealgas::web {

// Wall 4 has axis 2, so its area is xmax * ymax: the full faces, without taking R off.
double wall_area(const IdealGaz& gas, int w) {
  const double extent[3] = {gas.xmax, gas.ymax, gas.zmax};
  const int axis = w / 2;
  return extent[(axis + 1) % 3] * extent[(axis + 2) % 3];
}

double free_length(const IdealGaz& gas, int w) {
  const double extent[3] = {gas.xmax, gas.ymax, gas.zmax};
  return extent[w / 2] - 2 * gas.R;
}

GaugeTimes gauge_times(const GasParameters& setup, const IdealGaz& gas, double kT,
                       long steps_left) {
  const auto wall_kT = wall_temperatures(setup);
  // The slowest kind sets the pace.
  const double mass = std::max(
      gas.mass,
      gas.masses.empty() ? gas.mass : *std::max_element(gas.masses.begin(), gas.masses.end()));
  const double v = std::sqrt(kT / mass);
  double crossing = 0;
  for (int w = 0; w < wall_count; ++w)
    if (wall_kT[w] > 0) crossing = std::max(crossing, free_length(gas, w));
  if (crossing == 0)
    crossing = std::max({free_length(gas, 0), free_length(gas, 2), free_length(gas, 4)});
  // With a crossing of 10 and v = 0.5, tau is 40 steps and the relaxation 20 * 40 = 800.
  double tau = 2 * crossing / v;
  if (setup.gravity > 0) tau = std::min(tau, 2 * v / setup.gravity);
  // At kT = 0 the division by v gives no usable time; one step is the floor.
  if (!std::isfinite(tau) || tau < 1) tau = 1;
  const auto steps = [&](double renewals) { return std::max(1L, std::lround(renewals * tau)); };
  const long relaxation = steps(relaxation_renewals);
  // If fewer steps are left than the relaxation takes, the quotient is not positive and the
  // minimum block length wins.
  return {relaxation, std::max(steps(block_renewals), (steps_left - relaxation) / physics_batches)};
}

double renewal_error(const GasParameters& setup, const IdealGaz& gas, int w, double duration) {
  if (setup.collisions || setup.gravity > 0 || !(duration > 0)) return NAN;
  const auto kT = wall_temperatures(setup);
  const int axis = w / 2;
  for (int other = 0; other < wall_count; ++other)
    if (other / 2 != axis && kT[other] != 0) return NAN;
  const double low = kT[wall_of(axis, 0)], high = kT[wall_of(axis, 1)];
  // Written as a negation so that a NaN temperature is turned away too.
  if (!(low > 0 && high > 0)) return NAN;
  return free_molecular_errors(gas.particle_count(), wall_area(gas, w), free_length(gas, w),
                               std::max(low, high), std::min(low, high), gas.mass, duration)
      .pressure;
}

std::array<double, wall_count> gauge_theory(const GasParameters& setup, const IdealGaz& gas,
                                            double kT_e) {
  std::array<double, wall_count> p;
  p.fill(NAN);
  if (setup.collisions || !(kT_e > 0)) return p;
  const double n = gas.particle_count();
  for (int w = 0; w < wall_count; ++w) p[w] = n * kT_e / (wall_area(gas, w) * free_length(gas, w));
  if (setup.gravity > 0) {
    const double H = kT_e / (gas.mass * setup.gravity), W = free_length(gas, wall_of(2, 0));
    // expm1 keeps the digits of 1 - exp(-W / H) when W is much smaller than H, where plain
    // subtraction would cancel them.
    const double floor = n * gas.mass * setup.gravity / (wall_area(gas, 4) * -std::expm1(-W / H));
    p[wall_of(2, 0)] = floor;
    p[wall_of(2, 1)] = floor * std::exp(-W / H);
  }
  return p;
}

WallGauges::WallGauges(long from, GaugeTimes times,
                       const std::array<double, wall_count>& impulse_now, long step_now)
    : from_(from + times.relaxation), block_(times.block) {
  observe(step_now, impulse_now);
}

void WallGauges::observe(long step, const std::array<double, wall_count>& impulse) {
  if (step < from_) return;
  if (!started_) {
    // The first step seen at or after the relaxation opens the first block.
    from_ = step;
    block_start_ = impulse;
    started_ = true;
    return;
  }
  // Needs a call on every step: after a start at 100 with blocks of 50, only steps 150, 200 and so
  // on close a block, and a skipped one would merge two blocks while the divisor stays block_.
  if ((step - from_) % block_ != 0) return;
  std::array<double, wall_count> taken;
  for (int w = 0; w < wall_count; ++w) taken[w] = impulse[w] - block_start_[w];
  blocks_.push_back(taken);
  block_start_ = impulse;
}

template <class Of>
GaugeReading WallGauges::over_blocks(Of of) const {
  GaugeReading r;
  r.blocks = blocks();
  if (r.blocks == 0) return {NAN, NAN, 0};
  double sum = 0;
  for (const auto& b : blocks_) sum += of(b);
  r.mean = sum / r.blocks;
  if (r.blocks < 2) {
    r.error = NAN;
    return r;
  }
  double squares = 0;
  for (const auto& b : blocks_) squares += (of(b) - r.mean) * (of(b) - r.mean);
  // Block means 1 and 3 give squares = 2 and an error of sqrt(2 / 1 / 2) = 1.
  r.error = std::sqrt(squares / (r.blocks - 1) / r.blocks);
  return r;
}

GaugeReading WallGauges::pressure(int w, double area) const {
  const double per = 1 / (area * static_cast<double>(block_));
  return over_blocks([&](const std::array<double, wall_count>& b) { return b[w] * per; });
}

GaugeReading WallGauges::difference(int a, int b, double area) const {
  const double per = 1 / (area * static_cast<double>(block_));
  // Subtracting within each block lets the error reflect how the two walls vary together.
  return over_blocks([&](const std::array<double, wall_count>& s) { return (s[a] - s[b]) * per; });
}

}  // namespace idealgas::web
