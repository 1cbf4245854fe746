#pragma once
// The origin and the unit of a data matrix, so that an estimator can fit the
// data moved near the origin and rescaled to unit 1, and move its estimate
// back: the same fit, bit for bit, for the data in any units and at any
// offset far from the origin.
//
// Both are read off each column's deviations from a centre c (a robust
// location, such as the coordinatewise median). Column j's exponent E_j is
// the binary exponent of its lower median nonzero |x_ij − c_j| (2^(E−1) ≤ it
// < 2^E), from a count of the exponents rather than a sort; a column whose
// deviations are all zero or NaN, or whose lower median is infinite, has
// none.
//   - The unit is 2^e, e the mean of the E_j rounded down (0 when no column
//     has one): standard normal data have the unit 1, and a rescale by 2^k
//     moves e by exactly k.
//   - Column j's origin is c_j where the column sits far from the origin,
//     |c_j| > 2^8 · 2^E_j (morlith_core/far_offset.hpp), and 0 elsewhere.
//     Each x_ij − c_j near c_j is then exact, so no sum over the moved data
//     rounds at the offset.
// A frame with origin 0 and unit 1 moves nothing: such data keep the
// estimator's plain path and every bit of it.

#include <Eigen/Core>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "morlith_core/result.hpp"

namespace morlith::multivariate::internal {

// v · 2^k, rounded as std::ldexp rounds it: by one product wherever 2^k is a
// double, since a product by an exact power of two rounds the same way.
class PowerOfTwo final {
 public:
  explicit PowerOfTwo(int k) : k_(k), factor_(std::ldexp(1.0, k)) {}
  double operator()(double v) const { return std::isfinite(factor_) ? v * factor_ : std::ldexp(v, k_); }

 private:
  int k_;
  double factor_;
};

// Whether x − c overflows from finite values: such a deviation is a number
// beyond the largest double, not an infinite one. Both are then at least
// 2^970 in magnitude (morlith_core/midpoint.hpp), so x · 0.5 − c · 0.5 is
// the difference halved, exactly as rounded.
inline bool overflows(double x, double c) { return std::isfinite(x) && std::isfinite(c) && std::isinf(x - c); }

// The binary exponent E of a positive v, 2^(E − 1) ≤ v < 2^E, read from its
// bits. The exponents run from −1073 (the least subnormal) up to 1025, that
// of a difference of finite doubles beyond the largest one; an infinity gets
// 1026.
int binary_exponent(double v);

// E_j for every column, as above; a deviation that overflows from finite
// values counts with its real exponent, 1025.
std::vector<std::optional<int>> deviation_exponents(Eigen::Ref<const Eigen::MatrixXd> x,
                                                    const Eigen::VectorXd& centre);

// e, the mean of the exponents present rounded down; 0 when none is.
int unit_exponent(const std::vector<std::optional<int>>& exponents);

class DataFrame final {
 public:
  DataFrame(Eigen::VectorXd origin, int unit) : origin_(std::move(origin)), unit_(unit) {}

  // The frame of x about `centre`: its far columns' origins, and its unit
  // when `rescale` is set (else unit 1).
  static DataFrame of(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& centre, bool rescale);
  // The frame of x about its coordinatewise median, unit 1.
  static DataFrame about_medians(Eigen::Ref<const Eigen::MatrixXd> x);

  bool moves() const { return unit_ != 0 || (origin_.array() != 0.0).any(); }

  // (x − origin) · 2^−e, each entry formed as one difference and one exact
  // rescale; and a location in the data's coordinates brought into the frame.
  Eigen::MatrixXd data(Eigen::Ref<const Eigen::MatrixXd> x) const;
  Eigen::VectorXd location_in(const Eigen::VectorXd& location) const;
  Eigen::MatrixXd scatter_in(const Eigen::MatrixXd& scatter) const;

  // A location and a scatter of the moved data, back in the data's
  // coordinates: origin + location · 2^e and scatter · 4^e. SingularMatrix
  // when the scatter's diagonal leaves the normal range there (its
  // directions would be lost or infinite).
  Eigen::VectorXd location_back(const Eigen::VectorXd& location) const;
  morlith_core::Result<Eigen::MatrixXd> scatter_back(const Eigen::MatrixXd& scatter) const;

 private:
  Eigen::VectorXd origin_;
  int unit_;
};

}  // namespace morlith::multivariate::internal
