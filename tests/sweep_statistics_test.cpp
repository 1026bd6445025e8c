// The sweep's statistics in the core: the closed-form chi-square p-value
// against Boost.Math's regularised incomplete gamma, an independent
// implementation (series and continued fractions, not the finite sums).
#include "core/sweep_statistics.h"
#include "core/parameters.h"

#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdio>

#include "core/output_helpers.h"

namespace idealgas {
namespace {

// Degrees of freedom from one point to the most a sweep may have (10,000),
// odd and even; chi-squares from far below the mean to far in the tail, so
// that p runs from 1 to below 1e-250.
TEST(ChiSquarePValue, ClosedFormAgreesWithBoostGammaQ) {
  double worst = 0;
  int compared = 0;
  for (int k : {1, 2, 3, 4, 5, 6, 7, 10, 11, 25, 50, 99, 100, 333, 1000, 4999, 10000}) {
    const double sd = std::sqrt(2.0 * k);
    for (double chi_square : {1e-8, 1e-3, 0.1 * k, 0.5 * k, k - sd, 1.0 * k, k + sd, k + 3 * sd,
                              k + 10 * sd, 3.0 * k + 50, 10.0 * k + 500}) {
      if (chi_square <= 0) continue;  // k - sd for the fewest degrees
      const double boost_q = boost::math::gamma_q(k / 2.0, chi_square / 2);
      if (boost_q < 1e-290) continue;  // near underflow only absolute agreement is meaningful
      const double q = chi_square_p_value(chi_square, k);
      const double relative = std::abs(q - boost_q) / boost_q;
      worst = std::max(worst, relative);
      ++compared;
      // Each term is e^(i ln x - x - ln Gamma): its rounding grows with the
      // size of that exponent, about x ln x eps, which is 5e-11 at k = 10,000.
      EXPECT_LE(relative, 1e-15 * (1 + chi_square * std::log(2 + chi_square)))
          << "k = " << k << ", chi-square = " << chi_square << ": " << q << " vs " << boost_q;
      // The report shows three digits: those are the same.
      EXPECT_EQ(three_digits(q), three_digits(boost_q))
          << "k = " << k << ", chi-square = " << chi_square;
    }
  }
  std::printf("largest relative difference from boost::math::gamma_q over %d cases: %.3g\n",
              compared, worst);
}

TEST(ChiSquarePValue, Ends) {
  EXPECT_EQ(chi_square_p_value(0, 1), 1);
  EXPECT_EQ(chi_square_p_value(0, 10000), 1);
  EXPECT_LE(chi_square_p_value(1e-300, 1), 1);
  EXPECT_EQ(chi_square_p_value(1e6, 2), 0);  // e^-500000 underflows to zero, no NaN
  EXPECT_FALSE(std::isnan(chi_square_p_value(1e300, 7)));
}

// The one seed rule: K runs a point, point p run r has seed S + p K + r, and
// an ensemble's runs are point 0's.
TEST(RunSeed, PointsFollowOneAnotherAndWrapAt2To32) {
  EXPECT_EQ(sweep_seed(5, 0, 4, 3), 8u);
  EXPECT_EQ(sweep_seed(5, 2, 4, 0), 13u);
  EXPECT_EQ(sweep_seed(4294967295u, 0, 4, 1), 0u);
}

TEST(SweepValues, EvenlySpacedAndWholeWhereTheParameterIs) {
  EXPECT_EQ(sweep_values(2, 6, 3, false), (std::vector<double>{2, 4, 6}));
  EXPECT_EQ(sweep_values(10, 20, 4, true), (std::vector<double>{10, 13, 17, 20}));
  EXPECT_EQ(sweep_values(0.5, 9, 1, false), (std::vector<double>{0.5}));
}

}  // namespace
}  // namespace idealgas
