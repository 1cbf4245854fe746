#pragma once
// Ogk: the orthogonalised Gnanadesikan–Kettenring estimate of location and
// scatter (Maronna and Zamar, 2002), from any robust univariate scale s.
//
// Gnanadesikan and Kettenring's identity turns a scale into a covariance,
//
//   cov(y, z) = (s(y + z)² − s(y − z)²) / 4     for standardised y and z,
//
// but the matrix U of these pairwise values need not be positive definite.
// OGK repairs that by changing basis: with E the eigenvectors of U, the data
// projected onto E have (nearly) uncorrelated columns, whose robust scales Γ_j
// and medians m_j are then trusted one column at a time. Each pass
//
//   s_j = s(column j of Z),  Y = Z · diag(s)⁻¹,  U_jk = (s(Y_j + Y_k)² − s(Y_j − Y_k)²) / 4,
//   U = E Λ Eᵀ,  Z ← Y · E,  A ← A · diag(s) · E
//
// leaves Z = x · A⁻ᵀ; after max(n_iter, 1) passes (A = I at the start)
//
//   location = A · m,   scatter = A · diag(Γ) · Aᵀ,   Γ_j = s(Z_j)²,  m_j = median(Z_j),
//
// which is positive definite whenever every Γ_j > 0. No random numbers are
// drawn, so the estimate needs no seed.
//
// fit() then optionally applies one hard-reweighting step with the cut-off
// rescaled by the median squared distance (correction.hpp): rows whose squared
// distance exceeds median(d²) · χ²_p(quantile) / χ²_p(0.5) are dropped and the
// mean and covariance of the rest, corrected for the trimming, are returned.
// When fewer than p + 1 rows survive, the unreweighted estimate is returned
// with all weights 1.
//
// Columns far from the origin (data_frame.hpp) are first moved to it, each
// by its median, and the location moved back: the pairwise sums and the
// rotations would otherwise round at the offset, and the fit would be that of
// the rounding rather than of the data. Other data are fitted as they are.
//
// Failures, in this order: SingularMatrix when x has no columns;
// InsufficientData(p + 1, n) for fewer than p + 1 rows; the scale's own error
// for a column, pairwise sum or difference (DegenerateScale for a constant
// column or two columns equal after standardising); SingularMatrix when the
// eigendecomposition fails; the errors of the reweighting step; SingularMatrix
// when the final scatter is not positive definite; Interrupted when the caller
// asks to stop. No setting is validated.
//
// Cost: each pass calls the scale p times on columns and p(p − 1) times on
// pairwise sums and differences of n values; these calls dominate.

#include <Eigen/Core>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "morlith/multivariate/data_frame.hpp"
#include "morlith/multivariate/scatter_fit.hpp"
#include "morlith_core/interrupt.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/scale.hpp"

namespace morlith::multivariate::ogk {

// The unreweighted estimate.
struct RawOgk {
  Eigen::VectorXd location;  // p
  Eigen::MatrixXd scatter;   // p × p
};

namespace internal {

// The scale-independent steps, compiled once in ogk.cpp.

// SingularMatrix for p = 0, then InsufficientData(p + 1, n).
morlith_core::Result<bool> check_shape(Eigen::Index n, Eigen::Index p);

// Given the column scales s, the standardised data Y and the pairwise matrix
// U of one pass: Z ← Y · E and A ← A · (diag(s) · E), E the eigenvectors of
// U. SingularMatrix when the eigendecomposition fails.
morlith_core::Result<bool> rotate(const Eigen::VectorXd& s, const Eigen::MatrixXd& y, const Eigen::MatrixXd& u,
                                  Eigen::MatrixXd& z, Eigen::MatrixXd& a);

// location = A · m and scatter = (A · diag(Γ)) · Aᵀ.
RawOgk compose(const Eigen::MatrixXd& a, const Eigen::VectorXd& medians, const Eigen::VectorXd& gamma);

// Steps after the raw estimate: the optional reweighting (falling back to the
// raw estimate when it keeps too few rows), else the raw estimate's distances
// with unit weights.
morlith_core::Result<ScatterFit> finish(Eigen::Ref<const Eigen::MatrixXd> x, RawOgk raw, bool reweight,
                                        double quantile);

// The median of a copy of `values`, in total order.
double median_of(std::span<const double> values);

// Roughly the work of one scale call on n values, charged to the interrupt
// token: a sort and a few sweeps per halving of the candidates, 8·n·log₂ n.
inline std::uint64_t scale_work(Eigen::Index n) {
  const auto count = static_cast<std::uint64_t>(n);
  return 8 * count * static_cast<std::uint64_t>(std::bit_width(count) + 1);
}

inline std::span<const double> column_span(const Eigen::MatrixXd& m, Eigen::Index j) {
  return {m.col(j).data(), static_cast<std::size_t>(m.rows())};
}

}  // namespace internal

template <morlith_core::scale::ScaleEstimator Scale>
struct Ogk {
  Scale scale;             // for every column, pairwise sum and pairwise difference
  std::uint64_t n_iter;    // orthogonalisation passes; 0 runs as 1
  double quantile;         // χ² probability of the reweighting cut-off
  bool reweight;           // whether the hard-reweighting step runs

  // The unreweighted estimate, with the shape checks of fit().
  morlith_core::Result<RawOgk> raw(Eigen::Ref<const Eigen::MatrixXd> x, morlith_core::Interrupt interrupt = {}) const {
    const Eigen::Index p = x.cols();
    if (const auto shape = internal::check_shape(x.rows(), p); !shape) return shape.error();

    Eigen::MatrixXd z = x;
    Eigen::MatrixXd a = Eigen::MatrixXd::Identity(p, p);
    for (std::uint64_t pass = 0; pass < (n_iter == 0 ? 1 : n_iter); ++pass) {
      const auto s = column_scales(z, interrupt);
      if (!s) return s.error();
      // A true division, not a product with 1/s_j: the two differ in the last bit.
      Eigen::MatrixXd y(z.rows(), p);
      for (Eigen::Index j = 0; j < p; ++j) y.col(j) = z.col(j) / (*s)[j];
      const auto u = pairwise_matrix(y, interrupt);
      if (!u) return u.error();
      if (const auto rotated = internal::rotate(*s, y, *u, z, a); !rotated) return rotated.error();
    }

    const auto t = column_scales(z, interrupt);
    if (!t) return t.error();
    Eigen::VectorXd medians(p);
    for (Eigen::Index j = 0; j < p; ++j) medians[j] = internal::median_of(internal::column_span(z, j));
    return internal::compose(a, medians, t->cwiseProduct(*t));
  }

  // The estimate, reweighted when `reweight` is set.
  morlith_core::Result<ScatterFit> fit(Eigen::Ref<const Eigen::MatrixXd> x,
                                       morlith_core::Interrupt interrupt = {}) const {
    if (const auto shape = internal::check_shape(x.rows(), x.cols()); !shape) return shape.error();
    const multivariate::internal::DataFrame frame = multivariate::internal::DataFrame::about_medians(x);
    if (!frame.moves()) return fit_as_given(x, interrupt);
    auto fitted = fit_as_given(frame.data(x), interrupt);
    if (!fitted) return fitted.error();
    fitted->location = frame.location_back(fitted->location);
    return fitted;
  }

 private:
  morlith_core::Result<ScatterFit> fit_as_given(Eigen::Ref<const Eigen::MatrixXd> x,
                                                morlith_core::Interrupt interrupt) const {
    auto estimate = raw(x, interrupt);
    if (!estimate) return estimate.error();
    return internal::finish(x, std::move(*estimate), reweight, quantile);
  }

  // The scale of each column of z, in column order.
  morlith_core::Result<Eigen::VectorXd> column_scales(const Eigen::MatrixXd& z, morlith_core::Interrupt interrupt) const {
    const std::uint64_t work = internal::scale_work(z.rows());
    Eigen::VectorXd s(z.cols());
    for (Eigen::Index j = 0; j < z.cols(); ++j) {
      if (interrupt.requested(work)) return morlith_core::RobustError::interrupted();
      const auto sj = scale.scale(internal::column_span(z, j));
      if (!sj) return sj.error();
      s[j] = *sj;
    }
    return s;
  }

  // U with 1 on the diagonal and (a² − b²)/4 at (j, k) and (k, j), a the scale
  // of Y_j + Y_k and b that of Y_j − Y_k, pairs taken row by row (j < k).
  morlith_core::Result<Eigen::MatrixXd> pairwise_matrix(const Eigen::MatrixXd& y,
                                                        morlith_core::Interrupt interrupt) const {
    const Eigen::Index n = y.rows();
    const std::uint64_t work = 2 * internal::scale_work(n);
    std::vector<double> sums(static_cast<std::size_t>(n));
    std::vector<double> differences(static_cast<std::size_t>(n));
    Eigen::MatrixXd u = Eigen::MatrixXd::Identity(y.cols(), y.cols());
    for (Eigen::Index j = 0; j + 1 < y.cols(); ++j) {
      for (Eigen::Index k = j + 1; k < y.cols(); ++k) {
        if (interrupt.requested(work)) return morlith_core::RobustError::interrupted();
        for (Eigen::Index i = 0; i < n; ++i) {
          sums[static_cast<std::size_t>(i)] = y(i, j) + y(i, k);
          differences[static_cast<std::size_t>(i)] = y(i, j) - y(i, k);
        }
        const auto a = scale.scale(sums);
        if (!a) return a.error();
        const auto b = scale.scale(differences);
        if (!b) return b.error();
        const double covariance = (*a * *a - *b * *b) * 0.25;
        u(j, k) = covariance;
        u(k, j) = covariance;
      }
    }
    return u;
  }
};

}  // namespace morlith::multivariate::ogk

namespace morlith::multivariate {
using ogk::Ogk;
}  // namespace morlith::multivariate
