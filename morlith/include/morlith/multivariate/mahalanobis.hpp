#pragma once
// The distance tools that need no fitted estimator: distances under a given
// centre and scatter, the classical mean and covariance, the χ² cut-off and
// the outlier flags it gives.
//
//   mahalanobis_distances(x, μ, S)   distances_from(x, μ, S) after checking
//                                    the shapes against p = x's column count
//   classical_covariance(x)          linalg::mean_covariance(x): column means
//                                    and the covariance with divisor n − 1
//                                    (1 for a single row), with exact zeros
//                                    in the row and column of a variable
//                                    whose values are finite and all equal
//   distance_cutoff(p, q)            c = √chi2_quantile(q, p)
//   outlier_flags(d, p, q)           flag_i = d_i > c, with c computed once
//
// A distance equal to the cut-off is not flagged, and a NaN distance never
// is. Failures of both, in argument order (the first wins):
//   SingularMatrix       p = 0, the error every estimator gives data
//                        without variables (chi2_quantile(q, 0) is a
//                        bisection artefact near 1 for every q, not a
//                        cut-off)
//   InvalidQuantile(q)   unless 0 < q < 1 (NaN fails): outside that range
//                        chi2_quantile returns a number (see chi2.hpp), but
//                        as a cut-off it means nothing, and a percentage
//                        typed for a fraction (97.5 for 0.975) would
//                        otherwise flag no row at all
//
// Failures of mahalanobis_distances, in this order (the first wins):
//   DimensionMismatch(p, len μ)        μ does not have p entries
//   DimensionMismatch(p, rows of S)    S does not have p rows
//   DimensionMismatch(p, cols of S)    S does not have p columns
//   SingularMatrix                     S is not positive definite (even when
//                                      x has no rows; see linalg.hpp), or
//                                      not by enough to measure a finite row
//                                      (see distances.hpp)
// The row count of x is not tested: no rows give no distances.
//
// classical_covariance of an x without rows has no mean; it fails with
// InsufficientData(1, 0) rather than reach mean_covariance's precondition.

#include <cstdint>
#include <span>
#include <vector>

#include <Eigen/Core>

#include "morlith/multivariate/linalg.hpp"
#include "morlith_core/result.hpp"

namespace morlith::multivariate::mahalanobis {

morlith_core::Result<Eigen::VectorXd> mahalanobis_distances(Eigen::Ref<const Eigen::MatrixXd> x,
                                                            Eigen::Ref<const Eigen::VectorXd> location,
                                                            Eigen::Ref<const Eigen::MatrixXd> scatter);

morlith_core::Result<linalg::MeanCovariance> classical_covariance(Eigen::Ref<const Eigen::MatrixXd> x);

morlith_core::Result<double> distance_cutoff(std::uint64_t p, double quantile);

morlith_core::Result<std::vector<bool>> outlier_flags(std::span<const double> distances, std::uint64_t p,
                                                      double quantile);

}  // namespace morlith::multivariate::mahalanobis
