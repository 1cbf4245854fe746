#pragma once
// The h smallest absolute residuals: the trimming rule of least trimmed squares.
//
// h_smallest_abs(r, h) returns the row indices of the min(h, n) smallest |rᵢ|,
// ordered by |rᵢ| ascending, ties in index order. |rᵢ| is compared in IEEE
// total order, so
//
//   −0 and +0 tie (the absolute value clears the sign; the index decides);
//   residuals −2 at row 5 and +2 at row 3 tie, and row 3 comes first;
//   a NaN of either sign sorts after every number, +∞ included.
//
// The result is exactly the first min(h, n) entries of a stable sort of the
// indices by |r|, but no sort of all n rows is made. With the bits of |rᵢ| as
// unsigned keys (their order is total order), a radix selection finds the key
// T of rank h and how many rows equal to T are kept; one pass in index order
// then collects every row below T and the first of those equal to it, which
// is exactly the tie rule; a stable radix sort orders only the h collected
// rows. The work is linear in n. Rows are counted in 32 bits: more than
// 2^32 − 1 rows is a fatal misuse.
// The order of the list matters to its callers: the LTS criterion sums in it
// and the concentration step passes the rows to the solver in it.
//
// HSmallestAbs keeps the working memory for repeated selections, which the
// resampling search makes thousands of times per fit.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace morlith::regression::lts {

std::vector<std::uint64_t> h_smallest_abs(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h);

class HSmallestAbs final {
 public:
  // The selected indices, valid until the next call.
  const std::vector<std::uint64_t>& select(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h);
  // The result of the last select().
  const std::vector<std::uint64_t>& last() const { return selected_; }


 private:
  std::vector<std::uint64_t> keys_;        // |r|'s bits, by row
  std::vector<std::uint64_t> candidates_;  // of the radix selection
  std::vector<std::uint64_t> words_;       // the kept rows, packed for sorting
  std::vector<std::uint64_t> scratch_;
  std::vector<std::size_t> digit_counts_;
  std::vector<std::uint64_t> selected_;
};

}  // namespace morlith::regression::lts
