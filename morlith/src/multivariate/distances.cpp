#include "morlith/multivariate/distances.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "morlith/multivariate/linalg.hpp"
#include "morlith_core/error.hpp"

namespace morlith::multivariate {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A finite row far enough out overflows its squared distance: where the terms
// of the quadratic form reach +inf and -inf, their sum is NaN, which no
// cut-off flags. Such a row is measured again in units of its largest centred
// coordinate, where nothing overflows before the final scaling, and gets the
// +inf that a row whose terms all overflow upwards gets when its square does
// not fit in a double. Nothing, when its terms did not overflow: its NaN or
// negative square then comes from an inverse that is not positive definite in
// the arithmetic that used it.
std::optional<double> overflowed_distance(const Eigen::VectorXd& centred, Eigen::Ref<const Eigen::MatrixXd> inverse) {
  if ((centred.array() * (inverse * centred).array()).allFinite()) return std::nullopt;
  const double unit = centred.cwiseAbs().maxCoeff();
  const Eigen::VectorXd scaled = centred / unit;
  const double square = scaled.dot(inverse * scaled);
  if (!(square >= 0.0)) return std::nullopt;
  const double distance = unit * std::sqrt(square);
  return std::isfinite(distance * distance) ? distance : kInfinity;
}

}  // namespace

std::optional<double> far_distance(Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>> row,
                                   Eigen::Ref<const Eigen::VectorXd> location,
                                   Eigen::Ref<const Eigen::MatrixXd> inverse) {
  const auto mu = location.head(row.size());
  if (!mu.allFinite()) return std::nullopt;
  const Eigen::VectorXd centred = row.transpose() - mu;
  // About a finite location a NaN here is the row's own.
  if (centred.hasNaN()) return std::nullopt;
  // An infinite coordinate, or a finite one whose centring overflowed.
  if (!centred.allFinite()) return kInfinity;
  return overflowed_distance(centred, inverse);
}

morlith_core::Result<Eigen::VectorXd> distances_from(Eigen::Ref<const Eigen::MatrixXd> x,
                                                     Eigen::Ref<const Eigen::VectorXd> location,
                                                     Eigen::Ref<const Eigen::MatrixXd> scatter) {
  const auto inverse = linalg::spd_inverse_logdet(scatter);
  if (!inverse) return inverse.error();
  const Eigen::VectorXd squares = linalg::mahalanobis_sq(x, location, inverse->inverse);
  Eigen::VectorXd distances = squares.cwiseSqrt();
  const auto mu = location.head(x.cols());
  for (Eigen::Index i = 0; i < squares.size(); ++i) {
    if (squares[i] >= 0.0) continue;
    if (const std::optional<double> far = far_distance(x.row(i), location, inverse->inverse)) {
      distances[i] = *far;
      continue;
    }
    // A row (or a location) with a NaN, or a location with an infinity, has
    // no distance to speak of and keeps its NaN; a finite row that still has
    // none was not measured well enough by S.
    if ((x.row(i).transpose() - mu).allFinite()) return morlith_core::RobustError::singular_matrix();
  }
  return distances;
}

}  // namespace morlith::multivariate
