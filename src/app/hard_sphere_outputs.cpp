/*
 * Turns hard-sphere results into JSON, CSV, text and gnuplot pictures, in two separate paths. For
 * one run, HardSphereResults is read directly by the JSON, speed, profile and plotting functions,
 * which drop or blank whatever needs a middle region when the box has none. For a sweep, z_points
 * first reduces each group of runs to one ZPoint, and the text, the CSV, the joined table and the
 * picture all start from that vector, so the choice of which Z counts is made in one place. The
 * functions share no mutable state; the pictures are assembled as script text and handed to
 * draw_png with the caller's scratch directory.
 */
#include "app/hard_sphere_outputs.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <limits>
#include "app/csv_output.h"
#include "app/plot.h"
#include "core/hard_sphere_theory.h"
#include "core/summary.h"
#include "core/sweep_statistics.h"

namespace idealgas {

namespace {

nlohmann::ordered_json measured_json(const MeanAndError& m) {
  return {{"mean", m.mean}, {"standard_error", m.error}};
}

// The expected values are on the scale of counts, not probabilities: speeds_csv divides them by
// the sample number just as it does the counts.
nlohmann::ordered_json histogram_json(const SpeedHistogram& h) {
  return {{"bin_width", h.bin_width}, {"counts", h.counts}, {"maxwell_boltzmann", h.expected}};
}

// Without samples the share is 0 instead of a division by zero, so CSV fields and plot data stay
// plain numbers. 25 counts of 200 samples give 0.125.
double share(double count, long samples) {
  return samples > 0 ? count / static_cast<double>(samples) : 0;
}

}  // namespace

nlohmann::ordered_json hard_sphere_json(const HardSphereResults& hs, double ideal_ratio) {
  // The expectations below come from x, except bulk_density_first_order, which is read from
  // hs.theory; the two sources must not be swapped.
  const HardSphereExpectation& x = hs.measured_theory;
  // The ordered JSON type keeps keys in the order they are inserted, so moving an entry changes
  // the written output.
  nlohmann::ordered_json j = {
      {"packing_fraction", x.packing},
      {"kT_over_m", hs.kT_over_m},
      {"bulk_density_first_order", hs.theory.bulk_density},
      {"mean_free_density", x.mean_density},
      {"equation_of_state", equation_of_state_name},
      {"equation_of_state_z", x.z},
      {"equation_of_state_z_closed_box", hs.closed_box_z},
      {"carnahan_starling_z", x.carnahan_starling_z},
      {"expected_ratio_hard_spheres", x.pressure_ratio},
      {"expected_ratio_ideal", ideal_ratio},
      {"applicable", x.applicable},
      {"collision_rate", hs.collision_rate},
      {"enskog_rate", hs.enskog_rate},
  };
  // These keys exist only for a box with a middle region; a reader of the JSON has to test for
  // them rather than expect zeros.
  if (hs.has_inner_region) {
    j["bulk_density_measured"] = measured_json(hs.inner_density);
    j["collision_rate_middle"] = measured_json(hs.inner_rate);
    j["z_central_patches"] = measured_json(hs.central_z);
    j["inner_margin_diameters"] = hs.margin_diameters;
    j["bulk_window_diameters"] = {{"from", bulk_window.from},
                                  {"full_from", bulk_window.full_from()}};
    // Divides by the difference's error, so it is called only for verdicts marked as judged. The
    // block and correlation figures go along with it to show what the error rests on.
    const auto difference = [](const ZVerdictFigures& v) {
      return nlohmann::ordered_json{
          {"mean", v.difference.mean},
          {"standard_error", v.difference.error},
          {"standard_errors_from_zero", v.difference.mean / v.difference.error},
          {"blocks", v.blocks},
          {"block_steps", v.block_steps},
          {"relaxation_steps", v.relaxation},
          {"autocorrelation_window_steps", v.correlation.window},
          {"autocorrelation_time_steps", v.correlation.tau}};
    };
    const ZVerdictFigures& v = hs.verdict;
    if (v.judged) j["z_minus_equation_of_state"] = difference(v);
    // The bulk's Z, from the collisions' virial in the same window with the
    // window's own k T, which judges; and the walls' pressure against it.
    const ZVerdictFigures& bulk = hs.virial_verdict;
    if (bulk.judged) {
      j["z_bulk_virial"] = measured_json(bulk.z);
      j["z_bulk_minus_equation_of_state"] = difference(bulk);
    }
    // The comparison of walls and bulk needs both verdicts. A run with just one of them judged
    // still gets that one's difference above, but neither walls_minus_bulk nor judged_by.
    if (v.judged && bulk.judged) {
      j["walls_minus_bulk"] = {
          {"mean", hs.walls_minus_bulk.mean},
          {"standard_error", hs.walls_minus_bulk.error},
          {"standard_errors_from_zero", hs.walls_minus_bulk.mean / hs.walls_minus_bulk.error}};
      j["judged_by"] = "z_bulk_minus_equation_of_state, with z_minus_equation_of_state and "
                       "walls_minus_bulk each within the same standard errors";
    }
  }
  // Depends on the profile alone, not on the middle region: the densities here are absolute, so no
  // bulk density is needed to write them.
  if (!hs.profile.density.empty())
    j["density_profile"] = {{"bin_width", hs.profile.bin_width},
                            {"steps", hs.profile.steps},
                            {"density", hs.profile.density}};
  // The histograms are written as raw counts, unlike in speeds_csv; last_block_samples is the
  // divisor that turns the last block's counts into fractions.
  j["speeds"] = {{"ks_distance_start", hs.ks_start},
                 {"ks_distance_last_block", hs.ks_end},
                 {"last_block_samples", hs.end_samples},
                 {"start", histogram_json(hs.start)},
                 {"last_block", histogram_json(hs.end)}};
  return j;
}

std::string speeds_csv(const HardSphereResults& hs) {
  // Fractions of each histogram's samples, so that the start's few speeds and
  // the last block's many compare; Maxwell-Boltzmann's as the bin's probability.
  std::string csv = "speed_from,speed_to,last_block_fraction,start_fraction,maxwell_boltzmann\n";
  // The last block's histogram sets the bins for both: its width gives the edges and its size
  // bounds the loop, so the start's histogram must have the same width and at least as many bins.
  const double w = hs.end.bin_width;
  for (std::size_t b = 0; b < hs.end.counts.size(); ++b)
    csv += round_trip(b * w) + "," + round_trip((b + 1) * w) + "," +
           round_trip(share(hs.end.counts[b], hs.end_samples)) + "," +
           round_trip(share(hs.start.counts[b], hs.start_samples)) + "," +
           round_trip(share(hs.end.expected[b], hs.end_samples)) + "\n";
  return csv;
}

std::string profile_csv(const HardSphereResults& hs) {
  std::string csv = "distance_from,distance_to,distance_from_diameters,density,over_bulk\n";
  const DensityProfile& p = hs.profile;
  // A run without a profile gives a file with the header line alone, which still parses as a
  // table.
  if (p.density.empty()) return csv;
  // profile_bin_diameters is the bin width in diameters, so dividing recovers the sphere's
  // diameter in length units. If a bin were 0.1 diameters and 0.05 length units wide, the diameter
  // would be 0.5.
  const double diameter = p.bin_width / profile_bin_diameters;
  for (std::size_t b = 0; b < p.density.size(); ++b)
    csv += round_trip(b * p.bin_width) + "," + round_trip((b + 1) * p.bin_width) + "," +
           round_trip(b * p.bin_width / diameter) + "," + round_trip(p.density[b]) + "," +
           (hs.has_inner_region ? round_trip(p.density[b] / hs.inner_density.mean) : "") + "\n";
  return csv;
}

void plot_run_hard_spheres(const std::string& csv_name, const HardSphereResults& hs,
                           double expected_hard, double expected_ideal, double gas_law,
                           const std::string& png_path, ScratchDirectory& scratch) {
  std::ostringstream data;
  const double w = hs.end.bin_width;
  // Rows are bin centre, last block, start. Dividing each fraction by the bin width makes it a
  // probability density, comparable with the curve mb(v): with w = 0.5, bin 3 is centred at 1.75
  // and a share of 0.1 is drawn at height 0.2.
  for (std::size_t b = 0; b < hs.end.counts.size(); ++b)
    data << round_trip((b + 0.5) * w) << ' '
         << round_trip(share(hs.end.counts[b], hs.end_samples) / w) << ' '
         << round_trip(share(hs.start.counts[b], hs.start_samples) / w) << '\n';
  // The third panel draws density over the bulk density, so it needs a measured middle as well as
  // a profile.
  const bool profile = !hs.profile.density.empty() && hs.has_inner_region;
  std::ostringstream layers;
  if (profile) {
    const double diameter = hs.profile.bin_width / profile_bin_diameters;
    for (std::size_t b = 0; b < hs.profile.density.size(); ++b)
      layers << round_trip((b + 0.5) * hs.profile.bin_width / diameter) << ' '
             << round_trip(hs.profile.density[b] / hs.inner_density.mean) << '\n';
  }
  // The data travels inside the script as gnuplot datablocks, defined before the plots that use
  // them. Each row ends in a newline, which puts the closing EOD at the start of its own line,
  // where gnuplot looks for it.
  std::ostringstream script;
  script << "$speeds << EOD\n" << data.str() << "EOD\n";
  if (profile) script << "$profile << EOD\n" << layers.str() << "EOD\n";
  // Settings carry over from one panel to the next, so the comma separator and the log axis,
  // needed for the first panel's CSV, are undone before the speeds are drawn. In that first plot,
  // "every ::1" skips the header row, and $1+1 keeps a step of 0 drawable on the log axis.
  script
      << "set multiplot layout 1," << (profile ? 3 : 2)
      << " title 'idealgas --collisions: hard spheres'\n"
      << "set datafile separator ','\n"
      << "set title 'Running mean of the wall pressure'\n"
      << "set xlabel 'step  (time units)'\nset ylabel 'pressure  (program units)'\n"
      << "set key bottom right box\nset grid\nset logscale x\n"
      << "plot " << quoted_for_gnuplot(csv_name)
      << " every ::1 using ($1+1):5 with lines lw 2 lc rgb '#1f77b4' title 'mean P1 so far', \\\n"
      << "  " << round_trip(expected_hard)
      << " lw 2 dt 2 lc rgb '#d62728' title 'hard spheres: " << equation_of_state_name << "', \\\n"
      << "  " << round_trip(expected_ideal)
      << " lw 2 dt 4 lc rgb '#2ca02c' title 'ideal gas, free volume', \\\n"
      << "  " << round_trip(gas_law) << " lw 1 dt 3 lc rgb '#444444' title 'N k T / V'\n"
      << "unset logscale x\nset datafile separator whitespace\n"
      << "set title sprintf('Speeds: KS distance to Maxwell-Boltzmann %.3f (start), %.3f "
         "(last block)', "
      << round_trip(hs.ks_start) << ", " << round_trip(hs.ks_end) << ")\n"
      << "set xlabel 'speed  (length per time unit)'\nset ylabel 'probability density'\n"
      << "set key top right box\nset xrange [0:" << round_trip(w * hs.end.counts.size())
      << "]\nset yrange [0:*]\n"
      << "s2 = " << round_trip(hs.kT_over_m) << "\n"
      << "mb(v) = 4 * pi * v**2 * (2 * pi * s2)**(-1.5) * exp(-v**2 / (2 * s2))\n"
      << "plot $speeds using 1:3 with histeps lw 2 lc rgb '#888888' title "
         "'start (kept for ever without collisions)', \\\n"
      << "  $speeds using 1:2 with histeps lw 2 lc rgb '#1f77b4' title 'last block, with "
         "collisions', \\\n"
      << "  mb(x) lw 2 dt 2 lc rgb '#d62728' title 'Maxwell-Boltzmann'\n";
  // The density panel ends two diameters past the point where the bulk is fully read, or at the
  // profile's end if that comes first. With full_from at 4 and 100 bins of 0.1 diameters, the
  // range is min(6, 10) = 6.
  const double window_end = bulk_window.full_from();
  if (profile)
    script << "set title 'Density against the distance from the nearest contact plane'\n"
           << "set xlabel 'distance  (diameters)'\nset ylabel 'density over the bulk density'\n"
           << "set key top right box\nset xrange [0:"
           << round_trip(
                  std::min(window_end + 2, hs.profile.density.size() * profile_bin_diameters))
           << "]\nset yrange [0:*]\n"
           << "set arrow 1 from " << round_trip(bulk_window.from) << ", graph 0 to "
           << round_trip(bulk_window.from) << ", graph 1 nohead lw 1 dt 2 lc rgb '#444444'\n"
           << "set arrow 2 from " << round_trip(window_end) << ", graph 0 to "
           << round_trip(window_end) << ", graph 1 nohead lw 1 dt 2 lc rgb '#444444'\n"
           << "plot $profile using 1:2 with histeps lw 2 lc rgb '#1f77b4' title 'n(d) / n(bulk); "
              "the bulk is read beyond the first dashed line, fully beyond the second', \\\n"
           << "  1 lw 1 dt 3 lc rgb '#444444' notitle\n";
  script << "unset multiplot\n";
  // The canvas is widened when the third panel is present.
  draw_png(script.str(), png_path, scratch, profile ? "2000,620" : "1400,620");
}

namespace {

// The fallback for a box without a middle: Z comes from the wall pressure over the gas law,
// converted with the box, the radius and the particle number at the first-order bulk density.
ZPoint z_from_wall_pressure(const SweepPoint& p, const GasParameters& gas) {
  const std::array extent{gas.xmax, gas.ymax, gas.zmax};
  const double ratio = p.wall / p.gas_law;
  // The second call, one unit of ratio higher, yields the slope without a formula for it. With a
  // slope of 1.25, a wall error of 1% of the gas-law pressure becomes 0.0125 in Z.
  const double z = z_from_pressure_ratio(ratio, gas.particles, extent, gas.radius);
  // Z is linear in the ratio: the error scales by dZ / d(ratio).
  const double z_plus = z_from_pressure_ratio(ratio + 1, gas.particles, extent, gas.radius);
  const double n = bulk_density(gas.particles, free_box(extent, gas.radius), 2 * gas.radius);
  const double e = packing_fraction(n, 2 * gas.radius);
  // Initialised by position, so this list must follow the order of ZPoint's fields; two
  // neighbouring doubles swapped would still compile. The NaN difference is what makes is_judged
  // reject the point, and the omitted floor stays 0.
  return {p.value,
          e,
          z,
          (z_plus - z) * p.wall_error / p.gas_law,
          hard_sphere_z(e),
          carnahan_starling(e),
          std::numeric_limits<double>::quiet_NaN(),
          false,
          false,
          hard_sphere_z_closed(e, gas.particles),
          gas.particles};
}

}  // namespace

// points and groups run in parallel: groups[i] holds the runs behind points[i] and must not be
// empty, since its first record is read. One ZPoint comes out per point, in the same order, which
// with_z_columns relies on to match rows.
std::vector<ZPoint> z_points(const std::vector<SweepPoint>& points,
                             const std::vector<std::vector<RunRecord>>& groups) {
  std::vector<ZPoint> out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& group = groups[i];
    const HardSphereEnsemble h = hard_sphere_ensemble(group);
    // A mean Z that is not finite means the ensemble has no measurement from the middle, so the
    // wall pressure is used instead.
    if (!std::isfinite(h.z.mean)) {
      out.push_back(z_from_wall_pressure(points[i], group.front().request.gas));
      continue;
    }
    const bool judged = h.pooled.runs > 0;
    // The particle number is taken from the group's first run and stands for the whole group.
    const int particles = group.front().request.gas.particles;
    // The virial result takes precedence over the walls' whenever any run contributed to its pool;
    // the value, the error, the difference and the floor then all come from the virial side and
    // are never mixed with the walls'.
    if (h.virial_pooled.runs > 0) {
      // The bulk's Z, which judges each run (hard_sphere_watch.h).
      out.push_back({points[i].value, h.packing, h.virial_z.mean, h.virial_pooled.error, h.eos_z,
                     h.carnahan_starling_z, h.virial_pooled.difference, true, true,
                     h.closed_box_z, particles, h.virial_pooled.floor});
      continue;
    }
    // Z on the walls. If no run could be pooled, the error falls back to that of the ensemble mean
    // and the difference is NaN, so the point is still shown but not judged.
    out.push_back({points[i].value, h.packing, h.z.mean, judged ? h.pooled.error : h.z.error,
                   h.eos_z, h.carnahan_starling_z,
                   judged ? h.pooled.difference : std::numeric_limits<double>::quiet_NaN(), true,
                   false, h.closed_box_z, particles, judged ? h.pooled.floor : 0});
  }
  return out;
}

// The strict comparison also fails for a NaN error, and it excludes zero, so callers may divide by
// z_error after this test.
bool is_judged(const ZPoint& point) {
  return std::isfinite(point.difference) && point.z_error > 0;
}

// Sums the squared differences in units of their errors. Two points off by 2 and 1 standard errors
// give 4 + 1 = 5, and with 2 degrees of freedom p is about 0.08, above the 0.01 at which
// describes() turns false.
EquationOfStateTest equation_of_state_test(const std::vector<ZPoint>& points) {
  EquationOfStateTest test;
  test.points = static_cast<int>(points.size());
  for (const ZPoint& p : points) {
    // An unjudged point adds nothing to the sum yet still counts in test.points, the degrees of
    // freedom. The p-value therefore has meaning only when every point is judged, and the text
    // prints it only then.
    if (is_judged(p))
      test.chi_square += (p.difference / p.z_error) * (p.difference / p.z_error);
    else
      test.every_point_judged = false;
    // Written as a negated "<=" so that a NaN packing fraction also counts as beyond the limit; a
    // plain ">" would let it through.
    test.beyond_calibration =
        test.beyond_calibration || !(p.packing <= hard_sphere_packing_limit);
  }
  test.p_value = chi_square_p_value(test.chi_square, test.points);
  return test;
}

namespace {

// Where the points' errors carry a systematic floor, how large it is.
std::string floors_text(const std::vector<ZPoint>& points) {
  const bool any = std::any_of(points.begin(), points.end(),
                               [](const ZPoint& p) { return p.floor > 0; });
  if (!any) return "";
  std::string floors;
  // Points without a floor are listed as "none" rather than skipped, so the entries line up with
  // the points' own lines.
  for (const ZPoint& p : points)
    floors += (floors.empty() ? "" : ", ") + (p.floor > 0 ? three_digits_or_undefined(p.floor) : std::string("none"));
  return "# each point's error adds in quadrature the systematic floor of runs pooled (what the "
         "bulk window or the walls' patches leave in Z however many runs pool): +- " +
         floors + "\n";
}

}  // namespace

std::string hard_sphere_sweep_text(const std::vector<ZPoint>& points) {
  const auto g = g_or_undefined;
  const auto e = three_digits_or_undefined;
  const std::string eos = equation_of_state_name;
  std::string text;
  for (const ZPoint& p : points) {
    text += "# at " + g(p.value) + ": Z = " + g(p.z) + " +- " + e(p.z_error) +
            (p.from_virial ? " (the bulk's, from the collisions' virial)" : "") +
            " at bulk packing fraction " + e(p.packing) + "; " + eos + " " + g(p.eos_z) + " (" +
            g(p.closed_box_z) + " for " + std::to_string(p.particles) +
            " spheres in a closed box, as judged)";
    // For an unjudged point, measured_bulk tells the two reasons apart: true where the middle was
    // measured but no judged run could be pooled, false where z_from_wall_pressure supplied Z.
    if (is_judged(p))
      text += "; Z - EOS = " + e(p.difference) + " (" + e(p.difference / p.z_error) +
              " standard errors)";
    else
      text += p.measured_bulk
                  ? "; not judged (a run too short for the judged blocks)"
                  : "; not judged (no middle: Z from P1 at the first-order bulk density)";
    text += "\n";
  }
  text += floors_text(points);
  const EquationOfStateTest test = equation_of_state_test(points);
  // The checks run from the strongest obstacle down. An unjudged point suppresses the chi-square
  // altogether; one beyond the calibrated packing leaves the figures but withholds the verdict;
  // describes() is consulted only after both have passed.
  if (!test.every_point_judged)
    return text + "# chi-square of Z against " + eos + ": not applicable (a point is not judged)\n";
  text += "# chi-square of Z against " + eos + " over " + std::to_string(test.points) +
          " points: " + e(test.chi_square) + ", p-value " + e(test.p_value);
  if (test.beyond_calibration)
    return text + ": not applicable (a point lies beyond packing fraction " +
           g(hard_sphere_packing_limit) + ", where the verdict is not calibrated)\n";
  return text + (test.describes() ? ": consistent with the equation of state\n"
                                  : ": the equation of state does not describe these points\n");
}

std::string hard_sphere_sweep_csv(const std::vector<ZPoint>& points, const std::string& parameter) {
  std::string csv = parameter +
                    ",packing_fraction,z,z_error,equation_of_state_z,z_minus_equation_of_state,"
                    "carnahan_starling,equation_of_state_z_closed_box\n";
  // Fields that may lack a value, the error and the difference, become empty instead of "nan", so
  // the column count stays the same in every row.
  const auto number = [](double v) { return std::isfinite(v) ? round_trip(v) : std::string(); };
  for (const ZPoint& p : points)
    csv += round_trip(p.value) + "," + round_trip(p.packing) + "," + round_trip(p.z) + "," +
           number(p.z_error) + "," + round_trip(p.eos_z) + "," + number(p.difference) + "," +
           round_trip(p.carnahan_starling) + "," + round_trip(p.closed_box_z) + "\n";
  return csv;
}

void plot_hard_sphere_sweep(const std::vector<ZPoint>& points, const std::string& parameter,
                            const std::string& png_path, ScratchDirectory& scratch) {
  std::ostringstream data;
  double most = 0;
  // An error that is zero, negative or NaN is written as 0, which keeps three numeric columns in
  // each row for the error bars.
  for (const ZPoint& p : points) {
    data << round_trip(p.packing) << ' ' << round_trip(p.z) << ' '
         << round_trip(p.z_error > 0 ? p.z_error : 0) << '\n';
    most = std::max(most, p.packing);
  }
  std::ostringstream script;
  script << "$z << EOD\n"
         << data.str() << "EOD\n"
         << "set title " << quoted_for_gnuplot("idealgas --collisions: sweeping " + parameter)
         << "\nset grid\nset key top left box\n"
         << "set xlabel 'packing fraction e = n pi s^3 / 6  (n: the bulk density, measured in "
            "the middle)'\n"
         << "set ylabel 'Z = P / (n k T)'\n"
         << "set xrange [0:" << round_trip(std::max(0.05, 1.1 * most)) << "]\n"
         << "set yrange [0.8:*]\n"
         << "cs(e) = (1 + e + e**2 - e**3) / (1 - e)**3\n"
         << "klm(e) = (1 + e + e**2 - 2.0/3 * e**3 * (1 + e)) / (1 - e)**3\n"
         << "plot $z using 1:2:3 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title '"
         << (!points.empty() && points.front().from_virial
                 ? "Z in the bulk, from the collision virial"
                 : "Z on the walls")
         << ": mean of the runs +- its error', \\\n"
         << "  klm(x) lw 2 lc rgb '#d62728' title '" << equation_of_state_name << " (judges)', \\\n"
         << "  cs(x) lw 1 dt 4 lc rgb '#ff7f0e' title 'Carnahan-Starling', \\\n"
         << "  1 + 4 * x lw 1 dt 2 lc rgb '#9467bd' title 'second virial: 1 + B2 n', \\\n"
         << "  1 lw 1 dt 3 lc rgb '#444444' title 'ideal gas: Z = 1'\n";
  draw_png(script.str(), png_path, scratch, "1000,700");
}

// Pairs lines by position, header with header, so the table needs a single header line and its
// rows in the order of z. The loop ends with the shorter of the two, dropping any surplus lines.
std::string with_z_columns(const std::string& table, const std::vector<ZPoint>& z) {
  std::istringstream rows(table);
  std::istringstream extras(hard_sphere_sweep_csv(z, ""));
  std::string row, more, joined;
  // Cutting at the first comma drops the repeated swept value and keeps the comma as the joint:
  // "1,2" and "1,0.1,1.5" become "1,2,0.1,1.5".
  while (std::getline(rows, row) && std::getline(extras, more))
    joined += row + more.substr(more.find(',')) + "\n";
  return joined;
}

}  // namespace idealgas
