/*
 * Exposes the library's location estimators to Python as m_location, trimmed_mean, winsorized_mean
 * and hodges_lehmann, plus the LocationFit and HodgesLehmannFit result classes. Each body receives
 * arguments that the binder has already converted according to its Signature. It runs the library
 * routine with a token from PythonInterrupt and returns either a result value or a library error,
 * which the edge raises as RobustError. The class types come from class_type over value structs
 * that carry a class_name. The exported getters at the end hand classes and functions to the
 * module registry.
 */
#include "location.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/classes.hpp"
#include "binding/interrupt.hpp"
#include "binding/module_registry.hpp"
#include "dispatch.hpp"
#include "loss.hpp"
#include "morlith/location/hodges_lehmann.hpp"
#include "morlith/location/m_location.hpp"
#include "morlith/location/trimmed.hpp"
#include "morlith_core/number_text.hpp"
#include "morlith_core/rho/huber.hpp"
#include "morlith_core/scale.hpp"
#include "morlith_core/scale/mad.hpp"
#include "scale.hpp"

namespace sarvek_py {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Object;
using binding::Outcome;
using binding::PyRef;
using binding::Signature;
using morlith_core::format_float;

// Huber's k = 1.345 gives 95% efficiency at the normal: the usual default.
constexpr double kDefaultHuberK = 1.345;

// 1 - 1/sqrt(2), taken as 1 - sqrt(0.5) in doubles; 1 - 1/math.sqrt(2) rounds
// to the next double up.
constexpr double kWalshBreakdown = 0.2928932188134524;
// 3/pi, the asymptotic efficiency of the Wilcoxon signed-rank family.
constexpr double kWalshEfficiency = 0.954929658551372;

// ---- LocationFit ---------------------------------------------------------

struct LocationFitValue {
  // Having class_name sends this struct down to_python's class-value branch, so a returned
  // LocationFitValue becomes a new instance of this class.
  static constexpr std::string_view class_name = "LocationFit";
  double estimate;
  double scale;
  // Unsigned, so to_python converts it through uint_result to a Python int.
  std::uint64_t iters;
};

double location_estimate(const LocationFitValue& self) { return self.estimate; }
double location_scale(const LocationFitValue& self) { return self.scale; }
std::uint64_t location_iters(const LocationFitValue& self) { return self.iters; }

// The doubles are rendered with format_float and iters with std::to_string, giving
// "LocationFit(estimate=…, scale=…, iters=…)".
std::string location_repr(const LocationFitValue& self) {
  return "LocationFit(estimate=" + format_float(self.estimate) + ", scale=" + format_float(self.scale) +
         ", iters=" + std::to_string(self.iters) + ")";
}

// The builder sets the class docstring, three properties that each read one field through the
// getter above, and the repr.
PyObject* location_fit_type() {
  return binding::class_type<LocationFitValue>([](binding::ClassBuilder<LocationFitValue>& c) {
    c.doc("A fitted M-estimate of location.");
    c.property<location_estimate>("estimate", "The location estimate ``θ̂``.");
    c.property<location_scale>("scale", "The robust scale used to standardise residuals.");
    c.property<location_iters>("iters", "IRLS iterations performed.");
    c.repr<location_repr>();
  });
}

// ---- HodgesLehmannFit ----------------------------------------------------

struct HodgesLehmannFitValue {
  static constexpr std::string_view class_name = "HodgesLehmannFit";
  double estimate;
};

// These names have a dot and are not __new__, so they count as methods and text_signature writes
// just "($self)" for them.
constexpr Signature kHlEfficiency{"HodgesLehmannFit.gaussian_efficiency()",
                                  "Gaussian efficiency ``3/π ≈ 0.955`` (the Wilcoxon ARE)."};
constexpr Signature kHlBreakdown{"HodgesLehmannFit.breakdown_point()",
                                 "Asymptotic breakdown point ``1 − 1/√2 ≈ 0.293``."};

double hl_estimate(const HodgesLehmannFitValue& self) { return self.estimate; }
// The parameter is ignored: efficiency and breakdown are properties of the estimator itself, not
// of the fitted data.
double hl_efficiency(const HodgesLehmannFitValue&) { return kWalshEfficiency; }
double hl_breakdown(const HodgesLehmannFitValue&) { return kWalshBreakdown; }

std::string hl_repr(const HodgesLehmannFitValue& self) {
  return "HodgesLehmannFit(estimate=" + format_float(self.estimate) + ")";
}

PyObject* hodges_lehmann_fit_type() {
  return binding::class_type<HodgesLehmannFitValue>([](binding::ClassBuilder<HodgesLehmannFitValue>& c) {
    c.doc("A Hodges–Lehmann location estimate (median of the Walsh averages).");
    c.property<hl_estimate>("estimate", "The location estimate.");
    c.method<kHlEfficiency, hl_efficiency>();
    c.method<kHlBreakdown, hl_breakdown>();
    c.repr<hl_repr>();
  });
}

// ---- module functions ----------------------------------------------------

constexpr Signature kMLocation{
    "m_location()",
    {arg("data"), arg("loss", "None"), arg("scale", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
    "M-estimate of location by IRLS: iterate ``θ ← Σ wᵢxᵢ / Σ wᵢ`` with\n"
    "``wᵢ = loss.weight((xᵢ − θ)/s)`` until convergence.\n"
    "\n"
    "``loss`` defaults to Huber (k=1.345), ``scale`` to the MAD."};

// Both parameters are required, so n_required is 2 and the docstring begins "trimmed_mean(data,
// alpha)\n--\n\n".
constexpr Signature kTrimmedMean{
    "trimmed_mean()",
    {arg("data"), arg("alpha")},
    "The ``alpha``-trimmed mean (drop the lowest and highest ``alpha`` fraction);\n"
    "``alpha ∈ [0, 0.5)``."};

constexpr Signature kWinsorizedMean{
    "winsorized_mean()",
    {arg("data"), arg("alpha")},
    "The ``alpha``-Winsorized mean (clamp the tails instead of dropping them);\n"
    "``alpha ∈ [0, 0.5)``."};

constexpr Signature kHodgesLehmann{
    "hodges_lehmann()",
    {arg("data")},
    "The Hodges–Lehmann location estimate: the median of the Walsh averages\n"
    "``(xᵢ + xⱼ)/2`` over ``i ≤ j``."};

// The binder has already converted data, tol and max_iter (loss and scale
// pass through untouched), so the loss and the scale are coerced last, loss
// first: the first failing argument in that order is the one reported.
Outcome<LocationFitValue> m_location(std::vector<double> data, Object loss, Object scale, double tol,
                                     std::uint64_t max_iter) {
  // The second argument is the loss used when loss is absent: Huber with k = 1.345. A coercion
  // failure is returned unchanged, so it is what gets raised.
  const Outcome<dispatch::AnyLoss> rho = coerce_loss(loss, morlith_core::rho::Huber(kDefaultHuberK));
  if (!rho) return rho.failure();
  const Outcome<dispatch::AnyScale> sigma =
      coerce_scale(scale, morlith_core::scale::Mad(morlith_core::scale::MAD_CONSISTENCY));
  if (!sigma) return sigma.failure();
  // tol and max_iter hold their keyword-only defaults, 1e-8 and 100, unless the caller passed
  // them.
  const morlith::location::MLocationConfig config{tol, max_iter};
  // The interrupt object lives for the whole call, so the token handed to the library routine
  // stays valid while the routine runs.
  binding::PythonInterrupt interrupt;
  const auto fit =
      morlith::location::m_location(std::span<const double>(data), *rho, *sigma, config, interrupt.token());
  // A library failure returns its error, which the edge raises as RobustError. Otherwise the fit's
  // iterations field is copied into iters, and the value becomes a new LocationFit.
  if (!fit) return fit.error();
  return LocationFitValue{fit->estimate, fit->scale, fit->iterations};
}

// The Result<double> comes back as a float on success; its error is raised as RobustError.
morlith_core::Result<double> trimmed_mean(std::vector<double> data, double alpha) {
  binding::PythonInterrupt interrupt;
  return morlith::location::trimmed_mean(data, alpha, interrupt.token());
}

morlith_core::Result<double> winsorized_mean(std::vector<double> data, double alpha) {
  binding::PythonInterrupt interrupt;
  return morlith::location::winsorized_mean(data, alpha, interrupt.token());
}

// The estimate is wrapped so that Python gets a HodgesLehmannFit, with its constant-valued
// methods, rather than a bare float.
Outcome<HodgesLehmannFitValue> hodges_lehmann(std::vector<double> data) {
  binding::PythonInterrupt interrupt;
  const morlith_core::Result<double> estimate = morlith::location::hodges_lehmann(data, interrupt.token());
  if (!estimate) return estimate.error();
  return HodgesLehmannFitValue{*estimate};
}

}  // namespace

// The class getters ignore the module argument; only the function getters pass it on, to
// make_function.
PyRef location_fit_class(PyObject*) { return PyRef::borrow(location_fit_type()); }
PyRef hodges_lehmann_fit_class(PyObject*) { return PyRef::borrow(hodges_lehmann_fit_type()); }

// make_function ties the body to its Signature, which supplies the argument binding, the prefix of
// binding messages and the docstring.
PyRef m_location_function(PyObject* module) { return binding::make_function<kMLocation, m_location>(module); }
PyRef trimmed_mean_function(PyObject* module) {
  return binding::make_function<kTrimmedMean, trimmed_mean>(module);
}
PyRef winsorized_mean_function(PyObject* module) {
  return binding::make_function<kWinsorizedMean, winsorized_mean>(module);
}
PyRef hodges_lehmann_function(PyObject* module) {
  return binding::make_function<kHodgesLehmann, hodges_lehmann>(module);
}

}  // namespace sarvek_py
