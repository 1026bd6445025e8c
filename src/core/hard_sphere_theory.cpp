/*
 * Turns a particle count, a box, a radius and kT/m into the pressure, density and collision rate
 * expected of hard spheres, and compares sampled speeds with Maxwell-Boltzmann. The box is shrunk
 * to the region the centres reach, a bulk density is solved from it or handed in, and packing, Z,
 * collision rate and wall tension follow from that density. The pressure ratio sums wall terms
 * over the three axes; z_from_pressure_ratio undoes that sum with the same edge terms, so the two
 * have to change together. Nothing is kept between calls.
 */
#include "core/hard_sphere_theory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

namespace idealgas {

using std::numbers::pi;

double packing_fraction(double density, double diameter) {
  return density * pi * diameter * diameter * diameter / 6;
}

double density_at_packing(double packing, double diameter) {
  return packing * 6 / (pi * diameter * diameter * diameter);
}

double carnahan_starling(double e) {
  const double gap = 1 - e;
  return (1 + e + e * e - e * e * e) / (gap * gap * gap);
}

double kolafa_labik_malijevsky(double e) {
  const double gap = 1 - e;
  return (1 + e + e * e - 2.0 / 3.0 * e * e * e * (1 + e)) / (gap * gap * gap);
}

// At small e, Z is about 1 + 4e, so b is 4e^2, its curvature 8 and the stiffness 1: the shift is
// 4e / N, which turns 4e into 4e (N - 1) / N.
double hard_sphere_z_closed(double e, double particles) {
  const double z = hard_sphere_z(e);
  if (!(particles > 0)) return z;
  // Central differences: their error, h^2 times the fourth derivative, is
  // below 1e-9 of the shift here.
  const double h = 1e-3;
  // At packings below h, e - h is negative; the formula is smooth through zero, so the differences
  // still hold there.
  const auto b = [](double x) { return x * (hard_sphere_z(x) - 1); };
  const double curvature = (b(e + h) - 2 * b(e) + b(e - h)) / (h * h);
  const double stiffness =
      ((e + h) * hard_sphere_z(e + h) - (e - h) * hard_sphere_z(e - h)) / (2 * h);
  return z - e * curvature / stiffness / (2 * particles);
}

double second_virial(double s) { return 2 * pi * s * s * s / 3; }

double third_virial(double s) { return 5 * pi * pi * std::pow(s, 6) / 18; }

double virial_z(double n, double s, int terms) {
  const double z = 1 + second_virial(s) * n;
  return terms >= 3 ? z + third_virial(s) * n * n : z;
}

// 1 + 4 e times this value is exactly carnahan_starling(e), so the collision rate follows that
// equation and not the one behind hard_sphere_z.
double contact_value(double e) {
  const double gap = 1 - e;
  return (1 - e / 2) / (gap * gap * gap);
}

double enskog_collision_rate(double n, double s, double kT_over_m) {
  return 4 * n * s * s * contact_value(packing_fraction(n, s)) * std::sqrt(pi * kT_over_m);
}

double wall_tension_over_kT(double e, double s) {
  const double gap = 1 - e;
  return -9 / (2 * pi) * e * e * (1 + e) / (gap * gap * gap) / (s * s);
}

double FreeBox::area() const {
  return 2 * (width[0] * width[1] + width[1] * width[2] + width[2] * width[0]);
}

double FreeBox::edge_length() const { return 4 * (width[0] + width[1] + width[2]); }

// Each extent has to exceed 2 * radius: a zero or negative width would spoil the divisions by
// volume and width that follow.
FreeBox free_box(std::array<double, 3> extent, double radius) {
  return {{extent[0] - 2 * radius, extent[1] - 2 * radius, extent[2] - 2 * radius}};
}

// The positive root of q n^2 + V n - N = 0, in the form without cancellation.
double bulk_density(double particles, const FreeBox& box, double s) {
  const double V = box.volume();
  const double q =
      pi * std::pow(s, 4) / 4 * box.area() - 2 * std::pow(s, 5) / 15 * box.edge_length();
  // The usual root, (sqrt(V^2 + 4 q N) - V) / (2 q), subtracts nearly equal numbers and is 0 / 0
  // at q = 0; this form gives N / V there. With N = 100, V = 1000 and q = 100 it gives 0.0990
  // rather than 0.1.
  return 2 * particles / (V + std::sqrt(V * V + 4 * q * particles));
}

HardSphereExpectation hard_sphere_expectation(double particles, std::array<double, 3> extent,
                                              double radius, double kT_over_m) {
  const double n = bulk_density(particles, free_box(extent, radius), 2 * radius);
  return hard_sphere_expectation_at(n, particles, extent, radius, kT_over_m);
}

HardSphereExpectation hard_sphere_expectation_at(double n, double particles,
                                                 std::array<double, 3> extent, double radius,
                                                 double kT_over_m) {
  const double s = 2 * radius;
  const FreeBox box = free_box(extent, radius);
  HardSphereExpectation x;
  x.mean_density = particles / box.volume();
  x.bulk_density = n;
  x.packing = packing_fraction(n, s);
  x.z = hard_sphere_z(x.packing);
  x.carnahan_starling_z = carnahan_starling(x.packing);
  x.collision_rate = enskog_collision_rate(n, s, kT_over_m);
  // Extra contacts near one wall's four edges: -gamma per unit length, over
  // a length 2 (W_b + W_c).
  const double edge = -2 * wall_tension_over_kT(x.packing, s);
  // Only the pressure uses the fixed-number Z; the z field keeps the open system's value.
  const double closed_z = hard_sphere_z_closed(x.packing, particles);
  double sum = 0;
  for (int a = 0; a < 3; ++a) {
    // b and c are the axes spanning the wall normal to a: for a = 2 they are 0 and 1.
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    const double free_part = n * closed_z * box.width[b] * box.width[c];
    sum += (free_part + edge * (box.width[b] + box.width[c])) / (extent[b] * extent[c]);
  }
  const double volume = extent[0] * extent[1] * extent[2];
  // sum / 3 is the mean wall pressure over kT; dividing by N / V gives the ratio, so particles
  // must be above zero.
  x.pressure_ratio = volume / (3 * particles) * sum;
  // Past the limit only this flag changes; the other fields are still filled in.
  x.applicable = x.packing <= hard_sphere_packing_limit;
  return x;
}

// pressure_ratio = V / (3 N) sum_a (n Z A_a + edge_a) / (L_b L_c), solved for Z.
double z_from_pressure_ratio(double pressure_ratio, double particles, std::array<double, 3> extent,
                             double radius) {
  const double s = 2 * radius;
  const FreeBox box = free_box(extent, radius);
  const double n = bulk_density(particles, box, s);
  const double edge = -2 * wall_tension_over_kT(packing_fraction(n, s), s);
  // Kept apart because Z multiplies only the face terms. Fed hard_sphere_expectation's own ratio,
  // the edge terms cancel and hard_sphere_z_closed comes back.
  double faces = 0, edges = 0;
  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    faces += n * box.width[b] * box.width[c] / (extent[b] * extent[c]);
    edges += edge * (box.width[b] + box.width[c]) / (extent[b] * extent[c]);
  }
  const double volume = extent[0] * extent[1] * extent[2];
  return (3 * particles * pressure_ratio / volume - edges) / faces;
}

// A cube of side 10 with radius 1 gives 10 / 8 = 1.25 on each axis, hence 1.25.
double ideal_pressure_ratio(std::array<double, 3> extent, double radius) {
  double sum = 0;
  for (int a = 0; a < 3; ++a) sum += extent[a] / (extent[a] - 2 * radius);
  return sum / 3;
}

double maxwell_boltzmann_cdf(double v, double kT_over_m) {
  // Written as a negation so that NaN also returns 0, as zero and negative speeds do.
  if (!(v > 0)) return 0;
  // x is the speed in units of the most probable one; at x = 1 the result is 0.8427 - 0.4151 =
  // 0.428.
  const double x = v / std::sqrt(2 * kT_over_m);
  return std::erf(x) - 2 / std::sqrt(pi) * x * std::exp(-x * x);
}

double maxwell_boltzmann_pdf(double v, double kT_over_m) {
  if (!(v > 0)) return 0;
  const double norm = std::pow(2 * pi * kT_over_m, -1.5);
  return 4 * pi * v * v * norm * std::exp(-v * v / (2 * kT_over_m));
}

namespace {

// Sorts samples none of which carries a sign bit (speeds: a square root is +0
// or more): read as unsigned integers their bits order as the numbers do, so a
// radix sort on the bits, digit by digit from the lowest, leaves them exactly
// as std::sort would, in linear time. A last block's 100,000 speeds sort
// several times faster so; short samples, or any with a sign bit, go to std::sort.
void sort_samples(std::vector<double>& samples) {
  constexpr std::size_t radix_from = 4096;
  const auto signed_sample = [](double x) { return std::signbit(x); };
  if (samples.size() < radix_from || std::any_of(samples.begin(), samples.end(), signed_sample)) {
    std::sort(samples.begin(), samples.end());
    return;
  }
  // Rounds up to 74 / 11 = 6 digits; the sixth holds the remaining 9 bits.
  constexpr int digit_bits = 11, digits = (64 + digit_bits - 1) / digit_bits;
  constexpr std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
  const std::size_t n = samples.size();
  std::vector<std::uint64_t> keys(n), sorted(n);
  std::vector<std::array<std::size_t, digit_mask + 1>> counts(digits);
  std::memcpy(keys.data(), samples.data(), n * sizeof(double));
  // One pass counts all six digits: the later passes only reorder the keys, so the counts stay
  // valid.
  for (std::uint64_t key : keys)
    for (int d = 0; d < digits; ++d) ++counts[d][(key >> (d * digit_bits)) & digit_mask];
  for (int d = 0; d < digits; ++d) {
    std::array<std::size_t, digit_mask + 1>& place = counts[d];
    const std::uint64_t first_digit = (keys[0] >> (d * digit_bits)) & digit_mask;
    if (place[first_digit] == n) continue;  // every key has this digit: the order stands
    std::size_t start = 0;
    // Turns counts into starting positions: 3, 0, 2 become 0, 3, 3.
    for (std::size_t& count : place) start += std::exchange(count, start);
    // Keys with equal digits keep their order, which preserves the work of the lower digits;
    // walking the keys backwards here would break the sort.
    for (std::uint64_t key : keys) sorted[place[(key >> (d * digit_bits)) & digit_mask]++] = key;
    keys.swap(sorted);
  }
  std::memcpy(samples.data(), keys.data(), n * sizeof(double));
}

}  // namespace

// Takes the speeds by value because it sorts them. An empty sample gives 0.
double ks_distance(std::vector<double> speeds, double kT_over_m) {
  sort_samples(speeds);
  const double count = static_cast<double>(speeds.size());
  double distance = 0;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    const double F = maxwell_boltzmann_cdf(speeds[i], kT_over_m);
    // The sample's distribution jumps at each speed, so both the level before and the one after
    // are compared: a single speed with F = 0.3 gives max(0.3, 0.7) = 0.7.
    distance = std::max({distance, F - i / count, (i + 1) / count - F});
  }
  return distance;
}

SpeedHistogram speed_histogram(std::span<const double> speeds, double kT_over_m, int bins,
                               double bin_width) {
  SpeedHistogram h{bin_width, std::vector<double>(bins, 0.0), std::vector<double>(bins, 0.0)};
  for (double v : speeds) {
    const double place = std::floor(v / bin_width);
    // The range is tested while place is still a double, so huge, negative or NaN values are
    // dropped before the cast to an index.
    if (place >= 0 && place < bins) h.counts[static_cast<std::size_t>(place)] += 1;
  }
  // Counts every sample, including those outside the bins, so expected sums to total times the
  // distribution at bins * bin_width.
  const double total = static_cast<double>(speeds.size());
  for (int b = 0; b < bins; ++b)
    h.expected[b] = total * (maxwell_boltzmann_cdf((b + 1) * bin_width, kT_over_m) -
                             maxwell_boltzmann_cdf(b * bin_width, kT_over_m));
  return h;
}

}  // namespace idealgas
