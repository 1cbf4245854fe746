#pragma once
// Tyler's distribution-free M-estimator of shape about a fixed centre.
//
// With the centre μ held fixed (given, or the coordinatewise median) and the
// centred rows yᵢ = xᵢ − μ, start from V = I and repeat
//
//   qᵢ = yᵢᵀ V⁻¹ yᵢ,   S = Σ_{qᵢ > 1e-12·4^e} yᵢ yᵢᵀ / qᵢ,   V′ = S / det(S)^{1/p}
//
// until ‖V′ − V‖_F / ‖V‖_F ≤ tol (the denominator is floored at 1e-30 for its
// square). Every row enters only through its direction yᵢ/‖yᵢ‖, so V is the
// shape of any elliptical law about μ whatever its radial tails, and it is
// defined only up to scale: it is normalised to det V = 1. For the same reason
// the distances √(yᵢᵀ V⁻¹ yᵢ) rank the rows but follow no χ² law;
// outliers_assuming_chi2_radial says in its name that it assumes one.
//
// The data's unit is the power of two 2^e for which the columns' typical
// deviations from μ are about 1: e is the floor of the mean, over the
// columns, of the binary exponent E_j of the lower median of column j's
// nonzero |x_ij − μ_j| (2^(E_j − 1) ≤ it < 2^E_j, a deviation of finite
// values beyond the largest double included; a NaN is left out and an
// infinity counts as large; a column whose median is infinite, or that has
// none, is left out, and e = 0 when no column is left). Standard normal data
// have e = 0.
// The fit runs on the rows divided by 2^e (a deviation beyond the largest
// double is halved first, exactly), which changes no bit of V, so a fit of
// x·2^k gives the same shape and the distances times 2^k whenever x·2^k is
// normal and finite; the mean over the columns follows q, which moves with
// the geometric mean of the columns' units.
//
// A row at the centre has no direction and is skipped: q ≤ 1e-12·4^e, the
// cut-off 1e-12 in the data's unit. A row holding NaN has q = NaN and is
// counted, which makes S NaN: such data fail, nothing is repaired. A row
// without a NaN whose term the arithmetic cannot form, one with an infinite
// coordinate or a finite one whose q overflows in the data's unit, still has
// a direction and is counted with the limit of its term, u uᵀ / (uᵀ V⁻¹ u):
// u = y/max|y_a| for a finite row; for an infinite one u_a = ±1 in its
// infinite coordinates and 0 elsewhere, as for the same row with ±1e300
// there. Its distance is +inf (distances.hpp, in the data's unit). Each row's
// term is formed as (y_a · (1/q)) · y_b and the terms are summed in a fixed
// grouping (see the source), so a fit gives the same bits on every run and
// every processor.
//
// fit(x) fails with, in this order: SingularMatrix when x has no columns;
// InsufficientData(p + 1, n) for n < p + 1 rows; DimensionMismatch(p, length)
// for a given location of the wrong length; NoConvergence(0) when max_iter is
// 0; then, inside an iteration, SingularMatrix when V cannot be inverted,
// InsufficientData(p + 1, m) when only m ≤ p rows are counted, SingularMatrix
// when S is not positive definite or its log-determinant is not finite;
// SingularMatrix when the final distances cannot be formed; NoConvergence
// (max_iter); Interrupted when the caller asks to stop. No setting is
// validated: a negative or NaN tol never converges.

#include <Eigen/Core>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith::multivariate::tyler {

// The median of each column, in IEEE total order (as util::median); x is not
// changed. x has at least one row.
Eigen::VectorXd coordinatewise_median(Eigen::Ref<const Eigen::MatrixXd> x);

struct TylerFit {
  Eigen::VectorXd location;   // the centre used (p)
  Eigen::MatrixXd shape;      // V, symmetric, det V = 1 up to rounding (p × p)
  Eigen::VectorXd distances;  // √((xᵢ − μ)ᵀ V⁻¹ (xᵢ − μ)) in row order (n)

  // distance_i > √(χ²_p quantile), strictly; a NaN distance is never flagged.
  // Meaningful only if the radii really are χ²_p, which the shape cannot tell.
  // InvalidQuantile unless 0 < quantile < 1.
  morlith_core::Result<std::vector<bool>> outliers_assuming_chi2_radial(double quantile) const;
};

class Tyler final {
 public:
  // An absent location means the coordinatewise median of the data.
  Tyler(std::optional<Eigen::VectorXd> location, double tol, std::uint64_t max_iter)
      : location_(std::move(location)), tol_(tol), max_iter_(max_iter) {}

  // The same settings with the centre fixed at `location` (replacing any
  // earlier one); its length is checked by fit.
  [[nodiscard]] Tyler location(Eigen::VectorXd location) && {
    location_ = std::move(location);
    return std::move(*this);
  }
  [[nodiscard]] Tyler location(Eigen::VectorXd location) const& { return Tyler(*this).location(std::move(location)); }

  morlith_core::Result<TylerFit> fit(Eigen::Ref<const Eigen::MatrixXd> x, morlith_core::Interrupt interrupt = {}) const;

 private:
  std::optional<Eigen::VectorXd> location_;
  double tol_;               // on the relative Frobenius change of V
  std::uint64_t max_iter_;   // iterations allowed
};

}  // namespace morlith::multivariate::tyler
