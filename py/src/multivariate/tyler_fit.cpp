/*
 * Exposes TylerFit: copies of the centre, the unit-determinant shape and the distances, plus one
 * outlier method. There is no distance_cutoff, because the distances are not χ²-calibrated. The
 * outlier rule is offered only under an explicitly named χ²-radial assumption, with the quantile
 * forwarded to the record.
 */
#include "multivariate/tyler_fit.hpp"

#include <vector>

#include <Eigen/Core>

#include "binding/signature.hpp"
#include "morlith_core/result.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::Signature;
using morlith_core::Result;

// The Python name spells out the assumption, although the C++ function is plain outliers; for
// distribution-free use, callers threshold distances themselves.
constexpr Signature kOutliers{
    "TylerFit.outliers_assuming_chi2_radial()", {arg("quantile")},
    "Flag outliers assuming a χ²-radial (e.g. Gaussian) model, an opt-in that\n"
    "disregards the unidentified scale; for distribution-free use, threshold\n"
    ":attr:`distances` directly."};

Eigen::VectorXd location(const TylerFitValue& self) { return self.fit.location; }
Eigen::MatrixXd shape(const TylerFitValue& self) { return self.fit.shape; }
Eigen::VectorXd distances(const TylerFitValue& self) { return self.fit.distances; }

// The quantile is forwarded unchecked; the record's Result carries any rejection.
Result<std::vector<bool>> outliers(const TylerFitValue& self, double quantile) {
  return self.fit.outliers_assuming_chi2_radial(quantile);
}

PyObject* tyler_fit_type() {
  return binding::class_type<TylerFitValue>([](binding::ClassBuilder<TylerFitValue>& c) {
    c.doc("A fitted Tyler shape estimate (shape only; distances rank but are not\nχ²-calibrated).");
    c.property<location>("location", "The robust centre ``μ̂``.");
    c.property<shape>("shape", "The unit-determinant shape matrix ``V̂`` (``det V̂ = 1``).");
    c.property<distances>("distances", "Robust distances from the shape (good for ranking, not χ²-calibrated).");
    c.method<kOutliers, outliers>();
  });
}

}  // namespace

// The module argument is not used; the reference is borrowed.
binding::PyRef tyler_fit_class(PyObject*) { return binding::PyRef::borrow(tyler_fit_type()); }

}  // namespace sarvek_py::multivariate
