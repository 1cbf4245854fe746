#include "morlith_core/theory/quadrature.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "morlith_core/fatal.hpp"

namespace morlith_core::theory {
namespace {

// Sweeps allowed per eigenvalue; the iteration converges cubically, so a
// handful suffice and 50 only guards against a broken matrix.
constexpr int MAX_SWEEPS = 50;

// The symmetric tridiagonal matrix being diagonalised, plus the first row of
// its accumulated eigenvector matrix: the weights need nothing else, which
// keeps the work O(n^2) instead of O(n^3).
struct Tridiagonal {
  std::vector<double> diagonal;
  std::vector<double> off_diagonal;  // off_diagonal[i] couples i and i+1
  std::vector<double> first_row;
};

Tridiagonal hermite_jacobi_matrix(std::size_t n) {
  Tridiagonal t{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0),
                std::vector<double>(n, 0.0)};
  // Recurrence He_{k+1}(x) = x He_k(x) - k He_{k-1}(x): zero diagonal and
  // off-diagonal sqrt(k) once symmetrised.
  for (std::size_t i = 0; i + 1 < n; ++i) t.off_diagonal[i] = std::sqrt(static_cast<double>(i + 1));
  t.first_row[0] = 1.0;
  return t;
}

// The first m >= l whose coupling to m+1 is negligible next to its
// neighbours' diagonal; n-1 when every coupling still counts.
std::size_t split_point(const Tridiagonal& t, std::size_t l) {
  const std::size_t n = t.diagonal.size();
  std::size_t m = l;
  for (; m + 1 < n; ++m) {
    const double dd = std::fabs(t.diagonal[m + 1]) + std::fabs(t.diagonal[m]);
    if (std::fabs(t.off_diagonal[m]) + dd == dd) break;
  }
  return m;
}

// One implicit QL sweep with Wilkinson's shift over the block l..m.
void ql_sweep(Tridiagonal& t, std::size_t l, std::size_t m) {
  std::vector<double>& d = t.diagonal;
  std::vector<double>& e = t.off_diagonal;
  std::vector<double>& z = t.first_row;

  double g = (d[l + 1] - d[l]) / (e[l] + e[l]);
  double r = std::hypot(g, 1.0);
  g = e[l] / (g + std::copysign(r, g)) + (d[m] - d[l]);
  double s = 1.0;
  double c = 1.0;
  double p = 0.0;
  for (std::size_t i = m; i-- > l;) {
    const double f = s * e[i];
    const double b = c * e[i];
    r = std::hypot(f, g);
    e[i + 1] = r;
    if (r == 0.0) {
      // The matrix split below i+1 during the sweep: recover and let the
      // split test restart on the smaller block.
      d[i + 1] -= p;
      e[m] = 0.0;
      return;
    }
    s = f / r;
    c = g / r;
    g = d[i + 1] - p;
    r = (d[i] - g) * s + b * (2.0 * c);
    p = s * r;
    d[i + 1] = g + p;
    g = c * r - b;
    const double zi = z[i];
    const double zi1 = z[i + 1];
    z[i] = c * zi - s * zi1;
    z[i + 1] = c * zi1 + s * zi;
  }
  d[l] -= p;
  e[l] = g;
  e[m] = 0.0;
}

void diagonalise(Tridiagonal& t) {
  const std::size_t n = t.diagonal.size();
  for (std::size_t l = 0; l < n; ++l) {
    for (int sweeps = 0;; ++sweeps) {
      const std::size_t m = split_point(t, l);
      if (m == l) break;
      if (sweeps == MAX_SWEEPS) fatal("gauss_hermite: QL failed to converge");
      ql_sweep(t, l, m);
    }
  }
}

}  // namespace

QuadratureRule gauss_hermite(std::size_t n) {
  if (n == 0) fatal("gauss_hermite requires n >= 1");
  Tridiagonal t = hermite_jacobi_matrix(n);
  diagonalise(t);

  // A NaN eigenvalue would make the order below meaningless.
  if (std::any_of(t.diagonal.begin(), t.diagonal.end(), [](double x) { return std::isnan(x); })) {
    fatal("gauss_hermite: NaN node");
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&t](std::size_t i, std::size_t j) { return t.diagonal[i] < t.diagonal[j]; });

  QuadratureRule rule{std::vector<double>(n), std::vector<double>(n)};
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = order[k];
    rule.nodes[k] = t.diagonal[i];
    // The first eigenvector component squared, times the density's total
    // mass, which is 1 for the standard normal.
    rule.weights[k] = t.first_row[i] * t.first_row[i];
  }
  return rule;
}

}  // namespace morlith_core::theory
