#include "morlith_core/order.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "morlith_core/fatal.hpp"

namespace morlith_core {
namespace {

// Maps a double's bits to an integer whose signed order is IEEE total order:
// negative values have their magnitude bits flipped so that larger magnitudes
// sort lower.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The comparator handed to the standard algorithms: a lambda in this file, so
// that the quadratic selections of Qn and Sn inline it instead of calling
// through a function pointer.
constexpr auto before = [](double a, double b) { return total_order_key(a) < total_order_key(b); };

}  // namespace

bool total_less(double a, double b) { return before(a, b); }

double select_nth(std::span<double> values, std::size_t k) {
  if (k >= values.size()) fatal("select_nth: index out of range");
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(values.begin(), nth, values.end(), before);
  return *nth;
}

double median_in_place(std::span<double> values) {
  const std::size_t n = values.size();
  if (n == 0) fatal("median of an empty sample");
  const double upper = select_nth(values, n / 2);
  if (n % 2 == 1) return upper;
  // After the selection everything before n/2 is <= upper; the lower middle
  // element is the largest of them.
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n / 2), before);
  return (lower + upper) * 0.5;
}

}  // namespace morlith_core
