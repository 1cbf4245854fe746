#include "morlith/multivariate/distances.hpp"

#include "morlith/multivariate/linalg.hpp"
#include "morlith_core/error.hpp"

namespace morlith::multivariate {

namespace {

// A row that is finite about the location can only get a NaN or negative
// square from an inverse that is not positive definite in the arithmetic
// that used it; a row (or a location) with a NaN or an infinity has no
// distance to speak of and keeps the NaN.
bool squares_usable(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Ref<const Eigen::VectorXd> location,
                    const Eigen::VectorXd& squares) {
  const auto mu = location.head(x.cols()).transpose();
  for (Eigen::Index i = 0; i < squares.size(); ++i) {
    if (!(squares[i] >= 0.0) && (x.row(i) - mu).allFinite()) return false;
  }
  return true;
}

}  // namespace

morlith_core::Result<Eigen::VectorXd> distances_from(Eigen::Ref<const Eigen::MatrixXd> x,
                                                     Eigen::Ref<const Eigen::VectorXd> location,
                                                     Eigen::Ref<const Eigen::MatrixXd> scatter) {
  const auto inverse = linalg::spd_inverse_logdet(scatter);
  if (!inverse) return inverse.error();
  Eigen::VectorXd squares = linalg::mahalanobis_sq(x, location, inverse->inverse);
  if (!squares_usable(x, location, squares)) return morlith_core::RobustError::singular_matrix();
  return squares.cwiseSqrt().eval();
}

}  // namespace morlith::multivariate
