#include "morlith/multivariate/linalg.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include "morlith_core/error.hpp"
#include "morlith_core/far_offset.hpp"
#include "morlith_core/fatal.hpp"

namespace morlith::multivariate::linalg {

namespace {

using morlith_core::Result;
using morlith_core::RobustError;

using Cholesky = Eigen::LLT<Eigen::MatrixXd, Eigen::Lower>;

void require_square(Eigen::Ref<const Eigen::MatrixXd> s, const char* operation) {
  if (s.rows() != s.cols()) {
    morlith_core::fatal(std::string(operation) + " of a non-square " + std::to_string(s.rows()) + " x " +
                        std::to_string(s.cols()) + " matrix");
  }
}

void require_location(Eigen::Index p, Eigen::Ref<const Eigen::VectorXd> location) {
  if (location.size() < p) {
    morlith_core::fatal("location of length " + std::to_string(location.size()) + " for " + std::to_string(p) +
                        " columns");
  }
}

// The lower-triangle factor and its log-determinant, or SingularMatrix. Eigen
// reports only a pivot that compares ≤ 0; a NaN pivot passes its test and
// fails the pivot test here, as does an infinite diagonal.
Result<double> factor(Eigen::Ref<const Eigen::MatrixXd> s, Cholesky& cholesky) {
  cholesky.compute(s);
  if (cholesky.info() != Eigen::Success) return RobustError::singular_matrix();
  // L⁻¹ serves the pivot test only: S⁻¹ is still formed by the factor's own
  // solve, so that every distance keeps its bits.
  Eigen::MatrixXd inverse_factor = Eigen::MatrixXd::Identity(s.rows(), s.cols());
  cholesky.matrixL().solveInPlace(inverse_factor);
  if (!pivots_clear_of_rounding(cholesky.matrixLLT(), inverse_factor, s)) return RobustError::singular_matrix();
  const auto& l = cholesky.matrixLLT();
  double half = 0.0;
  for (Eigen::Index i = 0; i < l.rows(); ++i) half = half + std::log(l(i, i));
  const double logdet = half + half;
  if (!std::isfinite(logdet)) return RobustError::singular_matrix();
  return logdet;
}

// (xcᵀ·xc)/(n − 1), or /1 for a single row. Only the lower triangle of the
// Gram matrix is formed (half the work), then mirrored, so the covariance is
// exactly symmetric.
Eigen::MatrixXd covariance_of(const Eigen::MatrixXd& xc) {
  const Eigen::Index n = xc.rows();
  const double divisor = n >= 2 ? static_cast<double>(n - 1) : 1.0;
  Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(xc.cols(), xc.cols());
  // Eigen's product kernels index into the data of an empty operand (a null
  // pointer): with no columns there is nothing to form.
  if (xc.cols() > 0) gram.selfadjointView<Eigen::Lower>().rankUpdate(xc.transpose());
  Eigen::MatrixXd covariance = gram.selfadjointView<Eigen::Lower>();
  covariance /= divisor;
  return covariance;
}

}  // namespace

Eigen::MatrixXd center(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> location) {
  require_location(x.cols(), location);
  return x.rowwise() - location.head(x.cols()).transpose();
}

Eigen::VectorXd mahalanobis_sq(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> location,
                               Eigen::Ref<const Eigen::MatrixXd> w) {
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  if (w.rows() != p || w.cols() != p) {
    morlith_core::fatal("mahalanobis_sq: W is " + std::to_string(w.rows()) + " x " + std::to_string(w.cols()) +
                        " for " + std::to_string(p) + " columns");
  }
  require_location(p, location);
  // The product and the row sums run over blocks of rows that stay in cache,
  // instead of an n × p centred copy and an n × p product: the same
  // arithmetic row by row, with a fraction of the memory traffic.
  constexpr Eigen::Index kBlockElements = 16384;
  const Eigen::Index block = std::max<Eigen::Index>(16, kBlockElements / std::max<Eigen::Index>(p, 1));
  const auto mu = location.head(p).transpose();
  Eigen::VectorXd squares(n);
  Eigen::MatrixXd xc;
  Eigen::MatrixXd product;
  for (Eigen::Index start = 0; start < n; start += block) {
    const Eigen::Index rows = std::min(block, n - start);
    xc = x.middleRows(start, rows).rowwise() - mu;
    product.noalias() = xc * w;
    squares.segment(start, rows) = (product.array() * xc.array()).rowwise().sum();
  }
  return squares;
}

MeanCovariance mean_covariance(Eigen::Ref<const Eigen::MatrixXd> x) {
  const Eigen::Index n = x.rows();
  if (n == 0) morlith_core::fatal("mean_covariance of a matrix without rows");
  Eigen::VectorXd mean = x.colwise().sum().transpose() / static_cast<double>(n);
  Eigen::MatrixXd xc = x.rowwise() - mean.transpose();
  Eigen::MatrixXd covariance = covariance_of(xc);
  // A column far from the origin rounds its sum at its offset (far_offset.hpp):
  // the mean drifts and the deviations carry the drift as spread. Its
  // deviations from that mean are exact, though, so their own mean corrects it
  // and the deviations from the corrected mean are exact to their own rounding.
  const Eigen::ArrayXd spread = covariance.diagonal().array().sqrt();
  bool far = false;
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    if (!morlith_core::far_from_origin(mean[j], spread[j])) continue;
    const double drift = xc.col(j).sum() / static_cast<double>(n);
    xc.col(j).array() -= drift;
    mean[j] += drift;
    far = true;
  }
  if (far) covariance = covariance_of(xc);
  return {std::move(mean), std::move(covariance)};
}

Result<double> spd_logdet(Eigen::Ref<const Eigen::MatrixXd> s) {
  require_square(s, "spd_logdet");
  Cholesky cholesky;
  return factor(s, cholesky);
}

Result<InverseLogdet> spd_inverse_logdet(Eigen::Ref<const Eigen::MatrixXd> s) {
  require_square(s, "spd_inverse_logdet");
  Cholesky cholesky;
  const Result<double> logdet = factor(s, cholesky);
  if (!logdet) return logdet.error();
  const Eigen::MatrixXd solved = cholesky.solve(Eigen::MatrixXd::Identity(s.rows(), s.cols()));
  Eigen::MatrixXd inverse = solved.selfadjointView<Eigen::Lower>();
  // A positive-definite S of tiny magnitude can have an inverse beyond the
  // largest double; its distances would be infinite or NaN.
  if (!inverse.allFinite()) return RobustError::singular_matrix();
  return InverseLogdet{std::move(inverse), *logdet};
}

Result<SymmetricEigen> symmetric_eigen(Eigen::Ref<const Eigen::MatrixXd> s) {
  require_square(s, "symmetric_eigen");
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(s, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) return RobustError::singular_matrix();
  // Eigen reports success for some non-finite input (an infinite diagonal
  // entry gives NaN eigenvalues); such a decomposition is no answer either.
  if (!solver.eigenvalues().allFinite()) return RobustError::singular_matrix();
  return SymmetricEigen{solver.eigenvalues(), solver.eigenvectors()};
}

// A pivot d_k = L_kk² is S_kk less what the earlier variables explain of
// variable k: d_k = vᵀ S v over the leading k + 1 rows and columns, with
// v = (−β, 1) and β the coefficients of variable k regressed on the earlier
// ones. When S is singular in exact arithmetic along v, d_k is 0 but for
// rounding: each entry of S carries rounding of relative size ε, about
// ε·√(S_ii·S_jj), and the factorisation adds its own, so d_k is noise of
// either sign and of size about ε·‖w‖², w_j = v_j·√S_jj. The pivot counts
// only when it stands clear of that:
//
//   d_k > kPivotClearance · ε · (S_kk + Σ_{j<k} v_j² S_jj).
//
// The bound is a property of S in correlation units, so it does not depend
// on the units of the variables, and it is kind to conditioning: where the
// correlation matrix C has least eigenvalue λ, d_k/‖w‖² ≥ λ, and
// λ ≥ 1/cond(C) since C's largest eigenvalue is at least 1. With
// kPivotClearance = 64, every S whose correlation matrix has condition number
// below 1/(64ε) ≈ 7e13 passes, whatever p; at condition number 1e12 the
// margin is 70 (the worst case, a least eigenvector ∝ (±1, …, ±1),
// measured 4,549·ε·‖w‖² at p = 100, against 64). Scatters of data that lie
// on a hyperplane in exact arithmetic (integer columns that sum others,
// repeated rows, fewer rows than p + 1, mixed units, large offsets, points
// projected onto a plane) left d_k below 12.5·ε·‖w‖² for every scatter
// that Cholesky accepted, and no fit of such data got through the library
// with 8 in place of 64: a margin of 5 to 8 on that side. A pivot below the
// smallest normal double (data near 1e-154, whose covariance underflows)
// has lost its precision and would overflow the inverse.
//
// Row k of L⁻¹ is (v_j/L_kk)_{j≤k} (L⁻ᵀL⁻¹ is S⁻¹, and column k of the
// inverse of the leading block is v/d_k), so the test reads
// 1 > kPivotClearance · ε · Σ_{j≤k} (L⁻¹)_kj² · S_jj, from one inverse.
bool pivots_clear_of_rounding(Eigen::Ref<const Eigen::MatrixXd> factor, Eigen::Ref<const Eigen::MatrixXd> inverse_factor,
                              Eigen::Ref<const Eigen::MatrixXd> s) {
  constexpr double kPivotClearance = 64.0;
  constexpr double allowance = kPivotClearance * std::numeric_limits<double>::epsilon();
  for (Eigen::Index k = 0; k < s.rows(); ++k) {
    const double pivot = factor(k, k) * factor(k, k);
    const double reach = inverse_factor.row(k).head(k + 1).cwiseAbs2().dot(s.diagonal().head(k + 1));
    // Written so that NaN and infinite values fail.
    if (!(pivot >= std::numeric_limits<double>::min() && allowance * reach < 1.0)) return false;
  }
  return true;
}

}  // namespace morlith::multivariate::linalg
