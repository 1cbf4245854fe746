#pragma once
// RowSpan: whether a set of rows spans all p dimensions by more than the
// rounding in their values, judged from the rows themselves.
//
// A covariance is a sum of squares: a direction in which the rows spread by
// a relative δ shows in it as δ², and a covariance pivot carries rounding of
// relative size ε, so a pivot cannot tell a spread below about √ε (a thin
// subset of p + 1 rows, a gross outlier beside them) from rows that lie
// exactly on a hyperplane. The rows can: their offsets from a reference row
// are factored as R (p × p, upper triangular, by Givens rotations, one row
// at a time: a set can grow without being factored again, and a far row
// cannot drown the others, as a reflection of a whole column can), and R_kk
// is the part of variable k that the earlier variables do not explain, in
// the units of the data. Rows on a hyperplane leave R_kk at rounding: that of the values
// themselves, ε·(|x_k| + Σ_{j<k} |v_j|·|x_j|) per row, with v the
// coefficients of variable k regressed on the earlier ones and |x_j| the
// size of variable j's values (a large common offset is rounding in every
// one of them), and that of building R one row at a time, which grows with
// the number of rows m like m·ε·(|a_k| + Σ_{j<k} |v_j|·|a_j|), a the offsets.
// The set spans when, for every k,
//
//   R_kk > c_x · ε · √m · (max|x_k| + Σ_{j<k} |v_j| · max|x_j|)
//        + c_a · ε · m · (max|a_k| + Σ_{j<k} |v_j| · max|a_j|),
//
// with the clearances c_x for the rounding of the values and c_a for that
// of building R (a Clearance; 32 and 32 unless judge_at() says otherwise).
// Rows on hyperplanes in exact arithmetic (integer columns that sum others,
// repeated rows, fewer than p + 1 distinct rows, large common offsets,
// columns in units 10²⁴ or 2¹²⁰ apart) and planes computed in floating
// point (a column that is a rounded sum or combination of others, at
// offsets from 0 to 1e15; rows rescaled to sum to 1) left R_kk below 0.46
// of these units with c_x = c_a = 1; the thinnest genuine sets met (p + 1
// rows beside gross outliers at 1e8 times the spread of the others; 21
// rows of a 20-variable population whose covariance has condition number
// 1e13) kept it above 250 and 12,000. Points projected onto a plane in
// floating point carry the rounding of the projection, more than their
// values show, and reached 37: the row test may take them for spread, but
// a fit's scatter still has to clear linalg::pivots_clear_of_rounding
// before the fit returns it.
//
// Data at a common offset of about 1e14 times their spread spread by only
// tens of units in the last place of their values, so c_x = 32 refuses
// them: 400 normal rows at 3e14 + N(0, 1) reach 10.6, 200 rows of 10 such
// variables 7.3. kAllRowsAtLargeOffset (c_x = 1, still twice the most any
// plane above left) serves rows at such offsets, up to about 1.5e15 times
// their spread: Mcd fitted every set of offset + N(0, 1) rows at 1.4e15
// (n 50 to 3000, p 2 to 30, ten seeds each), and fits began to fail from
// 1.6e15 for p = 20 or 30, 2.5e15 for p = 12 and 3e15 to 4.5e15 for p up to
// 8 (the more rows, the further); from 4.5e15 none fitted. At such
// offsets the spread of a set shows in its covariance as well as the
// rounding of its values does, and a set is only asked to clear the
// rounding of building R (kSetsAtLargeOffset, c_x = 0), which still
// refuses rows on an exact hyperplane.
//
// add() and assign() count a column whose values come near the largest
// double in a smaller power of two, so that R stays finite: assign() from
// the start, add() from the row that needs it on, rescaling what it holds.
// Either way the decisions are those of the column in its own units.
//
// The test reads nothing but R, the counts and the column magnitudes, and
// every step (the rotations, the triangular inverse, the
// magnitudes) scales exactly with a column multiplied by a power of two, so
// the answer does not depend on the units of the columns.

#include <Eigen/Core>
#include <cstdint>
#include <span>

#include "morlith_core/interrupt.hpp"

namespace morlith::multivariate::mcd::internal {

// Multiples of the rounding of the values (ε·√m·|x|) and of the rounding of
// building R (ε·m·|a|) that R_kk must clear.
struct Clearance {
  double values;
  double building;
};
inline constexpr Clearance kUsualClearance{32.0, 32.0};
inline constexpr Clearance kAllRowsAtLargeOffset{1.0, 32.0};
inline constexpr Clearance kSetsAtLargeOffset{0.0, 32.0};

class RowSpan final {
 public:
  explicit RowSpan(Eigen::Index p);

  // Starts a new set with `reference` as its only row.
  void reset(Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>> reference);
  // Judges this set, and every later one, at `clearance`.
  void judge_at(Clearance clearance);

  // Adds a row with finite values.
  void add(Eigen::Ref<const Eigen::RowVectorXd, 0, Eigen::InnerStride<>> row);
  // Starts a new set of row `reference` of x and the given rows of x (finite
  // values; the reference not among them), all known at once. False, with
  // the set unfinished, when the interrupt token asks to stop.
  bool assign(Eigen::Ref<const Eigen::MatrixXd> x, Eigen::Index reference, std::span<const Eigen::Index> rows,
              morlith_core::Interrupt interrupt = {});

  // False only when the set certainly does not span: some R_kk is below the
  // part of its allowance that comes from variable k alone. O(p).
  bool may_span() const;
  // The full test above. O(p³).
  bool spans() const;
  // The same with other magnitudes in place of the largest |x_j| and
  // |x_j − reference_j| over the rows.
  bool spans(const Eigen::VectorXd& values_scale, const Eigen::VectorXd& offsets_scale) const;

 private:
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

  // c_x · ε · √m and c_a · ε · m: what a unit of value size
  // and a unit of offset size add to the allowance of R_kk.
  struct Allowance {
    double value;
    double offset;
  };
  Allowance allowance() const;
  // Counts column j in the power of two `unit` from now on.
  void recount(Eigen::Index j, double unit);
  bool spans_in_units(const Eigen::VectorXd& values_scale, const Eigen::VectorXd& offsets_scale) const;

  Eigen::VectorXd reference_;
  RowMajor r_;               // upper triangular
  Eigen::VectorXd offset_;   // scratch: the row being rotated in
  Eigen::VectorXd magnitude_;         // max |x_j| over the rows
  Eigen::VectorXd offset_magnitude_;  // max |x_j − reference_j| over the rows
  Eigen::VectorXd unit_;              // powers of two the columns are counted in
  Clearance clearance_;
  std::uint64_t rows_ = 0;
};

}  // namespace morlith::multivariate::mcd::internal
