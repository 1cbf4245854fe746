#pragma once
// ScatterFit: the Python result of Ogk.fit and MScatter.fit. It holds the
// library record unchanged and reads it out: location, scatter, distances,
// weights, and the χ² outlier rule (distance_cutoff, outliers) with
// p = the row count of the scatter.
//
// To return one from another file, build the value and return it from the
// body; the binding makes the new ScatterFit object:
//
//   Outcome<ScatterFitValue> fit(const OgkValue& self, Eigen::MatrixXd x) {
//     auto result = ...;                      // Result<morlith::multivariate::ScatterFit>
//     if (!result) return result.error();
//     return ScatterFitValue{std::move(*result)};
//   }
//
// McdFit's methods of the same names carry the same texts: use
// kDistanceCutoffDoc and kOutliersDoc in their Signatures.

#include <string_view>

#include "binding/classes.hpp"
#include "binding/ref.hpp"
#include "morlith/multivariate/scatter_fit.hpp"

namespace sarvek_py::multivariate {

struct ScatterFitValue {
  static constexpr std::string_view class_name = "ScatterFit";
  morlith::multivariate::ScatterFit fit;
};

inline constexpr std::string_view kDistanceCutoffDoc = "The distance cutoff ``√χ²_{p, quantile}``.";
inline constexpr std::string_view kOutliersDoc = "Flag each fitted row as an outlier (distance above the cutoff).";

// The class, for module.cpp's registration list.
binding::PyRef scatter_fit_class(PyObject* module);

}  // namespace sarvek_py::multivariate
