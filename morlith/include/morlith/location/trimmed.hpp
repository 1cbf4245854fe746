#pragma once
// Trimmed and Winsorized means.
//
// Both sort a private copy of the sample (IEEE total order, as the median
// does) and set aside g = floor(alpha * n) values at each end, 0 <= alpha <
// 0.5, so g < n/2 and at least one value stays in the middle:
//
//   trimmed mean    = (v[g] + ... + v[n-g-1]) / (n - 2g)
//   Winsorized mean = (g * v[n-g-1] + (g * v[g] + (v[g] + ... + v[n-g-1]))) / n
//
// the latter being the plain mean once the g lowest values are replaced by
// v[g] and the g highest by v[n-g-1]. Sums run in ascending order from -0.0,
// so a sample of negative zeros keeps its sign.
//
// A mean of finite values is finite: where a sum or product on the way
// overflows, the same steps are taken again with an exponent that cannot
// overflow (util/wide_double.hpp), each rounded to 53 bits as before. So a
// sample scaled by 2^k gives exactly 2^k times the mean while that is a
// normal double, up to the largest doubles, and a sample whose sums stay in
// range keeps its bits. A computed mean past the largest double only by its
// rounding (every value near it) is the largest double.
//
// Kept values far from the origin beside their spread (more than 2^8 times
// their range from it, or the middle half's range where fewer are kept;
// morlith_core/far_offset.hpp) are summed relative to their middle
// value r, as r + Σ(v - r)/count, where each v - r is exact: the mean is that
// of the same values moved exactly to the origin, moved back, within half a
// unit in the last place, instead of drifting with the rounding of n sums at
// the offset (at times out of the data). Other samples keep their bits.

#include <cstddef>
#include <span>
#include <vector>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith::location {

// A sorted private copy of a sample and the number of values cut from each end.
struct TrimmedSample {
  std::vector<double> sorted;
  std::size_t g;
};

// Fails with InsufficientData(1, 0) on an empty sample (tested first), then
// with InvalidTuning(alpha) unless 0 <= alpha < 0.5 (NaN fails, -0 passes);
// Interrupted when the caller asks to stop during the sort.
morlith_core::Result<TrimmedSample> sort_and_trim_count(std::span<const double> data, double alpha,
                                                        morlith_core::Interrupt interrupt = {});

// The alpha-trimmed mean; errors as sort_and_trim_count.
morlith_core::Result<double> trimmed_mean(std::span<const double> data, double alpha,
                                          morlith_core::Interrupt interrupt = {});

// The alpha-Winsorized mean; errors as sort_and_trim_count.
morlith_core::Result<double> winsorized_mean(std::span<const double> data, double alpha,
                                             morlith_core::Interrupt interrupt = {});

}  // namespace morlith::location
