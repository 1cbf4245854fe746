#include "morlith/multivariate/distances.hpp"

#include "morlith/multivariate/linalg.hpp"

namespace morlith::multivariate {

morlith_core::Result<Eigen::VectorXd> distances_from(Eigen::Ref<const Eigen::MatrixXd> x,
                                                     Eigen::Ref<const Eigen::VectorXd> location,
                                                     Eigen::Ref<const Eigen::MatrixXd> scatter) {
  const auto inverse = linalg::spd_inverse_logdet(scatter);
  if (!inverse) return inverse.error();
  return linalg::mahalanobis_sq(x, location, inverse->inverse).cwiseSqrt().eval();
}

}  // namespace morlith::multivariate
