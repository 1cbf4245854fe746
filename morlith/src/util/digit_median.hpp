#pragma once
// The median of a large sample by selection on the bits of its values.
//
// Each double maps to an unsigned key whose order is IEEE total order (a NaN
// with the sign bit first, −0 before +0, a NaN without it last). A histogram
// of the keys' top 12 bits (the sign and the exponent) finds the bucket that
// holds the wanted rank; the other keys are dropped and the next 12 bits
// decide, until a few hundred keys remain for std::nth_element. Each level is
// one pass without data-dependent branches in its histogram, so the whole is
// linear and, unlike a comparison selection, does not slow down on
// unpredictable data. For an even count the lower middle element is the
// largest key below the upper one (or the upper one itself when it is tied),
// found in one more pass. The value is the one util::median gives: the middle
// element, or (lower + upper) · 0.5.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morlith::util::internal {

class DigitMedian final {
 public:
  // `values` is not empty (a caller's bug otherwise, and fatal). The working
  // storage is kept for the next call.
  double operator()(std::span<const double> values);

 private:
  std::vector<std::uint64_t> keys_;
  std::vector<std::size_t> counts_;
};

}  // namespace morlith::util::internal
