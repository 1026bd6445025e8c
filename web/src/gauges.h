// A pressure gauge per wall: the mean pressure on each wall after the gas has
// relaxed, with a standard error from the means of blocks long enough to be
// independent, beside what theory says the wall bears.
#pragma once

#include <array>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/physics.h"

namespace idealgas::web {

// How long a gauge waits for the gas to relax, and how long its blocks are,
// in steps. Both are multiples of the renewal time tau: the time a particle at
// the thermal speed v = sqrt(k T / m) takes between two hits on a heat-bath
// wall, 2 W / v across the baths' free length W (under gravity no more than
// the floor's bounce, 2 v / g). Each bath hit draws a particle's velocity
// afresh, so the gas forgets its start after some tau, and blocks of many tau
// are independent.
// The blocks split the steps left after the relaxation into the command
// line's physics_batches, but none is shorter than block_renewals tau.
struct GaugeTimes {
  long relaxation;
  long block;
};
inline constexpr double relaxation_renewals = 20, block_renewals = 20;
GaugeTimes gauge_times(const GasParameters& setup, const IdealGaz& gas, double kT, long steps_left);

// Between a hot and a cold wall facing each other (the other walls
// specular, no field, no collisions) each particle's transits are a renewal
// process whose cycle has a second moment diverging logarithmically (slow
// emissions take long), so block means understate the hot and the cold
// wall's error: theirs is the renewal theory's (core/heat_bath.h), over the
// `duration` read. NaN for every other wall and setup.
double renewal_error(const GasParameters& setup, const IdealGaz& gas, int w, double duration);

// What theory says each wall bears (NaN where it says nothing): without a
// field, a gas in a steady state whose every component has the mean
// m v^2 = k T_e presses on wall w with N k T_e / (A_w W_w), W_w the free
// length across it. Under gravity with baths all at one k T the gas is
// barometric, n(z) ~ exp(-z / H), H = k T / (m g): the floor bears
// N m g / (A (1 - exp(-W / H))) and the ceiling that times exp(-W / H).
std::array<double, wall_count> gauge_theory(const GasParameters& setup, const IdealGaz& gas,
                                            double kT_e);

// The walls' area and the free length across them (centres keep R off).
double wall_area(const IdealGaz& gas, int w);
double free_length(const IdealGaz& gas, int w);

// A mean over whole blocks and its standard error, sd / sqrt(blocks) of the
// block means (NaN below two blocks).
struct GaugeReading {
  double mean = 0, error = 0;
  int blocks = 0;
};

// The impulse each wall took, summed over blocks of `block` steps from step
// `from` on, fed the ledger's settled impulses after every step.
class WallGauges {
 public:
  WallGauges() = default;
  WallGauges(long from, GaugeTimes times, const std::array<double, wall_count>& impulse_now,
             long step_now);

  void observe(long step, const std::array<double, wall_count>& impulse);

  long reads_from() const { return from_; }
  long block() const { return block_; }
  int blocks() const { return static_cast<int>(blocks_.size()); }
  // Wall w's pressure over the completed blocks, impulse / (A steps).
  GaugeReading pressure(int w, double area) const;
  // Wall a's less wall b's, over the same blocks.
  GaugeReading difference(int a, int b, double area) const;

 private:
  template <class Of>
  GaugeReading over_blocks(Of of) const;

  long from_ = -1, block_ = 1;
  std::array<double, wall_count> block_start_{};
  bool started_ = false;
  std::vector<std::array<double, wall_count>> blocks_;
};

}  // namespace idealgas::web
