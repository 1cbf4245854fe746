/*
 * Exposes the library's ScatterFit record, the common result of Ogk and MScatter fits, as a
 * read-only Python class. Four getters return copies of location, scatter, distances and weights.
 * distance_cutoff and outliers pass the quantile straight to the record and return its Result. The
 * method docs come from header constants so McdFit can show the same text.
 */
#include "multivariate/scatter_fit.hpp"

#include <vector>

#include <Eigen/Core>

#include "binding/signature.hpp"
#include "morlith_core/result.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::Signature;
using morlith_core::Result;

constexpr std::string_view kClassDoc =
    "A fitted robust location–scatter pair (shared by :class:`Ogk` and\n"
    ":class:`MScatter`).";

// The docs are the header constants rather than literals, so ScatterFit and McdFit cannot drift
// apart where they share them.
constexpr Signature kDistanceCutoff{"ScatterFit.distance_cutoff()", {arg("quantile")}, kDistanceCutoffDoc};
constexpr Signature kOutliers{"ScatterFit.outliers()", {arg("quantile")}, kOutliersDoc};

// Each getter copies the field out, so the Python array never aliases the stored fit.
Eigen::VectorXd location(const ScatterFitValue& self) { return self.fit.location; }
Eigen::MatrixXd scatter(const ScatterFitValue& self) { return self.fit.scatter; }
Eigen::VectorXd distances(const ScatterFitValue& self) { return self.fit.distances; }
Eigen::VectorXd weights(const ScatterFitValue& self) { return self.fit.weights; }

// The record decides whether the quantile is usable and uses p = the scatter's row count.
Result<double> distance_cutoff(const ScatterFitValue& self, double quantile) {
  return self.fit.distance_cutoff(quantile);
}
Result<std::vector<bool>> outliers(const ScatterFitValue& self, double quantile) { return self.fit.outliers(quantile); }

PyObject* scatter_fit_type() {
  return binding::class_type<ScatterFitValue>([](binding::ClassBuilder<ScatterFitValue>& c) {
    c.doc(kClassDoc);
    c.property<location>("location", "Robust location estimate ``μ̂`` (a ``p``-vector).");
    c.property<scatter>("scatter", "Robust scatter (covariance) estimate ``Σ̂`` (``p × p``, SPD).");
    c.property<distances>("distances", "Robust Mahalanobis distances of the fitted rows.");
    c.property<weights>("weights", "Final per-observation weights.");
    c.method<kDistanceCutoff, distance_cutoff>();
    c.method<kOutliers, outliers>();
  });
}

}  // namespace

// The module argument is not used; the reference is borrowed.
binding::PyRef scatter_fit_class(PyObject*) { return binding::PyRef::borrow(scatter_fit_type()); }

}  // namespace sarvek_py::multivariate
