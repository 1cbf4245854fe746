#pragma once
// The first rows of a shuffled row list, without the list.
//
// A FAST-MCD start takes the first p + 1 entries of the row list 0 … n − 1
// after the whole-list shuffle of the ChaCha8 generator seeded with
// `stream_seed` (ChaCha8::shuffle: for i = 0 … n − 1, exchange positions i
// and below(i + 1)). Of the n positions only those first ones are needed,
// and they can be followed alone: position j < count changes only when a
// step i draws it, and then receives row i, which no earlier step has moved.
// Every one of the n draws is still made, so the rows are exactly those of
// the whole shuffle, at O(count) memory instead of O(n).
//
// The draws dominate a start on large data, so they come from a copy of
// ChaCha8's stream that computes four blocks at once, built on the
// generator's documented contract (key from four SplitMix64 outputs of the
// seed, 64-bit block counter in words 12 and 13, words handed out in order,
// two per 64-bit output with the first low, below() by masking and
// rejection); the tests hold it to the generator's own shuffle.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morlith::multivariate::internal {

// out = the first min(count, n) entries of the shuffled list 0 … n − 1.
// With `draws`, it also receives the n draws of the shuffle (draw i at i),
// from which shuffle_from_draws() makes the whole list without drawing
// again.
void shuffle_prefix(std::uint64_t stream_seed, std::uint64_t n, std::size_t count, std::vector<std::uint64_t>& out,
                    std::vector<std::uint64_t>* draws = nullptr);

// out = the whole shuffled list 0 … n − 1, as ChaCha8::shuffle makes it, for
// a start that needs more rows than its prefix: the same draws from the
// faster copy of the stream.
void shuffle_whole(std::uint64_t stream_seed, std::uint64_t n, std::vector<std::uint64_t>& out);

// out = the whole shuffled list, from the draws shuffle_prefix() noted.
void shuffle_from_draws(const std::vector<std::uint64_t>& draws, std::vector<std::uint64_t>& out);

}  // namespace morlith::multivariate::internal
