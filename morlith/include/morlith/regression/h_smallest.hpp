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
// indices by |r|, but it is found by a selection (nth_element on the pair
// (|r| bits, index), which is a strict total order, so the selected set is
// unique) followed by a sort of the h selected entries only. The order of the
// list matters to its callers: the LTS criterion sums in it and the
// concentration step passes the rows to the solver in it.
//
// HSmallestAbs keeps the working memory for repeated selections of the same
// size, which the resampling search makes thousands of times per fit.

#include <cstdint>
#include <vector>

#include <Eigen/Core>

namespace morlith::regression::lts {

std::vector<std::uint64_t> h_smallest_abs(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h);

class HSmallestAbs final {
 public:
  // The selected indices, valid until the next call.
  const std::vector<std::uint64_t>& select(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h);

 private:
  struct Entry {
    std::uint64_t magnitude;  // |r|'s bits: their unsigned order is total order
    std::uint64_t index;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint64_t> selected_;
};

}  // namespace morlith::regression::lts
