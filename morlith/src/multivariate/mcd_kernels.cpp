#include "multivariate/mcd_kernels.hpp"

namespace morlith::multivariate::mcd::internal {

// Run-time dispatch between an AVX2 and a baseline build of a kernel, where
// the toolchain and the loader support it.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && !defined(__clang__) && \
    !defined(MORLITH_NO_VECTOR_CLONES)
#define MORLITH_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MORLITH_VECTOR_CLONES
#endif

namespace {

// Eight lanes: two AVX2 or four SSE2 registers per partial sum. (Sixteen,
// for more addition chains in flight, measured slower.)
constexpr Eigen::Index kLanes = 8;

template <Eigen::Index Lanes>
inline void squared_norms(const double* c, Eigen::Index ld, const double* inverse_factor, Eigen::Index p,
                          double* out) {
  double sum[Lanes] = {};
  for (Eigen::Index j = 0; j < p; ++j) {
    double y[Lanes];
    const double a0 = inverse_factor[j];
    for (Eigen::Index l = 0; l < Lanes; ++l) y[l] = a0 * c[l];
    for (Eigen::Index k = 1; k <= j; ++k) {
      const double a = inverse_factor[j + k * p];
      const double* column = c + k * ld;
      for (Eigen::Index l = 0; l < Lanes; ++l) y[l] += a * column[l];
    }
    for (Eigen::Index l = 0; l < Lanes; ++l) sum[l] += y[l] * y[l];
  }
  for (Eigen::Index l = 0; l < Lanes; ++l) out[l] = sum[l];
}

// The lanes added pairwise, in a fixed order.
inline double combine(double (&lane)[kLanes]) {
  for (Eigen::Index width = kLanes / 2; width > 0; width /= 2) {
    for (Eigen::Index l = 0; l < width; ++l) lane[l] += lane[l + width];
  }
  return lane[0];
}

// Σₜ a[t]·b[t], lane by lane.
inline double lane_dot(const double* a, const double* b, Eigen::Index rows) {
  double lane[kLanes] = {};
  Eigen::Index t = 0;
  for (; t + kLanes <= rows; t += kLanes) {
    for (Eigen::Index l = 0; l < kLanes; ++l) lane[l] += a[t + l] * b[t + l];
  }
  for (Eigen::Index l = 0; t < rows; ++t, ++l) lane[l] += a[t] * b[t];
  return combine(lane);
}

inline double lane_sum(const double* a, Eigen::Index rows) {
  double lane[kLanes] = {};
  Eigen::Index t = 0;
  for (; t + kLanes <= rows; t += kLanes) {
    for (Eigen::Index l = 0; l < kLanes; ++l) lane[l] += a[t + l];
  }
  for (Eigen::Index l = 0; t < rows; ++t, ++l) lane[l] += a[t];
  return combine(lane);
}

}  // namespace

MORLITH_VECTOR_CLONES
void block_squared_distances(const double* c, Eigen::Index ld, Eigen::Index rows, const double* inverse_factor,
                             Eigen::Index p, double* out) {
  Eigen::Index t = 0;
  for (; t + kLanes <= rows; t += kLanes) squared_norms<kLanes>(c + t, ld, inverse_factor, p, out + t);
  for (; t < rows; ++t) squared_norms<1>(c + t, ld, inverse_factor, p, out + t);
}

MORLITH_VECTOR_CLONES
void block_moments(const double* c, Eigen::Index ld, Eigen::Index rows, Eigen::Index p, double* sums,
                   double* cross) {
  for (Eigen::Index j = 0; j < p; ++j) {
    const double* cj = c + j * ld;
    sums[j] += lane_sum(cj, rows);
    for (Eigen::Index k = 0; k <= j; ++k) cross[j + k * p] += lane_dot(cj, c + k * ld, rows);
  }
}

}  // namespace morlith::multivariate::mcd::internal
