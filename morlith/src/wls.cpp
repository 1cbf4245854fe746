#include "morlith/wls.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

namespace morlith::wls {
namespace {

using morlith_core::Result;
using morlith_core::RobustError;

constexpr double EPSILON = 2.220446049250313e-16;  // 2⁻⁵²

std::uint64_t count(Eigen::Index size) { return static_cast<std::uint64_t>(size); }

// The shape and weight checks, in the order callers rely on for which error
// they see first.
std::optional<RobustError> first_input_error(Eigen::Ref<const Eigen::MatrixXd> x,
                                             Eigen::Ref<const Eigen::VectorXd> y,
                                             Eigen::Ref<const Eigen::VectorXd> w) {
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  if (y.size() != n) return RobustError::dimension_mismatch(count(n), count(y.size()));
  if (w.size() != n) return RobustError::dimension_mismatch(count(n), count(w.size()));
  if (p == 0) return RobustError::singular_matrix();
  if (n < p) return RobustError::insufficient_data(count(p), count(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    // Written so that NaN fails too; -0.0 < 0 is false, so -0.0 passes.
    if (!std::isfinite(w[i]) || w[i] < 0.0) return RobustError::invalid_weight(w[i]);
  }
  return std::nullopt;
}

bool has_full_rank(const Eigen::MatrixXd& r, Eigen::Index rows) {
  const Eigen::Index p = r.cols();
  double largest = 0.0;
  for (Eigen::Index i = 0; i < p; ++i) {
    const double magnitude = std::abs(r(i, i));
    if (magnitude > largest) largest = magnitude;  // a NaN never compares greater
  }
  const double tau = (static_cast<double>(rows) * largest) * EPSILON;
  for (Eigen::Index i = 0; i < p; ++i) {
    if (!(std::abs(r(i, i)) > tau)) return false;  // also rejects NaN
  }
  return true;
}

// rhs ← Qᵀ·rhs for the p reflectors of the factorisation, applied in order
// H₀, H₁, … with H_k = I − τ_k·v_k·v_kᵀ and v_k = (1, stored essential part).
// Done by hand because Eigen's HouseholderSequence allocates a temporary of
// length n for every reflector applied to a vector.
void apply_q_transpose(const Eigen::ColPivHouseholderQR<Eigen::MatrixXd>& qr, Eigen::VectorXd& rhs) {
  const Eigen::MatrixXd& packed = qr.matrixQR();
  const Eigen::Index n = packed.rows();
  for (Eigen::Index k = 0; k < packed.cols(); ++k) {
    const auto essential = packed.col(k).tail(n - k - 1);
    auto below = rhs.tail(n - k - 1);
    const double projection = qr.hCoeffs()[k] * (rhs[k] + essential.dot(below));
    rhs[k] -= projection;
    below -= projection * essential;
  }
}

}  // namespace

Result<Eigen::VectorXd> weighted_least_squares(Eigen::Ref<const Eigen::MatrixXd> x,
                                               Eigen::Ref<const Eigen::VectorXd> y,
                                               Eigen::Ref<const Eigen::VectorXd> w) {
  Workspace workspace;
  return weighted_least_squares(x, y, w, workspace);
}

Result<Eigen::VectorXd> weighted_least_squares(Eigen::Ref<const Eigen::MatrixXd> x,
                                               Eigen::Ref<const Eigen::VectorXd> y,
                                               Eigen::Ref<const Eigen::VectorXd> w, Workspace& workspace) {
  if (const auto error = first_input_error(x, y, w)) return *error;
  const Eigen::Index p = x.cols();

  Eigen::VectorXd& sqrt_w = workspace.sqrt_weights_;
  sqrt_w = w.cwiseSqrt();
  Eigen::VectorXd& rhs = workspace.scaled_response_;
  rhs = sqrt_w.cwiseProduct(y);
  // The diagonal product is evaluated straight into the factorisation's own
  // storage, so the scaled design exists once.
  auto& qr = workspace.qr_;
  qr.compute(sqrt_w.asDiagonal() * x);
  if (!has_full_rank(qr.matrixQR(), x.rows())) return RobustError::singular_matrix();

  // The least-squares solve, done in place on the scaled response rather than
  // through qr.solve(), which copies it. Every pivot passed the rank test, so
  // all p reflectors and the full triangle take part.
  apply_q_transpose(qr, rhs);
  qr.matrixQR().topLeftCorner(p, p).triangularView<Eigen::Upper>().solveInPlace(rhs.head(p));
  Eigen::VectorXd beta(p);
  const auto& permutation = qr.colsPermutation().indices();
  for (Eigen::Index i = 0; i < p; ++i) beta[permutation[i]] = rhs[i];
  return beta;
}

}  // namespace morlith::wls
