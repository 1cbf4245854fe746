#pragma once
// distances_from: the robust (Mahalanobis) distances of every row of x under
// a location μ and a scatter S,
//
//   d_i = √((x_i − μ)ᵀ S⁻¹ (x_i − μ)),
//
// with S⁻¹ from the Cholesky factor of S's lower triangle
// (linalg::spd_inverse_logdet) and the squares from linalg::mahalanobis_sq.
// Nothing is clamped.
//
// Rows that the arithmetic cannot measure as it stands (far_distance):
// - a row that holds ±inf but no NaN, about a finite μ, lies infinitely far
//   from μ under any positive definite S: its distance is +inf. IEEE
//   arithmetic would give NaN (inf − inf between the terms of the square),
//   which no cut-off flags and which sorts first when negative.
// - a finite row so far out that the terms of its square overflow with
//   opposite signs is measured in units of its largest centred coordinate
//   instead; its distance is +inf when its square does not fit in a double,
//   as for a row whose terms all overflow upwards.
// - a row with a NaN coordinate, or any row about a location that is not
//   finite, keeps the NaN (or infinite) distance the arithmetic gives.
//
// S is factorised before x is looked at, so a scatter that is not positive
// definite fails with SingularMatrix even when x has no rows. The squares
// fail the same way when a row that is finite about μ gets a negative or NaN
// square that is not an overflow: S passed the factorisation, but not by
// enough for its inverse to measure that row. Shapes are the caller's: x
// n × p, μ at least p entries, S p × p (see linalg.hpp).
//
// far_distance(row, μ, W) is that second look for one row whose square
// under μ and the inverse W (as linalg::mahalanobis_sq forms it) is not a
// number ≥ 0: +inf or the rescaled distance as above, or nothing when μ is
// not finite, the row holds a NaN, or the row is finite about μ and its terms
// did not overflow. It costs O(p²), and only the rows whose square failed
// need it, so finite data keep every bit of their distances.

#include <Eigen/Core>
#include <optional>

#include "morlith_core/result.hpp"

namespace morlith::multivariate {

std::optional<double> far_distance(Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>> row,
                                   Eigen::Ref<const Eigen::VectorXd> location,
                                   Eigen::Ref<const Eigen::MatrixXd> inverse);

morlith_core::Result<Eigen::VectorXd> distances_from(Eigen::Ref<const Eigen::MatrixXd> x,
                                                     Eigen::Ref<const Eigen::VectorXd> location,
                                                     Eigen::Ref<const Eigen::MatrixXd> scatter);

}  // namespace morlith::multivariate
