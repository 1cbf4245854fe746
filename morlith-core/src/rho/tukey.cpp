#include <cstddef>
#include <span>

#include "morlith_core/rho/tukey.hpp"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace morlith_core::rho::internal {
namespace {

double one_by_one(double c, std::span<const double> x, double s, double sum) {
  const TukeyBiweight loss(c);
  for (const double v : x) sum += loss.rho(v / s);
  return sum;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define MORLITH_TUKEY_WIDE 1

// Four values at a time, each added to the running sum in index order as
// soon as its group is ready, so the divisions of the next group overlap the
// additions of this one. Each value takes the scalar path's operations in the
// scalar path's order (no fused multiply-add), so it is the same double.
// Returns how many leading values it summed into `sum` (a multiple of four).
__attribute__((target("avx"))) std::size_t groups_wide(double c, std::span<const double> x, double s, double& sum) {
  const __m256d scale = _mm256_set1_pd(s);
  const __m256d tuning = _mm256_set1_pd(c);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d sup = _mm256_set1_pd((c * c) / 6.0);
  const std::size_t whole = x.size() - x.size() % 4;
  alignas(32) double group[4];
  double total = sum;
  for (std::size_t k = 0; k < whole; k += 4) {
    const __m256d q = _mm256_div_pd(_mm256_div_pd(_mm256_loadu_pd(x.data() + k), scale), tuning);
    // MINPD returns its second operand when either is NaN: min(NaN, 1) = 1.
    const __m256d u = _mm256_min_pd(_mm256_mul_pd(q, q), one);
    const __m256d v = _mm256_sub_pd(one, u);
    const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(v, v), v);
    _mm256_store_pd(group, _mm256_mul_pd(sup, _mm256_sub_pd(one, cube)));
    total += group[0];
    total += group[1];
    total += group[2];
    total += group[3];
  }
  sum = total;
  return whole;
}

bool wide_available() {
  static const bool available = __builtin_cpu_supports("avx");
  return available;
}
#endif

}  // namespace

double tukey_rho_sum(double c, std::span<const double> x, double s) {
  double sum = -0.0;
#ifdef MORLITH_TUKEY_WIDE
  if (wide_available()) {
    const std::size_t done = groups_wide(c, x, s, sum);
    return one_by_one(c, x.subspan(done), s, sum);
  }
#endif
  return one_by_one(c, x, s, sum);
}

}  // namespace morlith_core::rho::internal
