// What a sweep's runs say together, for every front-end alike (the command
// line and the browser's page): the values of a range, the seed of each run,
// a point's means with its paired comparison with kinetic theory, the
// chi-square of that comparison over the points, and the fit of the wall
// pressure against N k T / V through the origin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ideal_gaz.h"
#include "core/kinetic_theory.h"
#include "core/statistics.h"

namespace idealgas {

// `count` values evenly spaced from `from` to `to` inclusive (just `from` for
// one), each rounded to a whole number for a parameter that is one (whole).
std::vector<double> sweep_values(double from, double to, int count, bool whole);
double sweep_value(double from, double to, int count, bool whole, int point);  // the point-th

// The seed of each run is sweep_seed (core/parameters.h), the one seed sequence.

// What one run contributes: its means of P1 and P2, and kinetic theory's
// expectation for its own velocities with its calibrated error.
struct RunOutcome {
  PressurePair finals;
  KineticExpectation expectation;
};

// The runs' means with their scatter errors, and the paired comparison.
struct RunsStatistics {
  int runs;
  MeanAndError wall, gas_law, ratio;    // P1, P2 and P1 / P2
  double expected_wall;                 // mean over the runs of kinetic theory's P1
  MeanAndError measured_over_expected;  // P1 / expected P1 over the runs, scatter error
  double predicted_error;  // of the mean of P1 / expected P1 - 1, from each run's own error
};

RunsStatistics runs_statistics(const std::vector<RunOutcome>& runs);

// One point of a sweep: the means over its runs.
struct SweepPoint {
  double value;                   // the swept parameter
  double gas_law;                 // mean P2, N k T / V
  double wall;                    // mean P1
  double wall_error;              // standard error of P1 at this N k T / V: s.e. of P1 / P2 x
                                  // mean P2 (includes the runs' spread in the velocity split)
  double expected_wall;           // mean over the runs of kinetic theory's P1
  double measured_over_expected;  // mean over the runs of P1 / expected P1 (paired)
  double paired_error;            // its standard error, from the runs' calibrated errors;
                                  // the velocity spread cancels
};

SweepPoint sweep_point(double value, const RunsStatistics& runs);

// The law tested point by point: chi-square of measured/expected = 1 over the
// points with their paired errors, and its p-value (the chance of a chi-square
// at least this large if kinetic theory holds).
struct LawTest {
  double chi_square;
  int points;
  double p_value;  // NaN where some point has no finite, positive error
};

LawTest test_law(const std::vector<SweepPoint>& points);

// The test's result and verdict in one line, without a line end: "chi-square
// of measured/expected = 1 over N points: X, p-value P: ..." (the verdict is
// that kinetic theory does not describe the points where P < 0.01).
std::string law_line(const LawTest& test);

// The chance that a chi-square with `degrees` degrees of freedom is at least
// `chi_square`, the regularised upper incomplete gamma Q(k/2, x/2), in its
// closed form for whole k.
double chi_square_p_value(double chi_square, int degrees);

// Weighted least squares of P1 = slope x N k T / V, weights 1 / error^2 (equal
// weights where an error is missing); the slope's error is scaled up by the
// square root of the reduced chi-square when the points scatter more than
// their errors say.
struct Fit {
  double slope, slope_error;
  double expected_slope;  // the same fit applied to kinetic theory's P1
  int points;
  double reduced_chi_square;  // of the points about the fitted line (NaN for one point)
  // The error of slope - expected_slope: the same weighted sum over the
  // points' paired differences P1 - expected P1 (paired_error x expected P1
  // each), in which the runs' spread in temperature and in its split over
  // the axes, which moves P1 and its expectation together, cancels. (The
  // slope's own error carries that spread, some 15 times larger for the
  // default gas: a test against it could never fail.)
  double difference_error;
};

Fit fit_through_origin(const std::vector<SweepPoint>& points);

}  // namespace idealgas
