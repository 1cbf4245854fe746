/*
 * Implements the kernels declared in mcd_kernels.hpp. The distance and moment kernels keep one
 * running sum per lane for eight rows at a time, then add the lanes in a fixed pairwise order.
 * fold_rows sends p up to 8 to a fixed-size template whose mean stays in registers, and larger p
 * to a general loop that keeps δ in the caller's scratch. The pivot screen packs one entry from
 * each of four scatters into a single vector. Functions marked MORLITH_VECTOR_CLONES are built
 * twice under GCC on x86-64 Linux.
 */
#include "multivariate/mcd_kernels.hpp"

#include <cmath>

#include "multivariate/first_pivots.hpp"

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

// Row l of the block is lane l. For each j, y = Σ_{k≤j} L⁻¹[j,k]·c_k, taking row j of the
// column-major lower-triangular inverse at j + k·p, and each lane adds y². For p = 2 this gives
// (a00·c0)² + (a10·c0 + a11·c1)².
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
  // With eight lanes the widths are 4, 2 and 1: lanes 4–7 go into 0–3, then 2–3 into 0–1, then 1
  // into 0. The same order runs at any vector width.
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
  // Fewer than kLanes rows remain here, so l stays below 8 and the tail rows land in lanes 0
  // upward.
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
  // Each row's sum lives in its own lane, so the one-row tail below does the same arithmetic per
  // row as an eight-row block.
  for (; t + kLanes <= rows; t += kLanes) squared_norms<kLanes>(c + t, ld, inverse_factor, p, out + t);
  for (; t < rows; ++t) squared_norms<1>(c + t, ld, inverse_factor, p, out + t);
}

MORLITH_VECTOR_CLONES
void block_moments(const double* c, Eigen::Index ld, Eigen::Index rows, Eigen::Index p, double* sums,
                   double* cross) {
  // Adds to sums and cross rather than setting them, so several blocks can build up the moments of
  // one subset. Only the lower triangle (k ≤ j) is touched.
  for (Eigen::Index j = 0; j < p; ++j) {
    const double* cj = c + j * ld;
    sums[j] += lane_sum(cj, rows);
    for (Eigen::Index k = 0; k <= j; ++k) cross[j + k * p] += lane_dot(cj, c + k * ld, rows);
  }
}

namespace {

// Four doubles (a GCC and Clang vector type: one AVX2 or two SSE2
// registers); its arithmetic is that of each double alone.
using Pack = double __attribute__((vector_size(32)));
static_assert(sizeof(Pack) == kFoldWidth * sizeof(double));

[[gnu::always_inline]] inline void load(Pack& pack, const double* from) { __builtin_memcpy(&pack, from, sizeof(Pack)); }
[[gnu::always_inline]] inline void store(double* to, const Pack& pack) { __builtin_memcpy(to, &pack, sizeof(Pack)); }

// fold_rows() for P ≤ 8 columns, ld the next multiple of four: every loop
// has a fixed count, and the running mean and δ stay in registers from row
// to row.
template <int P>
[[gnu::always_inline]] inline void fold_rows_fixed(const double* x, Eigen::Index stride, const Eigen::Index* rows,
                                                   int count, double first_count, double* const* means,
                                                   double* const* scatters) {
  // For P = 5 this gives kPacks = 2 and kLd = 8, which must match the ld the caller laid its
  // states out with.
  constexpr int kPacks = (P + kFoldWidth - 1) / kFoldWidth;
  constexpr int kLd = kFoldWidth * kPacks;
  Pack mean[kPacks];
  for (int g = 0; g < kPacks; ++g) load(mean[g], means[0] + kFoldWidth * g);
  for (int t = 0; t < count; ++t) {
    // Row t is the c-th row folded. With first_count 1, the first row has c = 1 and shrink 0, so
    // the mean becomes that row and the scatter increments are scaled by zero.
    const double c = first_count + t;
    const double shrink = (c - 1.0) / c;
    const double* const row = x + rows[t];
    // Columns past P read as 0, so every load fills a whole Pack without reading past the row.
    const auto value = [row, stride](int j) { return j < P ? row[j * stride] : 0.0; };
    Pack delta[kPacks];
#pragma GCC unroll 2
    for (int g = 0; g < kPacks; ++g) {
      const int j = kFoldWidth * g;
      delta[g] = Pack{value(j), value(j + 1), value(j + 2), value(j + 3)} - mean[g];
      mean[g] = mean[g] + delta[g] / c;
      // State t + 1's mean is stored on every row, but the running value stays in mean[g] for the
      // next row.
      store(means[t + 1] + kFoldWidth * g, mean[g]);
    }
    // The scatter is read from state t and written to state t + 1, so every earlier state survives
    // and can be judged afterwards.
    const double* const scatter = scatters[t];
    double* const updated = scatters[t + 1];
#pragma GCC unroll 8
    for (int j = 0; j < P; ++j) {
      const double scaled = shrink * delta[j / kFoldWidth][j % kFoldWidth];
#pragma GCC unroll 2
      // Starts at j's own group, so the whole groups from there to kLd are updated. Entries above
      // the diagonal inside that group are written as a by-product.
      for (int g = j / kFoldWidth; g < kPacks; ++g) {
        Pack entries;
        load(entries, scatter + j * kLd + kFoldWidth * g);
        entries = entries + scaled * delta[g];
        store(updated + j * kLd + kFoldWidth * g, entries);
      }
    }
  }
}

// fold_rows() at any ld, a group of four entries at a time. δ goes to
// `delta` a group at a time too, so that each later read of it finds one
// whole earlier write.
[[gnu::always_inline]] inline void fold_rows_any(const double* x, Eigen::Index stride, const Eigen::Index* rows,
                                                 int count, Eigen::Index p, Eigen::Index ld, double first_count,
                                                 double* const* means, double* const* scatters,
                                                 double* __restrict__ delta) {
  for (int t = 0; t < count; ++t) {
    const double c = first_count + t;
    const double shrink = (c - 1.0) / c;
    const double* const row = x + rows[t];
    const auto value = [row, stride, p](Eigen::Index j) { return j < p ? row[j * stride] : 0.0; };
    for (Eigen::Index k = 0; k < ld; k += kFoldWidth) {
      Pack mean;
      load(mean, means[t] + k);
      const Pack change = Pack{value(k), value(k + 1), value(k + 2), value(k + 3)} - mean;
      store(delta + k, change);
      store(means[t + 1] + k, mean + change / c);
    }
    const double* __restrict__ scatter = scatters[t];
    double* __restrict__ updated = scatters[t + 1];
    for (Eigen::Index j = 0; j < p; ++j) {
      const double scaled = shrink * delta[j];
      // Rounds j down to its group's start: j = 5 begins at k = 4.
      for (Eigen::Index k = j - j % kFoldWidth; k < ld; k += kFoldWidth) {
        Pack change;
        load(change, delta + k);
        Pack entries;
        load(entries, scatter + j * ld + k);
        entries = entries + scaled * change;
        store(updated + j * ld + k, entries);
      }
    }
  }
}

}  // namespace

MORLITH_VECTOR_CLONES
void fold_rows(const double* x, Eigen::Index stride, const Eigen::Index* rows, int count, Eigen::Index p,
               Eigen::Index ld, double first_count, double* const* means, double* const* scatters, double* scratch) {
  // Dimensions 1 to 8 get a fully unrolled fold. Any larger p uses the general loop, with scratch
  // holding δ.
  switch (p) {
    case 1: return fold_rows_fixed<1>(x, stride, rows, count, first_count, means, scatters);
    case 2: return fold_rows_fixed<2>(x, stride, rows, count, first_count, means, scatters);
    case 3: return fold_rows_fixed<3>(x, stride, rows, count, first_count, means, scatters);
    case 4: return fold_rows_fixed<4>(x, stride, rows, count, first_count, means, scatters);
    case 5: return fold_rows_fixed<5>(x, stride, rows, count, first_count, means, scatters);
    case 6: return fold_rows_fixed<6>(x, stride, rows, count, first_count, means, scatters);
    case 7: return fold_rows_fixed<7>(x, stride, rows, count, first_count, means, scatters);
    case 8: return fold_rows_fixed<8>(x, stride, rows, count, first_count, means, scatters);
    default: return fold_rows_any(x, stride, rows, count, p, ld, first_count, means, scatters, scratch);
  }
}

namespace {

// The lanes are read from a copy in an array: GCC 12 with
// -fsanitize=undefined misreads a vector subscripted through a reference.
struct PackLanes {
  // The mask with one bit per lane; for four lanes it is 15.
  static constexpr unsigned kAll = (1u << kScreenLanes) - 1;
  [[gnu::always_inline]] static Pack root(const Pack& v) {
    double lane[kScreenLanes];
    __builtin_memcpy(lane, &v, sizeof(Pack));
    return Pack{std::sqrt(lane[0]), std::sqrt(lane[1]), std::sqrt(lane[2]), std::sqrt(lane[3])};
  }
  [[gnu::always_inline]] static unsigned not_positive(const Pack& v) {
    double lane[kScreenLanes];
    __builtin_memcpy(lane, &v, sizeof(Pack));
    unsigned bits = 0;
    // A NaN lane compares false, so its bit is left clear.
    for (int l = 0; l < kScreenLanes; ++l) bits |= (lane[l] <= 0.0 ? 1u : 0u) << l;
    return bits;
  }
};

}  // namespace

MORLITH_VECTOR_CLONES
unsigned first_pivots_side_by_side(const double* const* scatters, Eigen::Index ld, const double* divisors,
                                   Eigen::Index q) {
  static_assert(kScreenLanes == 4);
  // Entry (k, j) of each of the four scatters, column-major at j·ld + k, goes into one lane. The
  // pivots are then computed for all four covariances at once.
  const auto entry = [scatters, ld](Eigen::Index k, Eigen::Index j) {
    const Eigen::Index at = j * ld + k;
    return Pack{scatters[0][at], scatters[1][at], scatters[2][at], scatters[3][at]};
  };
  // Each lane divides by its own scatter's divisor.
  const Pack divisor{divisors[0], divisors[1], divisors[2], divisors[3]};
  return first_pivots_positive_lanes<PackLanes>(entry, divisor, q);
}

}  // namespace morlith::multivariate::mcd::internal
