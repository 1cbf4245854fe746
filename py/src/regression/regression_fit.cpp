/*
 * Defines the Python RegressionFit type around a RegressionFitValue that holds the library fit
 * record. Its properties copy the record's coefficients, scale, residuals, weights and breakdown
 * point out to Python. Its four methods forward to the record's own sampling theory, which the
 * record computes from the final-stage loss it owns. The repr shows only the coefficients, scale
 * and breakdown point. Every accessor takes the value by const reference and leaves it unchanged.
 */
#include "regression/regression_fit.hpp"

#include <string>

#include <Eigen/Core>

#include "binding/signature.hpp"
#include "morlith_core/number_text.hpp"
#include "regression/coefficient_text.hpp"

namespace sarvek_py::regression {

namespace {

using binding::arg;
using binding::Signature;

// The thread note describes the thread_bound flag set on RegressionFitValue.
constexpr std::string_view kClassDoc =
    "A fitted robust regression that can report its sampling theory.\n"
    "\n"
    "Returned by :class:`MEstimator`, :class:`SEstimator` and :class:`MMEstimator`.\n"
    "\n"
    ".. note::\n"
    "   It wraps the loss of the fit, which must stay on one thread, so it is\n"
    "   **tied to the thread that created it** and cannot be shared across threads\n"
    "   or sent to another process (e.g. ``multiprocessing``); doing so raises.\n"
    "   Read its arrays out first if you need to move results across threads. The\n"
    "   other fit types (:class:`LtsFit`, scatter fits, …) have no such limit.";

constexpr Signature kGaussianEfficiency{"RegressionFit.gaussian_efficiency()",
                                        "Efficiency relative to the Gaussian MLE (from the final-stage loss)."};
constexpr Signature kAsymptoticVariance{"RegressionFit.asymptotic_variance()",
                                        "Asymptotic variance ``E[ψ²]/(E[ψ'])²``."};
constexpr Signature kInfluence{"RegressionFit.influence()", {arg("x")},
                               "The influence function ``x ↦ ψ(x)/E[ψ']`` evaluated at ``x``."};
constexpr Signature kCoefCovariance{
    "RegressionFit.coef_covariance()", {arg("x")},
    "Approximate coefficient covariance ``ŝ²·V·(XᵀX)⁻¹`` for the design ``X``."};

// The array accessors return the stored Eigen vector by value. Python therefore works on a copy,
// and changes on the Python side cannot reach the record.
Eigen::VectorXd coefficients(const RegressionFitValue& self) { return self.fit.coefficients; }
double scale(const RegressionFitValue& self) { return self.fit.scale; }
Eigen::VectorXd residuals(const RegressionFitValue& self) { return self.fit.residuals; }
Eigen::VectorXd weights(const RegressionFitValue& self) { return self.fit.weights; }
double breakdown_point(const RegressionFitValue& self) { return self.fit.breakdown_point; }

double gaussian_efficiency(const RegressionFitValue& self) { return self.fit.gaussian_efficiency(); }
double asymptotic_variance(const RegressionFitValue& self) { return self.fit.asymptotic_variance(); }
// The influence function is fetched from the record on every call and applied to one scalar x.
// Here x is a standardised residual, not a design matrix.
double influence(const RegressionFitValue& self, double x) { return self.fit.influence_function()(x); }
// x is taken by value and handed to the record, which combines it with its own scale and
// asymptotic variance as ŝ²·V·(XᵀX)⁻¹. The design need not be the one that was fitted.
Eigen::MatrixXd coef_covariance(const RegressionFitValue& self, Eigen::MatrixXd x) {
  return self.fit.coef_covariance(x);
}

// Weights and residuals are left out of the repr, so it stays short for large n. The coefficient
// list is formatted by coefficient_list_text, and the two scalars by format_float.
std::string repr(const RegressionFitValue& self) {
  return "RegressionFit(coefficients=" + coefficient_list_text(self.fit.coefficients) +
         ", scale=" + morlith_core::format_float(self.fit.scale) +
         ", breakdown_point=" + morlith_core::format_float(self.fit.breakdown_point) + ")";
}

PyObject* regression_fit_type() {
  return binding::class_type<RegressionFitValue>([](binding::ClassBuilder<RegressionFitValue>& c) {
    c.doc(kClassDoc);
    c.property<coefficients>("coefficients", "Estimated coefficients ``β̂`` (a ``p``-vector).");
    c.property<scale>("scale", "Estimated residual scale ``ŝ``.");
    c.property<residuals>("residuals", "Residuals ``y − Xβ̂``.");
    c.property<weights>("weights", "Final IRLS weights (near 0 for down-weighted outliers).");
    // The same record type serves M, S and MM fits, so this value is whatever the library stored
    // for the estimator that produced the record.
    c.property<breakdown_point>("breakdown_point",
                                "Asymptotic breakdown point (0 for a plain M-estimator; 0.5 for S/MM).");
    c.method<kGaussianEfficiency, gaussian_efficiency>();
    c.method<kAsymptoticVariance, asymptotic_variance>();
    c.method<kInfluence, influence>();
    c.method<kCoefCovariance, coef_covariance>();
    c.repr<repr>();
  });
}

}  // namespace

// The module argument is unused; the shared type pointer is wrapped through PyRef::borrow.
binding::PyRef regression_fit_class(PyObject*) { return binding::PyRef::borrow(regression_fit_type()); }

}  // namespace sarvek_py::regression
