/*
 * Turns the watches of the piston, the two kinds and the hole into JSON objects, a CSV table and
 * pictures. The plot functions write the watched path into a gnuplot script as a data block, add
 * the theory curves and pass the script to draw_png. The species picture and the CSV both take
 * their bins from kind_histograms, so they show the same numbers. The functions only read the gas
 * and the watches, and expect them as they stand after the run.
 */
#include "app/piston_outputs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "app/plot.h"
#include "core/format_g.h"
#include "core/hard_sphere_theory.h"
#include "core/hard_sphere_watch.h"
#include "core/output_helpers.h"
#include "core/parameters.h"

namespace idealgas {

// Needs a gas with physics and a piston, as both are dereferenced untested. The expected energies
// are computed from the gas by piston_expectation, while the path and the final kinetic_z come
// from the watch.
nlohmann::ordered_json piston_json(const IdealGaz& gas, const PistonWatch& watch) {
  const PistonProtocol& piston = *gas.physics->piston;
  const AdiabatExpectation e = piston_expectation(gas);
  nlohmann::ordered_json path = nlohmann::ordered_json::array();
  for (const PistonFrame& f : watch.path())
    path.push_back({{"time", f.time},
                    {"extent", f.extent},
                    {"volume", f.volume},
                    {"pressure", f.pressure},
                    {"kinetic_z", f.kinetic_z},
                    {"kinetic_xy", f.kinetic_xy}});
  // The piston is the upper z wall, so its work is read from that wall's entry in the ledger.
  return {{"speed", piston.actual_speed()},
          {"end", piston.end},
          {"stroke", piston_strokes[piston.returns ? 1 : 0].name},
          {"stroke_steps", piston.stroke_steps()},
          {"work", gas.physics->ledger.heat[wall_of(2, 1)]},
          {"kinetic_z_start", e.kinetic_z_start},
          {"kinetic_z_end", watch.kinetic_z_end()},
          {"kinetic_z_expected", e.kinetic_z_expected},
          {"kinetic_z_naive", e.kinetic_z_naive},
          {"relative_error", e.relative_error},
          {"path", path}};
}

namespace {

// Tics for a log axis over [lo, hi] at the round values 1, 1.5, 2, 3, 4, 5,
// 6, 8 times a power of ten: a range of less than a decade still has several.
std::string log_tics(double lo, double hi) {
  std::string tics;
  // Starts at the power of ten at or below lo. For 2.5 to 12 that is 1, which gives 3, 4, 5, 6 and
  // 8, and the next decade adds 10. lo must be positive: from 0 the decade would stay 0 and the
  // loop would not end.
  for (double decade = std::pow(10, std::floor(std::log10(lo))); decade <= hi; decade *= 10)
    for (double mantissa : {1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0}) {
      const double value = mantissa * decade;
      if (value >= lo && value <= hi) tics += (tics.empty() ? "" : ", ") + round_trip(value);
    }
  return "(" + tics + ")";
}

}  // namespace

// Draws the measured pressure against the volume on log axes, with three adiabats to compare. The
// curves are defined in the script as functions of the box volume, so gnuplot evaluates them over
// the whole x range.
void plot_piston(const IdealGaz& gas, const PistonWatch& watch, const std::string& png_path,
                 ScratchDirectory& scratch) {
  const PistonProtocol& piston = *gas.physics->piston;
  const AdiabatExpectation e = piston_expectation(gas);
  const double area = gas.xmax * gas.ymax;
  const double w0 = e.free_length_start, w_end = e.free_length_end;
  // P on the piston is 2 K_z / (A W): each adiabat's K_z at W, over A W.
  const double invariant_p = 2 * e.kinetic_z_expected * w_end * w_end / area;  // P W^3
  // A free particle keeps v_z W, so K_z goes as 1 / W^2 and P as 1 / W^3: half the length gives 8
  // times the pressure. Both free curves have this slope and differ only in the energy they start
  // from, here the whole K_z of the start.
  const double naive_p = 2 * e.kinetic_z_start * w0 * w0 / area;
  const double p0 = 2 * e.kinetic_z_start / (area * w0);
  // The cross-section open to the centres. Times W it is the free volume, which the colliding
  // gas's 5/3 law needs.
  const double xy_free = (gas.xmax - 2 * gas.R) * (gas.ymax - 2 * gas.R);
  // The piston may end above or below its start, so the smaller and larger extents are picked
  // before the 3 percent margins are added.
  const double x_lo = 0.97 * area * std::min(piston.start, piston.end);
  const double x_hi = 1.03 * area * std::max(piston.start, piston.end);
  // Frames without pressure are left out of the range, as a log axis has no place for zero.
  double p_lo = HUGE_VAL, p_hi = 0;
  for (const PistonFrame& f : watch.path())
    if (f.pressure > 0) p_lo = std::min(p_lo, f.pressure), p_hi = std::max(p_hi, f.pressure);
  // With no positive pressure in the path p_lo would still be infinite, so the range falls back on
  // the pressure expected at the start.
  if (!(p_hi > 0)) p_lo = p0, p_hi = 2 * p0;
  const double y_lo = 0.7 * std::min(p_lo, p0), y_hi = 2.2 * p_hi;  // room for the key
  std::ostringstream script;
  script << "$path << EOD\n";
  // The third column, the time, colours the points, so the way in and the way back can be told
  // apart on the same volumes.
  for (const PistonFrame& f : watch.path())
    script << round_trip(f.volume) << ' ' << round_trip(f.pressure) << ' ' << round_trip(f.time)
           << '\n';
  // The x axis is the box volume, so W(v) first recovers the free length: V = 1000 with A = 100
  // and R = 0.5 gives 10 - 1 = 9. The exponent is written 5.0/3 because gnuplot divides integers
  // as integers, and 5/3 would be 1.
  script << "EOD\n"
         << "A = " << round_trip(area) << "\nR = " << round_trip(gas.R) << "\n"
         << "W(v) = v / A - 2 * R\n"
         << "free(v) = " << round_trip(invariant_p) << " / W(v)**3\n"
         << "naive(v) = " << round_trip(naive_p) << " / W(v)**3\n"
         << "iso(v) = " << round_trip(p0) << " * (" << round_trip(xy_free * w0)
         << " / (" << round_trip(xy_free) << " * W(v)))**(5.0/3)\n"
         << "set title 'The piston: pressure on it against the volume, "
         << (piston.returns ? "in and back" : "one stroke") << " at speed "
         << round_trip(piston.actual_speed()) << "'\n"
         << "set xlabel 'box volume V  (length^3)'\n"
         << "set ylabel 'pressure on the piston  (program units)'\n"
         << "set logscale xy\nset grid\nset key top right box\n"
         << "set xrange [" << round_trip(x_lo) << ":" << round_trip(x_hi) << "]\n"
         << "set xtics " << log_tics(x_lo, x_hi) << "\nset ytics " << log_tics(y_lo, y_hi) << "\n"
         << "set yrange [" << round_trip(y_lo) << ":" << round_trip(y_hi) << "]\n"
         << "set cbrange [0:" << round_trip(static_cast<double>(watch.steps())) << "]\n"
         << "set cblabel 'step'\nset palette defined (0 '#1f77b4', 1 '#ff7f0e')\n"
         << "plot $path using 1:2:3 with linespoints pt 7 ps 0.8 lc palette title 'measured "
            "(frames of steps)', \\\n"
         << "  free(x) lw 2 lc rgb '#d62728' title 'free adiabat P W^3 (each particle''s v_z W)', "
            "\\\n"
         << "  naive(x) lw 1 dt 2 lc rgb '#d62728' title 'free adiabat from the start''s T_z', \\\n"
         << "  iso(x) lw 2 dt 3 lc rgb '#2ca02c' title 'with collisions: P V_{free}^{5/3}'\n";
  draw_png(script.str(), png_path, scratch, "1000,700");
}

namespace {

// Each kind's speed histogram: its own bins, to 5 of its thermal speeds, the
// fractions of its judged speeds (the end's where none were judged) and of its
// start's in each, and Maxwell-Boltzmann's probability of each bin.
struct KindHistogram {
  // Speed covered by one bin. It differs between the kinds, so fractions must be divided by it
  // before the two are compared.
  double width;
  std::vector<double> fraction, start_fraction, maxwell_boltzmann;
};

// Pools the judged snapshots of each kind and bins them, the start's speeds and the theory over
// the same bins. The order of the result is the order of the kinds, first then second.
std::array<KindHistogram, 2> kind_histograms(const IdealGaz& gas, const SpeciesWatch& watch) {
  const MaxwellianReference reference = maxwellian_reference(gas, watch);
  const std::vector<double>& instants = watch.snapshot_kT();
  double kT = reference.bath_kT;
  // Without a bath the reference k T is the mean over the judged instants, summed as shares: 1.0
  // and 1.2 add 0.5 and 0.6 to give 1.1. With no instants the sum starts from the gas's present k
  // T instead and the loop adds nothing.
  if (!(kT > 0)) {
    kT = instants.empty() ? mixture_kT(gas) : 0;
    for (double instant : instants) kT += instant / static_cast<double>(instants.size());
  }
  const std::array<std::vector<double>, 2> at_end = speeds_by_kind(gas);
  std::array<KindHistogram, 2> histograms;
  for (std::size_t kind = 0; kind < 2; ++kind) {
    std::vector<double> speeds;
    for (const std::vector<double>& instant : watch.speed_snapshots()[kind])
      speeds.insert(speeds.end(), instant.begin(), instant.end());
    // A run too short to have judged snapshots still gets a histogram, from the speeds the gas has
    // now.
    if (speeds.empty()) speeds = at_end[kind];
    const std::vector<double>& start = watch.start_speeds()[kind];
    // The kinds are stored one after the other, so particle 0 has the first kind's mass and the
    // last particle the second's.
    const double kT_over_m = kT / gas.mass_of(kind == 0 ? 0 : gas.particle_count() - 1);
    KindHistogram& h = histograms[kind];
    // The bins scale with the kind's thermal speed: at the same k T a kind of 4 times the mass
    // gets bins half as wide, and both curves fill their range alike.
    h.width = speed_range_in_thermal_speeds * std::sqrt(kT_over_m) / speed_bins;
    const SpeedHistogram judged = speed_histogram(speeds, kT_over_m, speed_bins, h.width);
    const SpeedHistogram started = speed_histogram(start, kT_over_m, speed_bins, h.width);
    // An empty sample gives shares of 0 rather than a division by zero, which would put NaN into
    // the plot and the CSV.
    const auto share = [](double count, std::size_t samples) {
      return samples > 0 ? count / static_cast<double>(samples) : 0.0;
    };
    // One index serves both histograms, which relies on their being made with the same number of
    // bins. The expected counts are divided by the judged sample's size, like the measured ones.
    for (std::size_t b = 0; b < judged.counts.size(); ++b) {
      h.fraction.push_back(share(judged.counts[b], speeds.size()));
      h.start_fraction.push_back(share(started.counts[b], start.size()));
      h.maxwell_boltzmann.push_back(share(judged.expected[b], speeds.size()));
    }
  }
  return histograms;
}

}  // namespace

// Draws the kinds' mean energies over the run on the left and their speed distributions on the
// right, as one multiplot whose two plot commands share the script's settings.
void plot_species(const IdealGaz& gas, const SpeciesWatch& watch, const std::string& png_path,
                  ScratchDirectory& scratch) {
  const int n = gas.particle_count(), n2 = n - gas.second_kind_from;
  std::ostringstream script;
  script << "$path << EOD\n";
  // The fourth column weights the kinds by their numbers: 300 particles at 1.0 and 100 at 2.0 give
  // 500 / 400 = 1.25, not 1.5.
  for (const SpeciesWatch::Frame& f : watch.path())
    script << round_trip(f.time) << ' ' << round_trip(f.energy[0]) << ' '
           << round_trip(f.energy[1]) << ' '
           << round_trip((f.energy[0] * (n - n2) + f.energy[1] * n2) / n) << '\n';
  script << "EOD\n"
         << "set title 'Two kinds: mean kinetic energy per particle, " << n - n2 << " of mass "
         << round_trip(gas.mass_of(0)) << " and " << n2 << " of mass "
         << round_trip(gas.mass_of(n - 1))
         << (gas.has_collisions() ? ", colliding" : ", passing through one another") << "'\n"
         << "set xlabel 'step  (time units)'\n"
         << "set ylabel 'kinetic energy per particle  (energy units)'\n"
         << "set grid\nset key top right box opaque\nset logscale x\n"
         << "set offsets 0, 0, graph 0.25, graph 0.05\n"
         << "set multiplot layout 1,2\n"
         << "plot $path using 1:2 with lines lw 2 lc rgb '#1f77b4' title 'first kind', \\\n"
         << "  $path using 1:3 with lines lw 2 lc rgb '#ff7f0e' title 'second kind', \\\n"
         << "  $path using 1:4 with lines lw 1 dt 2 lc rgb '#444444' title 'the whole gas (3/2 k T)'\n";
  // Each kind's speeds against its own Maxwell-Boltzmann, as densities per
  // unit speed, in the kinds' colours.
  const std::array<KindHistogram, 2> histograms = kind_histograms(gas, watch);
  // The block names $speeds0 and $speeds1 are built from the index and must match those in the
  // plot command below.
  for (std::size_t kind = 0; kind < 2; ++kind) {
    const KindHistogram& h = histograms[kind];
    script << "$speeds" << kind << " << EOD\n";
    // Points sit at the bins' middles. Dividing by the width turns fractions into densities, so
    // kinds with different bins can share one axis: 0.1 in a bin of 0.2 is drawn at 0.5.
    for (std::size_t b = 0; b < h.fraction.size(); ++b)
      script << round_trip((static_cast<double>(b) + 0.5) * h.width) << ' '
             << round_trip(h.fraction[b] / h.width) << ' '
             << round_trip(h.maxwell_boltzmann[b] / h.width) << '\n';
    script << "EOD\n";
  }
  // Follows the fallback in kind_histograms: without snapshots the speeds shown are the end's, and
  // the title has to say so.
  const bool judged = !watch.speed_snapshots()[0].empty();
  // Settings outlast a plot within the multiplot, so the log axis and the offsets of the left
  // panel are undone before the right one is drawn.
  script << "unset logscale x\nset offsets 0, 0, graph 0.05, 0\n"
         << "set title 'Each kind''s speeds " << (judged ? "after the first block" : "at the end")
         << " against its Maxwell-Boltzmann'\n"
         << "set xlabel 'speed  (length / time)'\nset ylabel 'probability per unit speed'\n"
         << "plot $speeds0 using 1:2 with points pt 7 ps 0.8 lc rgb '#1f77b4' title 'first kind', "
            "\\\n"
         << "  $speeds0 using 1:3 with lines lw 2 lc rgb '#1f77b4' notitle, \\\n"
         << "  $speeds1 using 1:2 with points pt 7 ps 0.8 lc rgb '#ff7f0e' title 'second kind', "
            "\\\n"
         << "  $speeds1 using 1:3 with lines lw 2 lc rgb '#ff7f0e' title 'Maxwell-Boltzmann, "
            "each kind''s mass'\n"
         << "unset multiplot\n";
  draw_png(script.str(), png_path, scratch, "1600,650");
}

// Needs a gas with physics and a hole. The inside counts are written as a pair, first kind then
// second.
nlohmann::ordered_json effusion_json(const IdealGaz& gas, const EffusionWatch& watch) {
  const auto& hole = *gas.physics->hole;
  nlohmann::ordered_json path = nlohmann::ordered_json::array();
  for (const EffusionWatch::Frame& f : watch.path())
    path.push_back({{"time", f.time}, {"inside", {f.inside[0], f.inside[1]}}});
  // The hole is a square of side 2 half_side, so half_side 0.5 gives an area of 1.
  return {{"area", 4 * hole.half_side * hole.half_side},
          {"wall", wall_names[static_cast<std::size_t>(hole.wall)]},
          {"kT", watch.kT()},
          {"rate_per_particle", watch.rate_per_particle()},
          {"exits", watch.exits()},
          {"expected", watch.expected()},
          {"relaxation_steps", watch.relaxation_steps()},
          {"path", path}};
}

// Draws the number of particles inside on a log axis, where the expected exponential decay is a
// straight line. An empty masses list means a single kind, and the second column is then written
// but not plotted.
void plot_effusion(const IdealGaz& gas, const EffusionWatch& watch, const std::string& png_path,
                   ScratchDirectory& scratch) {
  const bool two = !gas.masses.empty();
  const auto start = watch.start_counts();
  const auto rate = watch.rate_per_particle();
  std::ostringstream script;
  script << "$path << EOD\n";
  // Holds the counts the decay curves start from. It begins with the start's counts and is
  // overwritten by each frame up to the relaxation, so with the path in time order the last such
  // frame remains.
  double at_relaxation[2] = {static_cast<double>(start[0]), static_cast<double>(start[1])};
  for (const EffusionWatch::Frame& f : watch.path()) {
    script << round_trip(f.time) << ' ' << round_trip(f.inside[0]) << ' '
           << round_trip(f.inside[1]) << '\n';
    if (f.time <= static_cast<double>(watch.relaxation_steps()))
      at_relaxation[0] = f.inside[0], at_relaxation[1] = f.inside[1];
  }
  const double t0 = static_cast<double>(watch.relaxation_steps());
  // Only positive counts set the range, since a box that has emptied cannot be shown on a log
  // axis.
  double lowest = HUGE_VAL, highest = 1;
  for (const EffusionWatch::Frame& f : watch.path())
    for (int kind = 0; kind < (two ? 2 : 1); ++kind)
      if (f.inside[kind] > 0)
        lowest = std::min(lowest, f.inside[kind]), highest = std::max(highest, f.inside[kind]);
  // If no count was positive, lowest is still infinite. Setting it to 1 gives the range 0.7 to 1.8
  // and keeps log_tics within finite bounds.
  if (!(lowest <= highest)) lowest = 1;
  script << "EOD\n"
         << "set yrange [" << round_trip(0.7 * lowest) << ":" << round_trip(1.8 * highest) << "]\n"
         << "set ytics " << log_tics(0.7 * lowest, 1.8 * highest) << "\n"
         << "set title 'Effusion: particles inside the box"
         << (watch.kT() > 0 ? ", heat-bath walls at k T " + round_trip(watch.kT())
                            : ", specular walls (not Maxwellian)")
         << "'\nset xlabel 'step  (time units)'\nset ylabel 'particles inside'\n"
         << "set logscale y\nset grid\nset key top right box opaque\n"
         << "plot $path using 1:2 with lines lw 2 lc rgb '#1f77b4' title '"
         << (two ? "first kind" : "measured") << "'";
  if (two)
    script << ", \\\n  $path using 1:3 with lines lw 2 lc rgb '#ff7f0e' title 'second kind'";
  // The rate assumes Maxwellian speeds, which bath walls keep up, so with specular walls just the
  // measured counts are drawn.
  if (watch.kT() > 0) {
    // The 1/0 is gnuplot's undefined value and hides the curve before the relaxation ends. From
    // 1000 particles at a rate of 0.01 per step, it falls to about 368 after 100 steps.
    script << ", \\\n  (x >= " << round_trip(t0) << " ? " << round_trip(at_relaxation[0])
           << " * exp(-" << round_trip(rate[0]) << " * (x - " << round_trip(t0)
           << ")) : 1/0) lw 1 dt 2 lc rgb '#1f77b4' title 'N0 exp(-t a <v> / (4 V_{free}))'";
    if (two)
      script << ", \\\n  (x >= " << round_trip(t0) << " ? " << round_trip(at_relaxation[1])
             << " * exp(-" << round_trip(rate[1]) << " * (x - " << round_trip(t0)
             << ")) : 1/0) lw 1 dt 2 lc rgb '#ff7f0e' notitle";
  }
  script << "\n";
  draw_png(script.str(), png_path, scratch, "1000,650");
}

// Writes one row per bin, the first kind's rows before the second's, with the kinds numbered from
// 1. The values are fractions per bin, not the densities of the picture: divide by speed_to -
// speed_from to get those.
std::string kinds_speeds_csv(const IdealGaz& gas, const SpeciesWatch& watch) {
  std::string csv = "kind,speed_from,speed_to,fraction,start_fraction,maxwell_boltzmann\n";
  const std::array<KindHistogram, 2> histograms = kind_histograms(gas, watch);
  for (std::size_t kind = 0; kind < 2; ++kind) {
    const KindHistogram& h = histograms[kind];
    // A bin's upper edge is computed just as the next one's lower edge, so neighbouring rows meet
    // without a gap.
    for (std::size_t b = 0; b < h.fraction.size(); ++b)
      csv += std::to_string(kind + 1) + "," + round_trip(static_cast<double>(b) * h.width) + "," +
             round_trip(static_cast<double>(b + 1) * h.width) + "," + round_trip(h.fraction[b]) +
             "," + round_trip(h.start_fraction[b]) + "," + round_trip(h.maxwell_boltzmann[b]) +
             "\n";
  }
  return csv;
}

}  // namespace idealgas
