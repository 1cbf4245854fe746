/*
 * Builds a frame of reference for a data matrix: an origin for each column and one power-of-two
 * unit, both taken from the binary exponents of each column's deviations from a centre.
 * deviation_exponents finds, per column, the exponent of the lower median nonzero deviation by
 * counting exponents; unit_exponent averages them, rounded down; DataFrame::of keeps a column's
 * centre as its origin only when that centre lies far out at the column's scale. data, location_in
 * and scatter_in move values into the frame, and location_back and scatter_back undo it;
 * scatter_back also rejects a diagonal that comes out non-finite or below the normal range.
 */
#include "morlith/multivariate/data_frame.hpp"

#include "morlith/multivariate/tyler.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "morlith_core/error.hpp"
#include "morlith_core/far_offset.hpp"

namespace morlith::multivariate::internal {

namespace {

using morlith_core::Result;
using morlith_core::RobustError;

// kLeastExponent is the exponent of the smallest subnormal, 2^-1074; the largest finite double has
// 1024, so 1025 and 1026 lie beyond every finite value.
constexpr int kLeastExponent = -1073;
constexpr int kBeyondExponent = 1025;
constexpr int kInfiniteExponent = 1026;

// The E of the lower median of the nonzero |x_ij − c_j| of one column, from
// a count of their E: E is monotone in the value. Only the span of exponents
// that occur is read and cleared again, so `counts` stays all zero between
// columns and a short column costs about its own length.
std::optional<int> column_exponent(Eigen::Ref<const Eigen::VectorXd> column, double centre,
                                   std::vector<std::uint64_t>& counts) {
  std::uint64_t nonzero = 0;
  std::size_t low = counts.size();
  std::size_t high = 0;
  for (const double v : column) {
    const double d = std::abs(v - centre);
    if (!(d > 0.0)) continue;  // zero or NaN
    // A deviation where overflows(v, centre) holds is counted at 1025, apart from the 1026 that
    // binary_exponent gives an infinite one, so only a median at 1026 yields no exponent.
    const int exponent = overflows(v, centre) ? kBeyondExponent : binary_exponent(d);
    const auto slot = static_cast<std::size_t>(exponent - kLeastExponent);
    ++counts[slot];
    ++nonzero;
    low = std::min(low, slot);
    high = std::max(high, slot);
  }
  if (nonzero == 0) return std::nullopt;
  // The lower median is the value of rank (nonzero − 1) / 2 from 0.
  std::uint64_t below = 0;
  std::size_t median = low;
  for (std::size_t slot = low; slot <= high; ++slot) {
    below += counts[slot];
    // With 4 nonzero deviations the wanted rank is 1: the median is the first slot whose running
    // count reaches 2.
    if (below > (nonzero - 1) / 2) {
      median = slot;
      break;
    }
  }
  std::fill(counts.begin() + static_cast<std::ptrdiff_t>(low), counts.begin() + static_cast<std::ptrdiff_t>(high) + 1, 0);
  const int exponent = static_cast<int>(median) + kLeastExponent;
  if (exponent == kInfiniteExponent) return std::nullopt;
  return exponent;
}

}  // namespace

// The exponent e with v in [2^(e−1), 2^e): 1.0 has the biased field 1023 and gets 1; a subnormal
// takes ilogb + 1 to keep the same convention.
int binary_exponent(double v) {
  const auto biased = static_cast<int>((std::bit_cast<std::uint64_t>(v) >> 52) & 0x7ff);
  if (biased == 0x7ff) return kInfiniteExponent;
  return biased == 0 ? std::ilogb(v) + 1 : biased - 1022;
}

std::vector<std::optional<int>> deviation_exponents(Eigen::Ref<const Eigen::MatrixXd> x,
                                                    const Eigen::VectorXd& centre) {
  // One slot per exponent from −1073 to 1026 (2,100 in all), shared by every column because
  // column_exponent clears what it used.
  std::vector<std::uint64_t> counts(static_cast<std::size_t>(kInfiniteExponent - kLeastExponent + 1));
  std::vector<std::optional<int>> exponents;
  exponents.reserve(static_cast<std::size_t>(x.cols()));
  for (Eigen::Index j = 0; j < x.cols(); ++j) exponents.push_back(column_exponent(x.col(j), centre[j], counts));
  return exponents;
}

int unit_exponent(const std::vector<std::optional<int>>& exponents) {
  std::int64_t sum = 0;
  std::int64_t columns = 0;
  for (const std::optional<int>& e : exponents) {
    if (!e) continue;
    sum += *e;
    ++columns;
  }
  // Columns without an exponent are left out; with none at all the unit is 2^0.
  if (columns == 0) return 0;
  // Rounded towards −∞ (integer division truncates towards zero).
  const std::int64_t quotient = sum / columns;
  // Exponents 3 and −4 sum to −1; the truncated quotient 0 times 2 exceeds −1, so the unit is −1,
  // that is floor(−0.5).
  return static_cast<int>(quotient * columns > sum ? quotient - 1 : quotient);
}

DataFrame DataFrame::of(Eigen::Ref<const Eigen::MatrixXd> x, const Eigen::VectorXd& centre, bool rescale) {
  const std::vector<std::optional<int>> exponents = deviation_exponents(x, centre);
  Eigen::VectorXd origin = Eigen::VectorXd::Zero(x.cols());
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    const std::optional<int>& e = exponents[static_cast<std::size_t>(j)];
    // A column keeps origin 0 unless its centre is finite, it has an exponent, and far_from_origin
    // judges the centre far against 2^e.
    if (e && std::isfinite(centre[j]) && morlith_core::far_from_origin(centre[j], std::ldexp(1.0, *e))) {
      origin[j] = centre[j];
    }
  }
  return DataFrame(std::move(origin), rescale ? unit_exponent(exponents) : 0);
}

DataFrame DataFrame::about_medians(Eigen::Ref<const Eigen::MatrixXd> x) {
  return of(x, tyler::coordinatewise_median(x), /*rescale=*/false);
}

Eigen::MatrixXd DataFrame::data(Eigen::Ref<const Eigen::MatrixXd> x) const {
  // The shift comes before the scaling, the reverse of location_back.
  const PowerOfTwo to_unit(-unit_);
  Eigen::MatrixXd moved(x.rows(), x.cols());
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    const double o = origin_[j];
    for (Eigen::Index i = 0; i < x.rows(); ++i) moved(i, j) = to_unit(x(i, j) - o);
  }
  return moved;
}

Eigen::VectorXd DataFrame::location_in(const Eigen::VectorXd& location) const {
  const PowerOfTwo to_unit(-unit_);
  Eigen::VectorXd moved(location.size());
  for (Eigen::Index j = 0; j < location.size(); ++j) moved[j] = to_unit(location[j] - origin_[j]);
  return moved;
}

Eigen::MatrixXd DataFrame::scatter_in(const Eigen::MatrixXd& scatter) const {
  // A scatter is quadratic in the data, so it takes the unit twice and needs no origin.
  return scatter.unaryExpr(PowerOfTwo(-2 * unit_));
}

Eigen::VectorXd DataFrame::location_back(const Eigen::VectorXd& location) const {
  const PowerOfTwo to_data(unit_);
  Eigen::VectorXd back(location.size());
  for (Eigen::Index j = 0; j < location.size(); ++j) {
    const double scaled = to_data(location[j]);
    // An origin of 0 leaves the value as it is, sign of zero included.
    back[j] = origin_[j] == 0.0 ? scaled : origin_[j] + scaled;
  }
  return back;
}

Result<Eigen::MatrixXd> DataFrame::scatter_back(const Eigen::MatrixXd& scatter) const {
  Eigen::MatrixXd back = scatter.unaryExpr(PowerOfTwo(2 * unit_));
  // Rejects NaN, infinities, zeros, negatives and subnormals on the diagonal.
  const auto normal = [](double v) { return std::isfinite(v) && v >= std::numeric_limits<double>::min(); };
  if (!back.diagonal().unaryExpr(normal).all()) return RobustError::singular_matrix();
  return back;
}

}  // namespace morlith::multivariate::internal
