#pragma once
// The first rows of a shuffled row list, without the list.
//
// A FAST-MCD start takes the first p + 1 entries of the row list 0 … n − 1
// after the generator's whole-list shuffle (ChaCha8::shuffle: for
// i = 0 … n − 1, exchange positions i and below(i + 1)). Of the n positions
// only those first ones are needed, and they can be followed alone: position
// j < count changes only when a step i draws it, and then receives row i,
// which no earlier step has moved. Every one of the n draws is still made,
// so the rows, and the generator's state afterwards, are exactly those of
// the whole shuffle, at O(count) memory instead of O(n).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "morlith/util/chacha.hpp"

namespace morlith::multivariate::internal {

// out = the first min(count, n) entries of the shuffled list 0 … n − 1.
void shuffle_prefix(util::ChaCha8& generator, std::uint64_t n, std::size_t count, std::vector<std::uint64_t>& out);

}  // namespace morlith::multivariate::internal
