#include "morlith/multivariate/chi2.hpp"

#include <cmath>

#include <math.h>  // lgamma_r

namespace morlith::multivariate::chi2 {

namespace {

constexpr double kSeriesStop = 1e-16;
constexpr int kSeriesTerms = 1000;
constexpr double kFloor = 1e-300;
// 1 / 1e-300 in doubles: one unit in the last place below the double 1e300.
constexpr double kCeiling = 9.999999999999999e299;
static_assert(kCeiling == 1.0 / kFloor);
constexpr double kFractionStop = 1e-16;
constexpr int kFractionIterations = 999;
constexpr double kBracketLimit = 1e12;
constexpr double kLn2 = 0.6931471805599453;
constexpr int kQuantileIterations = 200;
constexpr double kQuantileStop = 1e-12;

// ln|Γ(a)| through the reentrant lgamma_r: plain lgamma writes the sign to the
// global signgam, which two threads computing cut-offs at once would race on.
double log_gamma(double a) {
#if defined(_MSC_VER)
  return std::lgamma(a);  // MSVC's lgamma keeps no global sign
#else
  int sign = 0;
  return ::lgamma_r(a, &sign);
#endif
}

// Σ tⁿ / (a (a+1) … (a+n)), the series of the lower incomplete gamma.
double lower_series(double a, double t) {
  double sum = 1.0 / a;
  double term = sum;
  double ap = a;
  for (int n = 0; n < kSeriesTerms; ++n) {
    ap = ap + 1.0;
    term = (t / ap) * term;
    sum = sum + term;
    if (std::abs(term) < std::abs(sum) * kSeriesStop) break;
  }
  return sum;
}

// The continued fraction of the upper incomplete gamma (modified Lentz).
double upper_fraction(double a, double t) {
  double b = (t + 1.0) - a;
  double c = kCeiling;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i <= kFractionIterations; ++i) {
    const double fi = static_cast<double>(i);
    const double an = (fi - a) * (-fi);
    b = b + 2.0;
    const double dn = b + an * d;
    const double cn = b + an / c;
    d = std::abs(dn) < kFloor ? kCeiling : 1.0 / dn;
    c = std::abs(cn) < kFloor ? kFloor : cn;
    const double del = c * d;
    h = h * del;
    if (std::abs(del - 1.0) < kFractionStop) break;  // a NaN del never stops
  }
  return h;
}

}  // namespace

double chi2_cdf(double x, double k) {
  const double t = x * 0.5;
  if (t <= 0.0) return 0.0;  // false for NaN, which flows through
  const double a = k * 0.5;
  const double prefactor = std::exp((std::log(t) * a - t) - log_gamma(a));
  if (t < 1.0 + a) return lower_series(a, t) * prefactor;
  return 1.0 - prefactor * upper_fraction(a, t);
}

double chi2_quantile(double q, double k) {
  double hi = k > 1.0 ? k : 1.0;  // a NaN k starts from 1
  double c = chi2_cdf(hi, k);
  while (hi < kBracketLimit && q > c) {
    hi = hi + hi;
    c = chi2_cdf(hi, k);
  }
  double lo = 0.0;
  double x = (lo + hi) * 0.5;

  const double a = k * 0.5;
  const double a_minus_1 = -1.0 + a;
  const double ln2_a = kLn2 * a;
  const double ln_gamma_a = log_gamma(a);
  for (int iteration = 0; iteration < kQuantileIterations; ++iteration) {
    const double diff = chi2_cdf(x, k) - q;
    if (diff > 0.0) {
      hi = x;
    } else {
      lo = x;  // a NaN difference moves the lower end
    }
    const double density =
        x <= 0.0 ? 0.0 : std::exp(((std::log(x) * a_minus_1 + (-x / 2.0)) - ln2_a) - ln_gamma_a);
    const double newton = x - diff / density;
    x = (density > 0.0 && lo < newton && newton < hi) ? newton : (lo + hi) * 0.5;
    // Relative to x itself, also below 1: an absolute width would leave the
    // tiny quantiles of the lower tail (1.6e-24 for q = 1e-12 at k = 1) with
    // no correct digit. A NaN or non-positive x falls back to the width 1e-12.
    if (hi - lo <= (x > 0.0 ? x : 1.0) * kQuantileStop) break;
  }
  return x;
}

}  // namespace morlith::multivariate::chi2
