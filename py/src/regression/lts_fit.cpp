/*
 * Exposes the FAST-LTS record as the read-only LtsFit class. Getters copy its coefficients, scale,
 * residuals, subset, objective, coverage and breakdown point. gaussian_efficiency exists only so
 * that the question gets a clear NotImplementedError. The repr combines the list text from
 * coefficient_text with the scalar number text.
 */
#include "regression/lts_fit.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "binding/signature.hpp"
#include "morlith_core/number_text.hpp"
#include "regression/coefficient_text.hpp"

namespace sarvek_py::regression {

namespace {

using binding::Signature;

// A hard 0/1 trim has no smooth ψ, so no efficiency follows from a loss as it
// does for every efficiency the module reports; refusing beats a number from
// another theory.
constexpr const char* kNoEfficiency =
    "LTS efficiency is not ρ-derivable (its hard trim has no smooth ψ); it is deliberately not reported. "
    "Use MMEstimator for a fit that reports efficiency, or read this fit's coefficients/subset directly.";

// This Signature has no argument list, so the method accepts no arguments besides the instance.
constexpr Signature kGaussianEfficiency{
    "LtsFit.gaussian_efficiency()",
    "Not reported: LTS's Gaussian efficiency is **not** ρ-derivable (a hard\n"
    "0/1 trim has no smooth ψ), unlike an M/S/MM :class:`RegressionFit`. Raises\n"
    "``NotImplementedError``."};

Eigen::VectorXd coefficients(const LtsFitValue& self) { return self.fit.coefficients; }
double scale(const LtsFitValue& self) { return self.fit.scale; }
Eigen::VectorXd residuals(const LtsFitValue& self) { return self.fit.residuals; }
// Indices of the h smallest-residual rows; its length equals coverage.
std::vector<std::uint64_t> subset(const LtsFitValue& self) { return self.fit.subset; }
double objective(const LtsFitValue& self) { return self.fit.objective; }
std::uint64_t coverage(const LtsFitValue& self) { return self.fit.coverage; }
double breakdown_point(const LtsFitValue& self) { return self.fit.breakdown_point; }

// The parameter is unnamed because nothing is read. The Python error is set first, and the raised
// marker then tells the binding to report that pending exception instead of building a return
// value.
binding::Raised gaussian_efficiency(const LtsFitValue&) {
  PyErr_SetString(PyExc_NotImplementedError, kNoEfficiency);
  return binding::raised;
}

// Coverage prints as an integer through std::to_string, while breakdown_point uses the scalar
// form, not the float-list form. Example: n = 100 and h = 75 give (100 − 75 + 1)/100 = 0.26.
std::string repr(const LtsFitValue& self) {
  return "LtsFit(coefficients=" + coefficient_list_text(self.fit.coefficients) +
         ", coverage=" + std::to_string(self.fit.coverage) +
         ", breakdown_point=" + morlith_core::format_float(self.fit.breakdown_point) + ")";
}

PyObject* lts_fit_type() {
  return binding::class_type<LtsFitValue>([](binding::ClassBuilder<LtsFitValue>& c) {
    c.doc("A fitted Least Trimmed Squares regression.");
    c.property<coefficients>("coefficients", "Estimated coefficients.");
    // The scale is a MAD of the residuals, not the trimmed objective.
    c.property<scale>("scale", "Robust residual scale (MAD of the residuals).");
    c.property<residuals>("residuals", "Residuals ``y − Xβ̂`` for all ``n`` observations.");
    c.property<subset>("subset", "The retained ``h``-subset: indices of the smallest-residual observations.");
    c.property<objective>("objective", "The LTS objective: Σ of the ``h`` smallest squared residuals.");
    c.property<coverage>("coverage", "Coverage ``h``: the number of observations retained.");
    c.property<breakdown_point>("breakdown_point", "Breakdown point ``(n − h + 1)/n``.");
    c.method<kGaussianEfficiency, gaussian_efficiency>();
    // The repr is registered last; it reads the same record fields as the getters.
    c.repr<repr>();
  });
}

}  // namespace

// The module argument is not used; the reference is borrowed.
binding::PyRef lts_fit_class(PyObject*) { return binding::PyRef::borrow(lts_fit_type()); }

}  // namespace sarvek_py::regression
