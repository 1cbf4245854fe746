#pragma once
// Working buffers that hold one value per pair of observations.

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace morlith::util::internal {

// An empty vector with room for m(m + 1)/2 doubles (Walsh averages use
// m = n, pairwise slopes m = n - 1). Such buffers grow quadratically, so a
// large sample can ask for more than exists: a count that overflows size_t
// or exceeds what a vector can hold is reported as std::bad_alloc, the same
// failure as a refused allocation, which the Python edge turns into
// MemoryError instead of vector's length_error.
inline std::vector<double> reserve_triangle(std::size_t m) {
  // Halve the even factor first so that the product is exact.
  const std::size_t a = (m % 2 == 0) ? m / 2 : m;
  const std::size_t b = (m % 2 == 0) ? m + 1 : m / 2 + 1;
  std::vector<double> buffer;
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) throw std::bad_alloc();
  const std::size_t count = a * b;
  if (count > buffer.max_size()) throw std::bad_alloc();
  buffer.reserve(count);
  return buffer;
}

}  // namespace morlith::util::internal
