#include "multivariate/ogk.hpp"

#include <cstdint>
#include <utility>

#include <Eigen/Core>

#include "binding/convert.hpp"
#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "morlith_core/scale/qn.hpp"
#include "multivariate/scatter_fit.hpp"
#include "scale.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Object;
using binding::Outcome;
using binding::Signature;

// Qn's constant for consistency at the normal model, with the small-sample
// factor on: the same scale as the name "qn".
constexpr double kDefaultQnConsistency = 2.2219;
// The χ² probability of the reweighting cut-off; not a setting in Python.
constexpr double OGK_REWEIGHT_QUANTILE = 0.9;

constexpr Signature kNew{"Ogk.__new__()",
                         {arg("scale", "None"), kwonly("n_iter", "2"), kwonly("reweight", "True")},
                         "OGK: a fast, deterministic, positive-definite robust covariance. ``scale``\n"
                         "defaults to ``Qn``."};

constexpr Signature kFit{"Ogk.fit()", {arg("x")}, "Fit to the ``n × p`` data matrix ``X``."};

// n_iter and reweight are converted by the binder before this runs, so a bad
// setting is reported before a bad scale.
Outcome<OgkValue> make(Object scale, std::uint64_t n_iter, bool reweight) {
  auto chosen = coerce_scale(scale, dispatch::AnyScale(morlith_core::scale::Qn(kDefaultQnConsistency, true)));
  if (!chosen) return chosen.failure();
  return OgkValue{{std::move(*chosen), n_iter, OGK_REWEIGHT_QUANTILE, reweight}};
}

// x arrives as an owned copy: nothing the caller does to its array can reach
// the fit.
Outcome<ScatterFitValue> fit(const OgkValue& self, Eigen::MatrixXd x) {
  binding::PythonInterrupt interrupt;
  auto result = self.settings.fit(x, interrupt.token());
  if (!result) return result.error();
  return ScatterFitValue{std::move(*result)};
}

PyObject* ogk_type() {
  return binding::class_type<OgkValue>([](binding::ClassBuilder<OgkValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

binding::PyRef ogk_class(PyObject*) { return binding::PyRef::borrow(ogk_type()); }

}  // namespace sarvek_py::multivariate
