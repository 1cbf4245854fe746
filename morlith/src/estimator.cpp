#include "morlith/estimator.hpp"

#include <Eigen/LU>

namespace morlith::estimator::internal {

Eigen::MatrixXd scaled_inverse_gram(Eigen::Ref<const Eigen::MatrixXd> x, double factor) {
  const Eigen::MatrixXd gram = x.transpose() * x;
  // No invertibility test on purpose: a zero pivot turns into infinities or
  // NaN in the inverse, which the caller receives unchanged.
  Eigen::MatrixXd inverse = Eigen::PartialPivLU<Eigen::MatrixXd>(gram).inverse();
  inverse *= factor;
  return inverse;
}

}  // namespace morlith::estimator::internal
