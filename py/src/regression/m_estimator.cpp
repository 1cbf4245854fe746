#include "regression/m_estimator.hpp"

#include <cstdint>
#include <utility>

#include <Eigen/Core>

#include "binding/convert.hpp"
#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "loss.hpp"
#include "morlith_core/rho/huber.hpp"
#include "morlith_core/scale.hpp"
#include "morlith_core/scale/mad.hpp"
#include "regression/regression_fit.hpp"
#include "scale.hpp"

namespace sarvek_py::regression {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Object;
using binding::Outcome;
using binding::Signature;

constexpr double kDefaultHuberK = 1.345;

constexpr Signature kNew{"MEstimator.__new__()",
                         {arg("loss", "None"), arg("scale", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
                         "Regression M-estimator (IRLS). Convex/unique for a monotone loss, but has\n"
                         "**0 breakdown** against leverage; reach for :class:`MMEstimator` when\n"
                         "outliers may also sit in ``X``.\n"
                         "\n"
                         "``loss`` defaults to Huber (k=1.345), ``scale`` to the MAD."};

constexpr Signature kFit{"MEstimator.fit()", {arg("x"), arg("y")},
                         "Fit to design matrix ``X`` (``n × p``) and response ``y`` (``n``)."};

// tol and max_iter are converted by the binder before this runs, so a bad
// setting is reported before a bad loss, and a bad loss before a bad scale.
Outcome<MEstimatorValue> make(Object loss, Object scale, double tol, std::uint64_t max_iter) {
  auto chosen_loss = coerce_loss(loss, dispatch::AnyLoss(morlith_core::rho::Huber(kDefaultHuberK)));
  if (!chosen_loss) return chosen_loss.failure();
  auto chosen_scale =
      coerce_scale(scale, dispatch::AnyScale(morlith_core::scale::Mad(morlith_core::scale::MAD_CONSISTENCY)));
  if (!chosen_scale) return chosen_scale.failure();
  return MEstimatorValue{{std::move(*chosen_scale), std::move(*chosen_loss), tol, max_iter}};
}

// x and y arrive as owned copies: nothing the caller does to its arrays can
// reach the fit.
Outcome<RegressionFitValue> fit(const MEstimatorValue& self, Eigen::MatrixXd x, Eigen::VectorXd y) {
  binding::PythonInterrupt interrupt;
  auto result = self.settings.fit(x, y, interrupt.token());
  if (!result) return result.error();
  return RegressionFitValue{std::move(*result)};
}

PyObject* m_estimator_type() {
  return binding::class_type<MEstimatorValue>([](binding::ClassBuilder<MEstimatorValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

binding::PyRef m_estimator_class(PyObject*) { return binding::PyRef::borrow(m_estimator_type()); }

}  // namespace sarvek_py::regression
