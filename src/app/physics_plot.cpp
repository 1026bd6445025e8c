/*
 * Draws two panels side by side by building one gnuplot script and handing it to draw_png. The
 * measurements are written into the script as inline data blocks: the density profile, with its
 * theory as a fourth column, and the batch means of k T. Reference lines for the walls are then
 * appended to the second plot command. The gas must have physics, and the series at least one
 * batch.
 */
#include "app/physics_plot.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "app/csv_output.h"
#include "app/plot.h"
#include "core/gravity.h"

namespace idealgas {

void plot_physics_run(const IdealGaz& gas, const PhysicsMeasurements& m,
                      const std::string& png_path, ScratchDirectory& scratch) {
  // Centres stay a radius R away from both end walls, so the slices divide zmax - 2 R and their
  // positions below start at R.
  const double height = gas.zmax - 2 * gas.R;
  // The sign is turned so that a field pointing towards the floor gives a positive g, which the
  // tests below take as gravity.
  const double g = gas.physics->field ? -gas.physics->field->acceleration()[2] : 0;
  const WallKind& floor = *gas.physics->walls[wall_of(2, 0)];
  const MeanAndError kT = m.series.mean(PhysicsMeasurements::kT_series);
  // The barometric curve at the floor's k T, or the gas's where the floor is specular.
  const double curve_kT = floor.bath_kT() > 0 ? floor.bath_kT() : kT.mean;
  // Both branches give fractions of the particles per slice. Without gravity 20 slices expect 0.05
  // each.
  const std::vector<double> expected =
      g > 0 ? barometric_fractions(curve_kT / (gas.mass * g), height, m.slices)
            : std::vector<double>(static_cast<std::size_t>(m.slices), 1.0 / m.slices);
  std::ostringstream profile;
  const double width = height / m.slices;
  for (int s = 0; s < m.slices; ++s) {
    // The slices' series lie one after another from slice_series, so s is an offset into them.
    const MeanAndError f = m.series.mean(PhysicsMeasurements::slice_series + s);
    // Density per unit height, as a share of the particles: fraction / slice width.
    profile << round_trip(gas.R + (s + 0.5) * width) << ' ' << round_trip(f.mean / width) << ' '
            << round_trip(f.error / width) << ' '
            << round_trip(expected[static_cast<std::size_t>(s)] / width) << '\n';
  }
  std::ostringstream batches;
  const std::size_t count = m.series.batches.front().size();
  // The batches share the steps after the relaxation evenly, and a mean is drawn at its batch's
  // middle: 1000 steps, 200 of them relaxation, in 10 batches give 80 steps each, the first at
  // 240.
  const double batch_steps =
      static_cast<double>(m.steps - m.relaxation_steps) / static_cast<double>(count);
  for (std::size_t b = 0; b < count; ++b)
    batches << round_trip(m.relaxation_steps + (b + 0.5) * batch_steps) << ' '
            << round_trip(m.series.batches[PhysicsMeasurements::kT_series][b]) << '\n';
  double highest_kT = 0;
  for (double value : m.series.batches[PhysicsMeasurements::kT_series])
    highest_kT = std::max(highest_kT, value);
  // The walls count towards the top of the axis too, so that the line of a wall hotter than the
  // gas stays in the picture.
  for (const auto& wall : gas.physics->walls) highest_kT = std::max(highest_kT, wall->bath_kT());
  std::ostringstream script;
  const std::string theory = g > 0 ? (floor.is_specular() && !gas.has_collisions()
                                          ? "barometric at the gas''s k T (not expected here)"
                                          : "barometric, exp(-m g z / k T)")
                                   : "uniform";
  script << "$profile << EOD\n"
         << profile.str() << "EOD\n"
         << "$batches << EOD\n"
         << batches.str() << "EOD\n"
         << "set multiplot layout 1,2 title 'idealgas: " << (g > 0 ? "gravity" : "heat baths")
         << "'\n"
         << "set title 'Density along z, after the first block'\n"
         << "set xlabel 'z  (length units)'\nset ylabel 'share of the particles per unit height'\n"
         << "set key top right box\nset grid\nset yrange [0:*]\n"
         << "plot $profile using 1:2:3 with yerrorbars pt 7 ps 0.8 lc rgb '#1f77b4' title "
            "'measured', \\\n"
         << "  $profile using 1:4 with lines lw 2 dt 2 lc rgb '#d62728' title '" << theory << "'\n"
         << "set title 'k T of the gas, batch means'\n"
         << "set xlabel 'step  (time units)'\nset ylabel 'k T  (energy units)'\n"
         << "set yrange [0:" << round_trip(1.4 * highest_kT) << "]\nset key top right box\n"
         << "plot $batches using 1:2 with linespoints pt 7 ps 0.6 lc rgb '#1f77b4' title 'gas'";
  // Between a hot and a cold wall facing each other, the streams' mean k T is
  // sqrt(kT_h kT_c) (each carries its wall's k T, in the densities n_h, n_c).
  int baths = 0;
  // The free-molecular line holds only if the two facing walls are the sole baths, hence the count
  // over all walls besides the test per axis.
  for (const auto& wall : gas.physics->walls) baths += wall->is_specular() ? 0 : 1;
  // Gravity or collisions skip the loop entirely. Facing baths at k T 1 and 4 draw the line at 2,
  // not at their mean 2.5.
  for (int axis = 0; axis < 3 && g == 0 && !gas.has_collisions(); ++axis) {
    const double low = gas.physics->walls[wall_of(axis, 0)]->bath_kT();
    const double high = gas.physics->walls[wall_of(axis, 1)]->bath_kT();
    if (baths == 2 && low > 0 && high > 0)
      script << ", \\\n  " << round_trip(std::sqrt(low * high))
             << " lw 2 dt 3 lc rgb '#d62728' title 'free-molecular gas, sqrt(kT_h kT_c)'";
  }
  for (int w = 0; w < wall_count; ++w) {
    const double bath = gas.physics->walls[w]->bath_kT();
    if (bath > 0)
      script << ", \\\n  " << round_trip(bath) << " lw 2 dt 2 title 'wall " << wall_names[w] << "'";
  }
  // The pieces added above begin with a comma and a line continuation, so the plot command stays
  // open until this newline ends it.
  script << "\nunset multiplot\n";
  draw_png(script.str(), png_path, scratch, "1400,620");
}

}  // namespace idealgas
