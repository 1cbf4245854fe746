// The χ² distribution function and quantile.
//
// kScipyCdf holds scipy.stats.chi2.cdf(x, k) from SciPy 1.17.1 (NumPy 2.4.6),
// at x = chi2.ppf(q, k) rounded to 4 significant digits for
// q in (1e-12, 1e-4, 0.1, 0.5, 0.9, 0.999, 1 − 1e-8) and k in
// (1, 2, 3, 5, 10, 30, 100, 200), plus a few points with fractional k and far
// in the upper tail. The grid of quantiles against SciPy runs in pytest
// (distance_cutoff), where SciPy is at hand.
// The closed forms: chi2_cdf(x, 2) = 1 − e^(−x/2), chi2_cdf(x, 1) = erf(√(x/2)),
// chi2_quantile(q, 2) = −2·ln(1 − q).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "morlith/multivariate/chi2.hpp"

namespace {

using morlith::multivariate::chi2::chi2_cdf;
using morlith::multivariate::chi2::chi2_quantile;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

double relative(double value, double reference) { return std::abs(value - reference) / std::abs(reference); }

struct CdfCase {
  double x;
  double k;
  double cdf;
};

const CdfCase kScipyCdf[] = {
    {1.571e-24, 1.0, 1.0000648290933302e-12},
    {1.571e-08, 1.0, 0.00010000648264748252},
    {0.01579, 1.0, 0.09999756175006481},
    {0.4549, 1.0, 0.49998283924822357},
    {2.706, 1.0, 0.9000286218747412},
    {10.83, 1.0, 0.9990013136208198},
    {32.84, 1.0, 0.9999999899935504},
    {2e-12, 2.0, 9.999999999995026e-13},
    {0.0002, 2.0, 9.999500016666262e-05},
    {0.2107, 2.0, 0.09999053585819558},
    {1.386, 2.0, 0.4999264043042323},
    {4.605, 2.0, 0.8999914903385444},
    {13.82, 2.0, 0.9990022422035156},
    {36.84, 2.0, 0.9999999899931903},
    {2.418e-08, 3.0, 1.0000074797500383e-12},
    {0.005215, 3.0, 0.0001000048179158323},
    {0.5844, 3.0, 0.10000583499562804},
    {2.366, 3.0, 0.5000049096340149},
    {6.251, 3.0, 0.8999829784306758},
    {16.27, 3.0, 0.9990017767600946},
    {40.13, 3.0, 0.9999999900000048},
    {5.125e-05, 5.0, 1.0001739238836854e-12},
    {0.08218, 5.0, 0.00010000788996303734},
    {1.61, 5.0, 0.099962590511868},
    {4.351, 5.0, 0.49993693513267745},
    {9.236, 5.0, 0.8999868488752204},
    {20.52, 5.0, 0.9990021633922881},
    {45.79, 5.0, 0.9999999899784797},
    {0.02078, 10.0, 1.0003147915664114e-12},
    {0.8889, 10.0, 9.998938844189357e-05},
    {4.865, 10.0, 0.09998833843481288},
    {9.342, 10.0, 0.500016921619659},
    {15.99, 10.0, 0.9000809800200092},
    {29.59, 10.0, 0.9990006379880669},
    {57.66, 10.0, 0.9999999899828237},
    {2.179, 30.0, 9.982485814819952e-13},
    {9.258, 30.0, 9.998941069534077e-05},
    {20.6, 30.0, 0.10002233057796622},
    {29.34, 30.0, 0.5002070748798307},
    {40.26, 30.0, 0.900074068399191},
    {59.7, 30.0, 0.9989991483771195},
    {95.33, 30.0, 0.9999999900041727},
    {30.08, 100.0, 9.951120501967272e-13},
    {55.72, 100.0, 9.980836018055272e-05},
    {82.36, 100.0, 0.10002634512910419},
    {99.33, 100.0, 0.4998830595023257},
    {118.5, 100.0, 0.9000221251182715},
    {149.4, 100.0, 0.9989909558304718},
    {200.6, 100.0, 0.9999999899166294},
    {89.77, 200.0, 9.987281336101897e-13},
    {134.0, 200.0, 9.959902603921192e-05},
    {174.8, 200.0, 0.09966177091583446},
    {199.3, 200.0, 0.4993258377982037},
    {226.0, 200.0, 0.8998296360527963},
    {267.5, 200.0, 0.9989943535557958},
    {333.3, 200.0, 0.9999999900830906},
    {0.5, 0.5, 0.7436779447314609},
    {3.0, 7.5, 0.08743121236467052},
    {150.0, 1.0, 1.0},
    {700.0, 2.0, 1.0},
    {2500.0, 200.0, 1.0},
};

TEST(Chi2Cdf, MatchesScipyInBothBranches) {
  for (const CdfCase& c : kScipyCdf) {
    EXPECT_LE(relative(chi2_cdf(c.x, c.k), c.cdf), 1e-12) << "x = " << c.x << ", k = " << c.k;
  }
}

TEST(Chi2Cdf, ClosedFormsForOneAndTwoDegrees) {
  // Below 1 + k/2 the series runs, above it the continued fraction.
  for (const double x : {1e-8, 0.3, 1.0, 1.9, 2.0, 4.5, 10.0, 40.0}) {
    EXPECT_LE(relative(chi2_cdf(x, 2.0), -std::expm1(-x / 2.0)), 1e-14) << x;
    EXPECT_LE(relative(chi2_cdf(x, 1.0), std::erf(std::sqrt(x / 2.0))), 1e-14) << x;
  }
  EXPECT_NEAR(chi2_cdf(2.0, 2.0), 0.6321205588285577, 4e-16);
  EXPECT_NEAR(chi2_cdf(10.0, 2.0), 0.9932620530009145, 4e-16);
  EXPECT_NEAR(chi2_cdf(1.0, 1.0), 0.682689492137086, 4e-16);
}

TEST(Chi2Cdf, ValuesOutsideTheSupport) {
  for (const double k : {1.0, 2.0, 0.0, kNaN, -3.0}) {
    for (const double x : {0.0, -0.0, -1.0, -kInf}) {
      const double p = chi2_cdf(x, k);
      EXPECT_EQ(p, 0.0) << x << ", " << k;
      EXPECT_FALSE(std::signbit(p)) << x << ", " << k;
    }
    EXPECT_TRUE(std::isnan(chi2_cdf(kNaN, k))) << k;
  }
  // No degrees of freedom: the series meets 1/0 · 0, the fraction a zero prefactor.
  EXPECT_TRUE(std::isnan(chi2_cdf(1.0, 0.0)));
  EXPECT_TRUE(std::isnan(chi2_cdf(1.999, 0.0)));
  EXPECT_EQ(chi2_cdf(2.0, 0.0), 1.0);
  EXPECT_EQ(chi2_cdf(50.0, 0.0), 1.0);
}

TEST(Chi2Quantile, ClosedForms) {
  for (const double q : {1e-12, 1e-6, 0.01, 0.3, 0.5, 0.9, 0.975, 0.999}) {
    EXPECT_LE(relative(chi2_quantile(q, 2.0), -2.0 * std::log1p(-q)), 2e-12) << q;
  }
  const struct {
    double q;
    double k;
    double expected;
  } cases[] = {
      {0.5, 2.0, 1.3862943611198906},
      {0.975, 2.0, 7.3777589082278725},
      {0.975, 1.0, 5.023886187314889},   // 1.959963984540054²
      {0.5, 1.0, 0.4549364231195728},    // 0.6744897501960817²
      {1e-12, 1.0, 1.5707963267948966e-24},  // erf(√(x/2)) = q: x = π q²/2 to O(q⁴)
  };
  for (const auto& c : cases) {
    EXPECT_LE(relative(chi2_quantile(c.q, c.k), c.expected), 1e-12) << c.q << ", " << c.k;
  }
}

TEST(Chi2Quantile, ProbabilitiesOutsideTheOpenInterval) {
  // q ≤ 0: the search runs towards 0 until its steps run out.
  const std::pair<double, double> below[] = {{0.0, 1.0}, {0.0, 2.0}, {-0.5, 1.0}, {-0.001, 2.0}, {-0.5, 5.0}};
  for (const auto& [q, k] : below) {
    const double x = chi2_quantile(q, k);
    EXPECT_GT(x, 0.0) << q << ", " << k;
    EXPECT_LT(x, 1e-12) << q << ", " << k;
  }
  EXPECT_GT(chi2_quantile(0.0, 1000.0), 100.0);
  // q = 1: just below the first doubled bracket end where chi2_cdf rounds to 1.
  const std::pair<double, double> ends[] = {{1.0, 128.0}, {2.0, 128.0}, {3.0, 96.0}};
  for (const auto& [k, end] : ends) {
    const double x = chi2_quantile(1.0, k);
    EXPECT_LT(x, end) << k;
    EXPECT_GE(x, end * (1.0 - 1e-12)) << k;
  }
  // q > 1: the bracket grows to 2⁴⁰ (the first doubling of 2 past 1e12).
  const double past = chi2_quantile(1.5, 2.0);
  EXPECT_LT(past, 1099511627776.0);
  EXPECT_GE(past, 1099511627776.0 * (1.0 - 1e-12));
  // NaN: no bracket growth, every step bisects upwards.
  EXPECT_EQ(chi2_quantile(kNaN, 2.0), 1.9999999999990905);
  EXPECT_LT(chi2_quantile(kNaN, 7.0), 7.0);
  EXPECT_GT(chi2_quantile(kNaN, 7.0), 7.0 * (1.0 - 1e-12));
  // k = 0: chi2_cdf is NaN below 2, so every q bisects to 1 − 2⁻⁴¹.
  for (const double q : {0.1, 0.5, 0.975, 0.0, 2.0, kNaN}) EXPECT_EQ(chi2_quantile(q, 0.0), 0.9999999999995453) << q;
}

}  // namespace
