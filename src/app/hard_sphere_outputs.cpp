#include "app/hard_sphere_outputs.h"

#include <cmath>
#include <sstream>

#include "app/csv_output.h"
#include "app/plot.h"
#include "core/hard_sphere_theory.h"

namespace idealgas {

namespace {

nlohmann::ordered_json measured_json(const MeanAndError& m) {
  return {{"mean", m.mean}, {"standard_error", m.error}};
}

nlohmann::ordered_json histogram_json(const SpeedHistogram& h) {
  return {{"bin_width", h.bin_width}, {"counts", h.counts}, {"maxwell_boltzmann", h.expected}};
}

double share(double count, long samples) {
  return samples > 0 ? count / static_cast<double>(samples) : 0;
}

}  // namespace

nlohmann::ordered_json hard_sphere_json(const HardSphereResults& hs, double ideal_ratio) {
  const HardSphereExpectation& x = hs.measured_theory;
  nlohmann::ordered_json j = {
      {"packing_fraction", x.packing},
      {"kT_over_m", hs.kT_over_m},
      {"bulk_density_first_order", hs.theory.bulk_density},
      {"mean_free_density", x.mean_density},
      {"carnahan_starling_z", x.z},
      {"expected_ratio_hard_spheres", x.pressure_ratio},
      {"expected_ratio_ideal", ideal_ratio},
      {"applicable", x.applicable},
      {"collision_rate", hs.collision_rate},
      {"enskog_rate", hs.enskog_rate},
  };
  if (hs.has_inner_region) {
    j["bulk_density_measured"] = measured_json(hs.inner_density);
    j["collision_rate_middle"] = measured_json(hs.inner_rate);
    j["z_central_patches"] = measured_json(hs.central_z);
  }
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
  const double w = hs.end.bin_width;
  for (std::size_t b = 0; b < hs.end.counts.size(); ++b)
    csv += round_trip(b * w) + "," + round_trip((b + 1) * w) + "," +
           round_trip(share(hs.end.counts[b], hs.end_samples)) + "," +
           round_trip(share(hs.start.counts[b], hs.start_samples)) + "," +
           round_trip(share(hs.end.expected[b], hs.end_samples)) + "\n";
  return csv;
}

void plot_run_hard_spheres(const std::string& csv_name, const HardSphereResults& hs,
                           double expected_hard, double expected_ideal, double gas_law,
                           const std::string& png_path, ScratchDirectory& scratch) {
  std::ostringstream data;
  const double w = hs.end.bin_width;
  for (std::size_t b = 0; b < hs.end.counts.size(); ++b)
    data << round_trip((b + 0.5) * w) << ' '
         << round_trip(share(hs.end.counts[b], hs.end_samples) / w) << ' '
         << round_trip(share(hs.start.counts[b], hs.start_samples) / w) << '\n';
  std::ostringstream script;
  script
      << "$speeds << EOD\n"
      << data.str() << "EOD\n"
      << "set multiplot layout 1,2 title 'idealgas --collisions: hard spheres'\n"
      << "set datafile separator ','\n"
      << "set title 'Running mean of the wall pressure'\n"
      << "set xlabel 'step  (time units)'\nset ylabel 'pressure  (program units)'\n"
      << "set key bottom right box\nset grid\nset logscale x\n"
      << "plot " << quoted_for_gnuplot(csv_name)
      << " every ::1 using ($1+1):5 with lines lw 2 lc rgb '#1f77b4' title 'mean P1 so far', \\\n"
      << "  " << round_trip(expected_hard)
      << " lw 2 dt 2 lc rgb '#d62728' title 'hard spheres (Carnahan-Starling)', \\\n"
      << "  " << round_trip(expected_ideal)
      << " lw 2 dt 4 lc rgb '#2ca02c' title 'ideal gas (excluded volume at the walls)', \\\n"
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
      << "  mb(x) lw 2 dt 2 lc rgb '#d62728' title 'Maxwell-Boltzmann'\n"
      << "unset multiplot\n";
  draw_png(script.str(), png_path, scratch, "1400,620");
}

namespace {

ZPoint z_from_wall_pressure(const SweepPoint& p, const GasParameters& gas) {
  const std::array extent{gas.xmax, gas.ymax, gas.zmax};
  const double ratio = p.wall / p.gas_law;
  const double z = z_from_pressure_ratio(ratio, gas.particles, extent, gas.radius);
  // Z is linear in the ratio: the error scales by dZ / d(ratio).
  const double z_plus = z_from_pressure_ratio(ratio + 1, gas.particles, extent, gas.radius);
  const double n = bulk_density(gas.particles, free_box(extent, gas.radius), 2 * gas.radius);
  const double e = packing_fraction(n, 2 * gas.radius);
  return {p.value, e, z, (z_plus - z) * p.wall_error / p.gas_law, carnahan_starling(e), false};
}

}  // namespace

std::vector<ZPoint> z_points(const std::vector<SweepPoint>& points,
                             const std::vector<std::vector<RunRecord>>& groups) {
  std::vector<ZPoint> out;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& group = groups[i];
    std::vector<double> z, density;
    for (const RunRecord& r : group)
      if (r.bulk && std::isfinite(r.bulk->z))
        z.push_back(r.bulk->z), density.push_back(r.bulk->density);
    if (z.size() != group.size() || z.empty()) {
      out.push_back(z_from_wall_pressure(points[i], group.front().request.gas));
      continue;
    }
    const MeanAndError zm = mean_and_error(z), nm = mean_and_error(density);
    const double e = packing_fraction(nm.mean, 2 * group.front().request.gas.radius);
    out.push_back({points[i].value, e, zm.mean, zm.error, carnahan_starling(e), true});
  }
  return out;
}

std::string hard_sphere_sweep_csv(const std::vector<ZPoint>& points, const std::string& parameter) {
  std::string csv = parameter + ",packing_fraction,z,z_error,carnahan_starling\n";
  for (const ZPoint& p : points)
    csv += round_trip(p.value) + "," + round_trip(p.packing) + "," + round_trip(p.z) + "," +
           round_trip(p.z_error) + "," + round_trip(p.carnahan_starling) + "\n";
  return csv;
}

void plot_hard_sphere_sweep(const std::vector<ZPoint>& points, const std::string& parameter,
                            const std::string& png_path, ScratchDirectory& scratch) {
  std::ostringstream data;
  double most = 0;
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
         << "plot $z using 1:2:3 with yerrorbars pt 7 ps 1 lc rgb '#1f77b4' title 'measured on "
            "the walls (mean +- s.e. of the runs)', \\\n"
         << "  cs(x) lw 2 lc rgb '#d62728' title 'Carnahan-Starling', \\\n"
         << "  1 + 4 * x lw 1 dt 2 lc rgb '#9467bd' title 'second virial: 1 + B2 n', \\\n"
         << "  1 lw 1 dt 3 lc rgb '#444444' title 'ideal gas: Z = 1'\n";
  draw_png(script.str(), png_path, scratch, "1000,700");
}

std::string with_z_columns(const std::string& table, const std::vector<ZPoint>& z) {
  std::istringstream rows(table);
  std::istringstream extras(hard_sphere_sweep_csv(z, ""));
  std::string row, more, joined;
  while (std::getline(rows, row) && std::getline(extras, more))
    joined += row + more.substr(more.find(',')) + "\n";
  return joined;
}

}  // namespace idealgas
