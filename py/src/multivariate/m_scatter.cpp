#include "multivariate/m_scatter.hpp"

#include <cstdint>
#include <utility>

#include <Eigen/Core>

#include "binding/convert.hpp"
#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "loss.hpp"
#include "morlith_core/rho/huber.hpp"
#include "multivariate/scatter_fit.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Object;
using binding::Outcome;
using binding::Signature;

// Huber's k = 1.345 gives 95% efficiency at the normal: the usual default.
constexpr double kDefaultHuberK = 1.345;

constexpr Signature kNew{"MScatter.__new__()",
                         {arg("loss", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
                         "A monotone M-estimator of location and scatter (low breakdown ≈ ``1/(p+1)``;\n"
                         "the multivariate analogue of regression M-estimation). ``loss`` defaults to\n"
                         "Huber."};

constexpr Signature kFit{"MScatter.fit()", {arg("x")}, "Fit to the ``n × p`` data matrix ``X``."};

// tol and max_iter are converted by the binder before this runs, so a bad
// setting is reported before a bad loss.
Outcome<MScatterValue> make(Object loss, double tol, std::uint64_t max_iter) {
  auto chosen = coerce_loss(loss, dispatch::AnyLoss(morlith_core::rho::Huber(kDefaultHuberK)));
  if (!chosen) return chosen.failure();
  return MScatterValue{{std::move(*chosen), tol, max_iter}};
}

// x arrives as an owned copy: nothing the caller does to its array can reach
// the fit.
Outcome<ScatterFitValue> fit(const MScatterValue& self, Eigen::MatrixXd x) {
  binding::PythonInterrupt interrupt;
  auto result = self.settings.fit(x, interrupt.token());
  if (!result) return result.error();
  return ScatterFitValue{std::move(*result)};
}

PyObject* m_scatter_type() {
  return binding::class_type<MScatterValue>([](binding::ClassBuilder<MScatterValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

binding::PyRef m_scatter_class(PyObject*) { return binding::PyRef::borrow(m_scatter_type()); }

}  // namespace sarvek_py::multivariate
