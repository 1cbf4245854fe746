#pragma once
// The Hodges–Lehmann location estimate.
//
// The median (IEEE total order, as morlith::util::median) of the n(n + 1)/2
// Walsh averages (x[j] + x[i]) * 0.5 over i <= j, each value paired with
// itself included. An average or a midpoint of the two middle ones whose sum
// would overflow halves its operands first (morlith_core/midpoint.hpp), so
// finite data have a finite estimate, and data scaled by 2^k give exactly
// 2^k times it wherever it is a normal double.
//
// Cost: O(n log n) time and O(n) memory. The averages are never listed: the
// sample is sorted once and the middle ones are selected in the sorted matrix
// of averages (morlith_core/pair_select.hpp), with the infinities' averages
// counted apart; the result is the very double the list would give. A sample
// holding a NaN still lists all averages, since a NaN average's bits depend
// on the order of its operands: that buffer grows quadratically, and a sample
// too large for it fails with std::bad_alloc rather than a RobustError, since
// the data are not at fault.

#include <span>

#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"

namespace morlith::location {

// Fails with InsufficientData(1, 0) on an empty sample; Interrupted when the
// caller asks to stop.
morlith_core::Result<double> hodges_lehmann(std::span<const double> data, morlith_core::Interrupt interrupt = {});

}  // namespace morlith::location
