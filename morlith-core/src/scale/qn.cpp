#include "morlith_core/scale/qn.hpp"

#include <cmath>
#include <new>
#include <vector>

#include "deviation.hpp"
#include "morlith_core/order.hpp"

namespace morlith_core::scale {
namespace {

// n(n − 1)/2 without overflowing the product. A count that no vector can hold
// is reported like any other failed allocation.
std::size_t pair_count(std::size_t n) {
  const std::size_t even_factor = n % 2 == 0 ? n / 2 : (n - 1) / 2;
  const std::size_t other_factor = n % 2 == 0 ? n - 1 : n;
  if (even_factor != 0 && other_factor > std::vector<double>().max_size() / even_factor) throw std::bad_alloc();
  return even_factor * other_factor;
}

double small_sample_factor(std::size_t n, bool correction) {
  if (!correction) return 1.0;
  if (n <= 9) return QN_SMALL_SAMPLE_FACTORS[n - 2];
  const auto count = static_cast<double>(n);
  return n % 2 == 1 ? count / (count + 1.4) : count / (count + 3.8);
}

}  // namespace

Result<double> Qn::scale(std::span<const double> data) const {
  const std::size_t n = data.size();
  if (n < 2) return RobustError::insufficient_data(2, n);

  std::vector<double> differences;
  differences.reserve(pair_count(n));
  for (std::size_t i = 0; i + 1 < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) differences.push_back(std::fabs(data[i] - data[j]));
  }

  // k = h(h − 1)/2 with h = ⌊n/2⌋ + 1, written so that it cannot overflow
  // where n(n − 1)/2 does not.
  const std::size_t half = n / 2;
  const std::size_t k = half % 2 == 0 ? (half / 2) * (half + 1) : half * ((half + 1) / 2);
  const double q = select_nth(differences, k - 1);

  const double s = q * (small_sample_factor(n, finite_sample_correction_) * consistency_);
  if (!internal::acceptable(s)) return RobustError::degenerate_scale();
  return s;
}

}  // namespace morlith_core::scale
