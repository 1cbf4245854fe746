#pragma once
// Gauss-Hermite quadrature against the standard normal density.
//
// Every expectation of the asymptotic theory is E[f(Z)] for Z ~ N(0, 1),
// approximated by sum_k w_k f(x_k). The n-point rule is exact for
// polynomials of degree below 2n and, because the normal density has total
// mass 1, its weights sum to 1. It is built by the Golub-Welsch method: the
// nodes are the eigenvalues of the Jacobi matrix of the probabilists' Hermite
// polynomials (zero diagonal, off-diagonal sqrt(1), ..., sqrt(n-1)), and each
// weight is the square of the first component of the matching unit
// eigenvector.
//
// The rule is rebuilt on every call and never cached: it costs O(n^2) for
// the 128 nodes the library uses, negligible next to any fit, and a cache
// would be shared mutable state.

#include <cstddef>
#include <vector>

namespace morlith_core::theory {

// The node count every caller of the theory functions passes.
inline constexpr std::size_t QUADRATURE_NODES = 128;

struct QuadratureRule {
  std::vector<double> nodes;    // ascending
  std::vector<double> weights;  // positive, summing to 1 up to rounding
};

// The n-point rule. n = 0 is a broken invariant (fatal), as is a failure of
// the eigenvalue iteration to converge, which does not happen for any n the
// library uses.
QuadratureRule gauss_hermite(std::size_t n);

}  // namespace morlith_core::theory
