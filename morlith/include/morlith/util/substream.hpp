#pragma once
// substream: the generator of one resampling attempt.
//
// Every randomised estimator draws each of its subsamples from a generator of
// its own, seeded by mixing the user's seed with the subsample's index
// (FAST-S and FAST-LTS: the 0-based attempt index, failed attempts included;
// FAST-MCD: the subsample index). The mix, all modulo 2⁶⁴:
//
//   z = seed XOR (stream · 0x9e3779b97f4a7c15)
//   z = (z XOR (z >> 30)) · 0xbf58476d1ce4e5b9
//   z = (z XOR (z >> 27)) · 0x94d049bb133111eb
//   z =  z XOR (z >> 31)
//
// the SplitMix64 output mix of seed XOR stream·γ, so with seed 0 the streams
// 0, 1, 2, … give 0 followed by the SplitMix64 sequence from state 0. z seeds
// a ChaCha8 (chacha.hpp).
//
// Because attempt a draws from substream(seed, a) and from nothing else, its
// subsample depends only on (seed, a) and the data's shape, never on what
// earlier attempts did: attempts can be run in any order, or at once, and
// give the same draws.
//
//   ChaCha8 rng = util::substream(seed, attempt);
//   rng.distinct_indices(n, rows);   // p rows, in the order drawn

#include <cstdint>

#include "morlith/util/chacha.hpp"

namespace morlith::util {

constexpr std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t stream) {
  std::uint64_t z = seed ^ (stream * 0x9e3779b97f4a7c15);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
  z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
  return z ^ (z >> 31);
}

inline ChaCha8 substream(std::uint64_t seed, std::uint64_t stream) { return ChaCha8(stream_seed(seed, stream)); }

}  // namespace morlith::util
