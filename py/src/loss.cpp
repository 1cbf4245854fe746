/*
 * Turns robust loss functions into the Python class Loss, whose instances hold a dispatch::AnyLoss
 * plus a display text and family name fixed at creation. The factories check the tuning constants
 * and build these values. The class methods pass residuals straight to the held loss. The theory
 * methods run the shared quadrature rule over the loss. coerce_loss serves every other entry
 * point: it accepts a Loss object, a loss name or nothing, and a name maps through a fixed table
 * to a loss with default constants. The functions at the end hand each Signature and C++ function
 * pair to the binding layer.
 */
#include "loss.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "binding/module_registry.hpp"
#include "binding/signature.hpp"
#include "morlith_core/error.hpp"
#include "morlith_core/number_text.hpp"
#include "morlith_core/rho/all.hpp"
#include "morlith_core/theory/efficiency.hpp"
#include "morlith_core/theory/influence.hpp"
#include "morlith_core/theory/quadrature.hpp"
#include "morlith_core/theory/variance.hpp"
#include "names.hpp"

namespace sarvek_py {

namespace {

using binding::arg;
using binding::ClassBuilder;
using binding::Outcome;
using binding::PyRef;
using binding::Signature;
using dispatch::AnyLoss;
using morlith_core::RobustError;
using morlith_core::theory::QUADRATURE_NODES;
namespace rho = morlith_core::rho;

// ---------------------------------------------------------------------------
// The class

constexpr const char* kLossDoc =
    "A robust loss function `ρ`, together with the quantities derived from it: its\n"
    "score `ψ = ρ'`, IRLS weight `w(r) = ψ(r)/r`, and the influence-function /\n"
    "efficiency / variance theory.\n"
    "\n"
    "Construct one with a factory: :func:`huber`, :func:`tukey`, :func:`l1`, … (or\n"
    "their capitalised aliases ``Huber``, ``Tukey`` …).";

// A method Signature lists only the arguments after self, since the binder passes the object's
// LossValue as the first parameter of the bound function.
constexpr Signature kRho{"Loss.rho()", {arg("r")}, "``ρ(r)``: the loss at residual ``r``."};
constexpr Signature kPsi{"Loss.psi()", {arg("r")}, "``ψ(r) = ρ'(r)``: the score, i.e. the (unstandardised) influence shape."};
constexpr Signature kWeight{"Loss.weight()", {arg("r")},
                            "``w(r) = ψ(r)/r``: the IRLS weight (``w(0) = 1`` by convention)."};
constexpr Signature kPsiPrime{"Loss.psi_prime()", {arg("r")}, "``ψ'(r) = ρ''(r)``: the curvature of the loss."};
// No argument list: these theory methods take nothing beyond self.
constexpr Signature kEfficiencyMethod{"Loss.gaussian_efficiency()",
                                      "Asymptotic efficiency at the Gaussian, ``(E[ψ'])² / E[ψ²]``."};
constexpr Signature kVarianceMethod{"Loss.asymptotic_variance()", "Asymptotic variance ``E[ψ²] / (E[ψ'])²``."};
constexpr Signature kInfluence{"Loss.influence()", {arg("x")},
                               "The influence function ``x ↦ ψ(x)/E[ψ']`` evaluated at ``x`` (bounded for\n"
                               "every loss here, so an extreme residual cannot blow the estimate up)."};

constexpr const char* kTuningDoc = "The tuning constant (``nan`` for losses without one, e.g. L1/least squares).";
constexpr const char* kRedescendingDoc =
    "Whether ``ψ`` redescends to zero (⇒ ``ρ`` non-convex ⇒ needs a good start).";
constexpr const char* kRhoSupDoc = "``sup ρ = ρ(∞)``: a float for bounded (redescending) losses, else ``None``.";
constexpr const char* kNameDoc = "The loss family name, e.g. ``\"Huber\"``.";

// These forwarders add no checks of their own, so any double, NaN included, reaches the held loss
// unchanged.
double loss_rho(const LossValue& self, double r) { return self.loss.rho(r); }
double loss_psi(const LossValue& self, double r) { return self.loss.psi(r); }
double loss_weight(const LossValue& self, double r) { return self.loss.weight(r); }
double loss_psi_prime(const LossValue& self, double r) { return self.loss.psi_prime(r); }
double loss_tuning(const LossValue& self) { return self.loss.tuning(); }
bool loss_is_redescending(const LossValue& self) { return self.loss.is_redescending(); }
std::optional<double> loss_rho_sup(const LossValue& self) { return self.loss.rho_sup(); }
// name and repr return copies of the strings the factory stored. A loss reached by name through
// coerce_loss is a bare AnyLoss and has neither.
std::string loss_name(const LossValue& self) { return self.name; }
std::string loss_repr(const LossValue& self) { return self.repr_text; }

// The theory is recomputed on every call (the quadrature rule is not cached),
// and its floats are returned untested: NaN or inf is an answer, not a failure.
double efficiency_of(const LossValue& self) {
  return morlith_core::theory::gaussian_efficiency(self.loss, QUADRATURE_NODES);
}
double variance_of(const LossValue& self) {
  return morlith_core::theory::asymptotic_variance(self.loss, QUADRATURE_NODES);
}
double loss_influence(const LossValue& self, double x) {
  // A callable is built from the loss and the nodes and then applied once to x. Evaluating at k
  // points therefore runs the quadrature k times.
  return morlith_core::theory::influence_function(self.loss, QUADRATURE_NODES)(x);
}

// The builder lambda declares every Python-visible member of Loss: four pointwise methods, four
// getter-backed properties, three theory methods and the repr.
PyObject* loss_type() {
  return binding::class_type<LossValue>([](ClassBuilder<LossValue>& c) {
    c.doc(kLossDoc);
    c.method<kRho, loss_rho>();
    c.method<kPsi, loss_psi>();
    c.method<kWeight, loss_weight>();
    c.method<kPsiPrime, loss_psi_prime>();
    c.property<loss_tuning>("tuning", kTuningDoc);
    c.property<loss_is_redescending>("is_redescending", kRedescendingDoc);
    c.property<loss_rho_sup>("rho_sup", kRhoSupDoc);
    c.property<loss_name>("name", kNameDoc);
    c.method<kEfficiencyMethod, efficiency_of>();
    c.method<kVarianceMethod, variance_of>();
    c.method<kInfluence, loss_influence>();
    c.repr<loss_repr>();
  });
}

// ---------------------------------------------------------------------------
// The factories

constexpr Signature kLeastSquares{"least_squares()",
                                  "The least-squares (L2) loss ``ρ(r) = r²/2``: the efficient, zero-breakdown\n"
                                  "baseline (gives the mean / OLS)."};
constexpr Signature kL1{"l1()", "The L1 (absolute-value) loss ``ρ(r) = |r|``: gives the median / L1 regression."};
// The second string of arg is the default for an omitted argument. Each default here equals the
// constant the same family gets in kLossNames, so huber() and the name "huber" agree.
constexpr Signature kHuber{"huber()", {arg("k", "1.345")},
                           "Huber's loss (monotone, convex): quadratic near 0, linear in the tails.\n"
                           "``k`` defaults to ``1.345`` (≈ 95% Gaussian efficiency)."};
constexpr Signature kTukey{"tukey()", {arg("c", "4.685")},
                           "Tukey's biweight (redescending). ``c`` defaults to ``4.685`` (≈ 95%\n"
                           "efficiency as an M-step; use ``c ≈ 1.547`` for a 50%-breakdown S-scale)."};
constexpr Signature kCauchy{"cauchy()", {arg("c", "2.3849")},
                            "The Cauchy (Lorentzian) soft redescender. ``c`` defaults to ``2.3849``."};
constexpr Signature kWelsch{"welsch()", {arg("c", "2.9846")},
                            "Welsch's (Leclerc's) smooth bounded redescender. ``c`` defaults to ``2.9846``."};
constexpr Signature kAndrews{"andrews()", {arg("c", "1.339")},
                             "Andrews' sine-wave redescender (hard cutoff at ``cπ``). ``c`` defaults to ``1.339``."};
constexpr Signature kHampel{"hampel()", {arg("a", "2.0"), arg("b", "4.0"), arg("c", "8.0")},
                            "Hampel's three-part linear redescender with break-points ``0 < a ≤ b < c``\n"
                            "(defaults ``(2, 4, 8)``)."};

// A one-constant loss: the constant must be positive and finite (a positive
// subnormal passes). `name` is both the family name and the repr's head.
template <class Core>
Outcome<LossValue> one_constant_loss(const char* name, const char* parameter, double value) {
  // The negated test also rejects NaN, because NaN > 0.0 is false. So huber(0.0), huber(-1.0),
  // huber(inf) and huber(nan) all fail with invalid_tuning carrying that value.
  if (!(value > 0.0 && std::isfinite(value))) return RobustError::invalid_tuning(value);
  // The repr head is the family name, not the factory name: tukey(4.685) gives a repr starting
  // "TukeyBiweight(c=".
  std::string repr = std::string(name) + "(" + parameter + "=" + morlith_core::format_float(value) + ")";
  return LossValue{Core(value), std::move(repr), name};
}

// Losses without a constant cannot fail, so they return LossValue directly instead of an Outcome.
LossValue least_squares() { return LossValue{rho::LeastSquares{}, "LeastSquares()", "LeastSquares"}; }
LossValue l1() { return LossValue{rho::L1{}, "L1()", "L1"}; }
Outcome<LossValue> huber(double k) { return one_constant_loss<rho::Huber>("Huber", "k", k); }
Outcome<LossValue> tukey(double c) { return one_constant_loss<rho::TukeyBiweight>("TukeyBiweight", "c", c); }
Outcome<LossValue> cauchy(double c) { return one_constant_loss<rho::Cauchy>("Cauchy", "c", c); }
Outcome<LossValue> welsch(double c) { return one_constant_loss<rho::Welsch>("Welsch", "c", c); }
Outcome<LossValue> andrews(double c) { return one_constant_loss<rho::Andrews>("Andrews", "c", c); }

Outcome<LossValue> hampel(double a, double b, double c) {
  // The ordering check is negated as a whole, so a NaN anywhere fails. Examples: (2, 2, 8) passes
  // since a may equal b; (2, 4, 4) fails on b < c; (3, 2, 8) fails on a ≤ b and reports 3.
  const bool finite = std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
  // The error names a whichever condition failed: a is the loss's tuning constant.
  if (!(finite && 0.0 < a && a <= b && b < c)) return RobustError::invalid_tuning(a);
  using morlith_core::format_float;
  std::string repr = "Hampel(a=" + format_float(a) + ", b=" + format_float(b) + ", c=" + format_float(c) + ")";
  return LossValue{rho::Hampel(a, b, c), std::move(repr), "Hampel"};
}

// ---------------------------------------------------------------------------
// The theory functions: `loss` must be a Loss (no name, no None).

constexpr Signature kEfficiencyFunction{"gaussian_efficiency()", {arg("loss")},
                                        "Asymptotic Gaussian efficiency of an M-estimator using this `loss`."};
constexpr Signature kVarianceFunction{"asymptotic_variance()", {arg("loss")},
                                      "Asymptotic variance ``E[ψ²]/(E[ψ'])²`` of this `loss`."};
constexpr Signature kBreakdownFunction{
    "breakdown_point()", {arg("loss")},
    "Breakdown point of a plain regression M-estimator using this `loss`: always\n"
    "``0.0`` (a single high-leverage point can carry the fit). The high-breakdown\n"
    "estimators report their own design breakdown instead."};

// The loss is ignored: every Loss gives 0.0.
double breakdown_point(const LossValue&) { return 0.0; }

// ---------------------------------------------------------------------------
// Names accepted where a loss is expected, with their fixed constants.

struct NamedLoss {
  std::string_view name;
  AnyLoss loss;
};

// Several aliases share one family. Every entry is lower-case and appears once, so lowered input
// matches at most one entry, and a mixed-case entry could never match. These values are built
// directly and do not pass through one_constant_loss.
const NamedLoss kLossNames[] = {
    {"least_squares", rho::LeastSquares{}},
    {"leastsquares", rho::LeastSquares{}},
    {"ols", rho::LeastSquares{}},
    {"l2", rho::LeastSquares{}},
    {"l1", rho::L1{}},
    {"lad", rho::L1{}},
    {"median", rho::L1{}},
    {"huber", rho::Huber(1.345)},
    {"tukey", rho::TukeyBiweight(4.685)},
    {"biweight", rho::TukeyBiweight(4.685)},
    {"bisquare", rho::TukeyBiweight(4.685)},
    {"tukeybiweight", rho::TukeyBiweight(4.685)},
    {"cauchy", rho::Cauchy(2.3849)},
    {"welsch", rho::Welsch(2.9846)},
    {"andrews", rho::Andrews(1.339)},
    {"hampel", rho::Hampel(2.0, 4.0, 8.0)},
};

}  // namespace

// The checks run in order: absent gives the default, then a Loss object gives its own loss, and
// only then is a name tried.
Outcome<AnyLoss> coerce_loss(binding::Object obj, const AnyLoss& default_loss) {
  if (!obj) return default_loss;
  if (const LossValue* value = binding::value_of<LossValue>(obj.ptr)) return value->loss;
  // An empty optional means the object gave no usable name, which is reported as a TypeError.
  const std::optional<std::string> name = lowered_name(obj.ptr);
  if (!name) {
    PyErr_SetString(PyExc_TypeError, "expected a Loss, a loss-name string, or None");
    return binding::raised;
  }
  for (const NamedLoss& named : kLossNames) {
    if (named.name == *name) return named.loss;
  }
  // The message quotes the lowered text, so "Tukeyy" is reported in lower case.
  PyErr_SetString(PyExc_ValueError, ("unknown loss name " + quoted_name(*name)).c_str());
  return binding::raised;
}

// The module argument is unused; the type object comes from loss_type.
PyRef loss_class(PyObject*) { return PyRef::borrow(loss_type()); }
PyRef least_squares_function(PyObject* m) { return binding::make_function<kLeastSquares, least_squares>(m); }
PyRef l1_function(PyObject* m) { return binding::make_function<kL1, l1>(m); }
PyRef huber_function(PyObject* m) { return binding::make_function<kHuber, huber>(m); }
PyRef tukey_function(PyObject* m) { return binding::make_function<kTukey, tukey>(m); }
PyRef cauchy_function(PyObject* m) { return binding::make_function<kCauchy, cauchy>(m); }
PyRef welsch_function(PyObject* m) { return binding::make_function<kWelsch, welsch>(m); }
PyRef andrews_function(PyObject* m) { return binding::make_function<kAndrews, andrews>(m); }
PyRef hampel_function(PyObject* m) { return binding::make_function<kHampel, hampel>(m); }
// efficiency_of and variance_of also serve as Loss methods, so gaussian_efficiency(loss) and
// loss.gaussian_efficiency() run the same code. Their const LossValue& parameter is why these
// module functions need a Loss object rather than a name.
PyRef gaussian_efficiency_function(PyObject* m) {
  return binding::make_function<kEfficiencyFunction, efficiency_of>(m);
}
PyRef asymptotic_variance_function(PyObject* m) {
  return binding::make_function<kVarianceFunction, variance_of>(m);
}
PyRef breakdown_point_function(PyObject* m) { return binding::make_function<kBreakdownFunction, breakdown_point>(m); }

}  // namespace sarvek_py
