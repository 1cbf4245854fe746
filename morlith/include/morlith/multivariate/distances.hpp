#pragma once
// distances_from: the robust (Mahalanobis) distances of every row of x under
// a location μ and a scatter S,
//
//   d_i = √((x_i − μ)ᵀ S⁻¹ (x_i − μ)),
//
// with S⁻¹ from the Cholesky factor of S's lower triangle
// (linalg::spd_inverse_logdet) and the squares from linalg::mahalanobis_sq.
// A row with a NaN coordinate (or one that is infinite, or a location that
// is) has a NaN or infinite distance; nothing is clamped.
//
// S is factorised before x is looked at, so a scatter that is not positive
// definite fails with SingularMatrix even when x has no rows. The squares
// fail the same way when a row that is finite about μ gets a negative or NaN
// one: S passed the factorisation, but not by enough for its inverse to
// measure that row. The exception is a row so far out that the terms of its
// square overflow with opposite signs: it is measured in units of its largest
// centred coordinate instead, and its distance is +inf when its square does
// not fit in a double, as for a row whose terms all overflow upwards. Shapes
// are the caller's: x n × p, μ at least p entries, S p × p (see linalg.hpp).

#include <Eigen/Core>

#include "morlith_core/result.hpp"

namespace morlith::multivariate {

morlith_core::Result<Eigen::VectorXd> distances_from(Eigen::Ref<const Eigen::MatrixXd> x,
                                                     Eigen::Ref<const Eigen::VectorXd> location,
                                                     Eigen::Ref<const Eigen::MatrixXd> scatter);

}  // namespace morlith::multivariate
