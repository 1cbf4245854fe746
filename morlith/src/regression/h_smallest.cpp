#include "morlith/regression/h_smallest.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace morlith::regression::lts {

namespace {

// Clearing the sign bit is |x| for every double, NaNs included, and the
// unsigned order of a non-negative double's bits is IEEE total order: +0 <
// subnormals < normals < +∞ < NaNs by payload.
constexpr std::uint64_t kMagnitudeMask = ~(std::uint64_t{1} << 63);

}  // namespace

const std::vector<std::uint64_t>& HSmallestAbs::select(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h) {
  const auto n = static_cast<std::size_t>(r.size());
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(h, n));
  entries_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries_[i] = Entry{std::bit_cast<std::uint64_t>(r[static_cast<Eigen::Index>(i)]) & kMagnitudeMask, i};
  }
  // The index breaks every tie, so the order is strict and total: the selected
  // set and its order are those of a stable sort by |r| alone.
  const auto before = [](const Entry& a, const Entry& b) {
    return a.magnitude < b.magnitude || (a.magnitude == b.magnitude && a.index < b.index);
  };
  const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(kept);
  if (kept < n) std::nth_element(entries_.begin(), end, entries_.end(), before);
  std::sort(entries_.begin(), end, before);
  selected_.resize(kept);
  for (std::size_t i = 0; i < kept; ++i) selected_[i] = entries_[i].index;
  return selected_;
}

std::vector<std::uint64_t> h_smallest_abs(Eigen::Ref<const Eigen::VectorXd> r, std::uint64_t h) {
  HSmallestAbs selection;
  return selection.select(r, h);
}

}  // namespace morlith::regression::lts
