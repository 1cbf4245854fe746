#pragma once
// The dense-matrix steps that every location–scatter estimator shares.
//
// x is an n × p data matrix (row i is observation i), a location is a
// p-vector, a scatter a symmetric p × p matrix. All functions read their
// arguments, return new values and keep nothing.
//
//   center(x, μ)                 xc with xc_ij = x_ij − μ_j
//   mahalanobis_sq(x, μ, W)      d²_i = (x_i − μ)ᵀ W (x_i − μ) for every row, W
//                                usually an inverse scatter: the product
//                                P = xc·W and the row sums of P ∘ xc, taken
//                                over cache-sized blocks of rows, so never an
//                                n × n (nor an n × p) temporary. W is used as
//                                given (it need not be symmetric); nothing is
//                                clamped, so rounding may leave d²_i < 0.
//   mean_covariance(x)           column means, and (xcᵀ·xc)/(n − 1), or /1 for
//                                a single row (whose covariance is then 0);
//                                exactly symmetric. A column far from the
//                                origin (morlith_core/far_offset.hpp: mean
//                                beyond 2^8 standard deviations) has its
//                                mean corrected by the mean of its exact
//                                deviations, so its mean and deviations do
//                                not carry the rounding of its offset
//   spd_logdet(S)                ln det S = 2 Σ ln L_ii from the Cholesky
//                                factor S = L·Lᵀ
//   spd_inverse_logdet(S)        S⁻¹ from the same factor, full and exactly
//                                symmetric, with ln det S
//   symmetric_eigen(S)           eigenvalues nondecreasing, eigenvectors as
//                                orthonormal columns (column k ↔ value k)
//   pivots_clear_of_rounding(L, L⁻¹, S)
//                                true when every pivot d_k = L_kk² of the
//                                lower Cholesky factor L of S is a normal
//                                number above 64·ε·(S_kk + Σ_{j<k} v_j² S_jj),
//                                with v the coefficients of variable k
//                                regressed on the earlier ones (so false for
//                                a NaN pivot or a non-finite S_kk): the test
//                                behind SingularMatrix, for callers that
//                                factorise S themselves. Every S whose
//                                correlation matrix has condition number
//                                below about 7e13 passes (linalg.cpp says
//                                why and how it was measured).
//
// Only the lower triangle of S, diagonal included, is ever read by the three
// factorising functions: a caller may leave anything, NaN included, in the
// strictly upper triangle. A 0 × 0 S has log-determinant 0.
//
// Failures: the factorising functions return SingularMatrix when S is not
// numerically positive definite — a pivot that does not pass
// pivots_clear_of_rounding (one that is not positive, is lost in the
// rounding of an exactly singular S, or is not a normal number), a NaN
// anywhere in the lower triangle (it reaches a pivot or the log-determinant),
// an infinite diagonal entry — with the finiteness test made before any
// inverse is formed; spd_inverse_logdet also fails when the inverse
// overflows (S positive definite but too small for its inverse to be
// represented). symmetric_eigen returns
// SingularMatrix when the eigensolver does not converge or yields an
// eigenvalue that is not finite (a NaN or infinite entry in the lower
// triangle ends in one of the two).
//
// Preconditions (a violation is a caller's bug and fatal): S is square; the
// location has at least p entries (only the first p are used); W is p × p;
// mean_covariance gets at least one row.

#include <Eigen/Core>

#include "morlith_core/result.hpp"

namespace morlith::multivariate::linalg {

struct MeanCovariance {
  Eigen::VectorXd mean;        // p
  Eigen::MatrixXd covariance;  // p × p
};

struct InverseLogdet {
  Eigen::MatrixXd inverse;  // p × p, symmetric
  double logdet;            // natural logarithm
};

struct SymmetricEigen {
  Eigen::VectorXd eigenvalues;   // p, nondecreasing
  Eigen::MatrixXd eigenvectors;  // p × p, orthonormal columns
};

Eigen::MatrixXd center(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> location);

Eigen::VectorXd mahalanobis_sq(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> location,
                               Eigen::Ref<const Eigen::MatrixXd> w);

MeanCovariance mean_covariance(Eigen::Ref<const Eigen::MatrixXd> x);

morlith_core::Result<double> spd_logdet(Eigen::Ref<const Eigen::MatrixXd> s);

morlith_core::Result<InverseLogdet> spd_inverse_logdet(Eigen::Ref<const Eigen::MatrixXd> s);

morlith_core::Result<SymmetricEigen> symmetric_eigen(Eigen::Ref<const Eigen::MatrixXd> s);

bool pivots_clear_of_rounding(Eigen::Ref<const Eigen::MatrixXd> factor, Eigen::Ref<const Eigen::MatrixXd> inverse_factor,
                              Eigen::Ref<const Eigen::MatrixXd> s);

}  // namespace morlith::multivariate::linalg
