/*
 * Provides four module functions for multivariate distances and cut-offs that need no fitted
 * estimator. Each function receives its arguments from the signature-driven binder as owned Eigen
 * or std values. It calls morlith::multivariate::mahalanobis once and returns the library's
 * Result. The binder turns an error Result into a Python RobustError. No value is tested here:
 * sizes, SPD-ness, p and quantile are all left to the library.
 */
#include "multivariate/mahalanobis.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "binding/module_registry.hpp"
#include "binding/signature.hpp"
#include "morlith/multivariate/mahalanobis.hpp"
#include "morlith_core/result.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::Signature;
using morlith_core::Result;
namespace library = morlith::multivariate::mahalanobis;

constexpr Signature kMahalanobisDistances{
    "mahalanobis_distances()",
    {arg("x"), arg("loc"), arg("scatter")},
    "Robust Mahalanobis distances of every row of ``X`` given a location ``loc``\n"
    "(``p``-vector) and an SPD scatter ``scatter`` (``p × p``)."};

constexpr Signature kClassicalCovariance{
    "classical_covariance()",
    {arg("x")},
    "The classical (non-robust) mean and unbiased sample covariance of ``X``,\n"
    "returned as ``(mean, covariance)``."};

constexpr Signature kDistanceCutoff{
    "distance_cutoff()",
    {arg("p"), arg("quantile")},
    "The distance cutoff ``√χ²_{p, quantile}`` for flagging outliers on ``p``\n"
    "variables."};

constexpr Signature kOutlierFlags{"outlier_flags()",
                                  {arg("distances"), arg("p"), arg("quantile")},
                                  "Flag ``distances`` exceeding ``distance_cutoff(p, quantile)``."};

Result<Eigen::VectorXd> mahalanobis_distances(Eigen::MatrixXd x, std::vector<double> loc, Eigen::MatrixXd scatter) {
  // The Map views loc's buffer without copying. loc outlives the call, so the view stays valid,
  // and a length that differs from x's columns is left to the library to refuse.
  const Eigen::Map<const Eigen::VectorXd> location(loc.data(), static_cast<Eigen::Index>(loc.size()));
  return library::mahalanobis_distances(x, location, scatter);
}

// An x without rows has no mean: InsufficientData(1, 0), a RobustError like
// every other refusal of the data.
Result<std::pair<Eigen::VectorXd, Eigen::MatrixXd>> classical_covariance(Eigen::MatrixXd x) {
  // The library's estimate carries mean and covariance. Both are moved into a pair, which the
  // docstring presents as the tuple (mean, covariance).
  auto estimate = library::classical_covariance(x);
  if (!estimate) return estimate.error();
  return std::pair{std::move(estimate->mean), std::move(estimate->covariance)};
}

Result<double> distance_cutoff(std::uint64_t p, double quantile) { return library::distance_cutoff(p, quantile); }

Result<std::vector<bool>> outlier_flags(std::vector<double> distances, std::uint64_t p, double quantile) {
  // The span views the owned vector, and the result holds one flag per distance, in order.
  return library::outlier_flags(std::span<const double>(distances), p, quantile);
}

}  // namespace

// Each wrapper binds a Signature to its function for module.cpp's registration list.
binding::PyRef mahalanobis_distances_function(PyObject* module) {
  return binding::make_function<kMahalanobisDistances, mahalanobis_distances>(module);
}
binding::PyRef classical_covariance_function(PyObject* module) {
  return binding::make_function<kClassicalCovariance, classical_covariance>(module);
}
binding::PyRef distance_cutoff_function(PyObject* module) {
  return binding::make_function<kDistanceCutoff, distance_cutoff>(module);
}
binding::PyRef outlier_flags_function(PyObject* module) {
  return binding::make_function<kOutlierFlags, outlier_flags>(module);
}

}  // namespace sarvek_py::multivariate
