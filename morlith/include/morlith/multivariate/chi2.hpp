#pragma once
// The χ² distribution with k degrees of freedom: its distribution function
// and its quantile, for distance cut-offs and consistency factors.
//
//   chi2_cdf(x, k)      = P(X ≤ x) = P(k/2, x/2), the regularised lower
//                         incomplete gamma function
//   chi2_quantile(q, k) = the x at which chi2_cdf(x, k) crosses q
//
// Both are total: no failure, no argument test, no allocation, no state. The
// degrees of freedom are a double because callers pass p or p + 2.
//
// chi2_cdf, with a = k/2 and t = x/2:
//   t ≤ 0                 +0.0, whatever k is (NaN included); NaN x gives NaN
//   t < 1 + a             the power series of the lower incomplete gamma,
//                         stopped when a term falls below 1e-16 of the sum
//                         (at most 1000 terms)
//   otherwise             1 − (upper incomplete gamma by the modified Lentz
//                         continued fraction; at most 999 iterations, stop
//                         when |del − 1| < 1e-16, tiny denominators floored
//                         at 1e-300)
//   Both share the prefactor exp(a·ln t − t − lnΓ(a)).
//
// chi2_quantile brackets the root in [0, hi], hi = max(k, 1) doubled while
// chi2_cdf(hi) < q and hi < 1e12, then runs at most 200 safeguarded Newton
// steps (a Newton step that leaves the open bracket, or a zero density, is
// replaced by bisection) until the bracket is no wider than x·1e-12. So the
// answer is within about 1e-12 relative of where chi2_cdf as computed crosses
// q, tiny lower-tail quantiles included (1.5707963267948966e-24 for q = 1e-12
// at k = 1). In the far upper tail the answer can be no better than
// chi2_cdf itself, whose 1 − (upper tail) form has an absolute rounding error
// of about 1e-16: near q = 1 − 1e-12 that is a relative 1e-4 of the tail,
// and a few 1e-6 of the quantile.
//
// Values outside the usual ranges follow from the steps and reach direct
// callers unchanged; the user-facing cut-offs refuse a q outside (0, 1)
// before it gets here (mahalanobis.hpp):
//   q ≤ 0           the 200 steps run out: a value in (0, 1e-12) for small
//                   k, far from 0 for many degrees of freedom (k = 1000: 264.9)
//   q = 1           just below the first doubled bracket end where chi2_cdf
//                   rounds to exactly 1 (128 for k = 1 and 2)
//   q > 1           just below the bracket end ≥ 1e12
//   q NaN           just below max(k, 1)
//   k = 0           chi2_cdf is NaN on (0, 2) and 1 from 2 on;
//                   chi2_quantile(q, 0) = 1 − 2⁻⁴¹ for every q

namespace morlith::multivariate::chi2 {

double chi2_cdf(double x, double k);
double chi2_quantile(double q, double k);

}  // namespace morlith::multivariate::chi2
