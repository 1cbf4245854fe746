/*
 * Builds the Python MMEstimator class. Construction turns the two loss arguments into AnyLoss
 * values and stores them, with the numeric settings, in an MMEstimatorValue. Each fit() call
 * builds a library S-estimator and an MM-estimator from that record. The S stage takes s_loss, its
 * δ from default_delta, n_subsamples and the seed (or S_DEFAULT_SEED), while tol and max_iter go
 * only to the M stage. The fit runs under a Python interrupt token and returns either a
 * RegressionFit or the library's error.
 */
#include "regression/mm_estimator.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <Eigen/Core>

#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "loss.hpp"
#include "morlith/regression/mm_estimator.hpp"
#include "morlith_core/rho/tukey.hpp"
#include "regression/regression_fit.hpp"
#include "regression/s_estimator.hpp"

namespace sarvek_py::regression {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Object;
using binding::Outcome;
using binding::Signature;

// The biweight with c = 4.685 has 95% efficiency at the normal.
constexpr double kEfficientBiweightC = 4.685;
// The S stage's own settings, whatever the M stage is given.
constexpr double kSStageTol = 1e-8;
constexpr std::uint64_t kSStageMaxIter = 100;

// Both losses show None as their default, and coerce_loss replaces an absent loss with the default
// it is given. The last four parameters are keyword-only.
constexpr Signature kNew{"MMEstimator.__new__()",
                         {arg("s_loss", "None"), arg("m_loss", "None"), kwonly("n_subsamples", "500"),
                          kwonly("seed", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
                         "MM-estimator: an S-estimate start refined by a redescending fixed-scale\n"
                         "M-step, for 50% breakdown with about 95% efficiency at the normal. Start here\n"
                         "for regression when contamination may sit in ``X`` as well as ``y``."};

constexpr Signature kFit{"MMEstimator.fit()", {arg("x"), arg("y")},
                         "Fit to design matrix ``X`` (``n × p``) and response ``y`` (``n``)."};

// The binder converts n_subsamples, seed, tol and max_iter first; then s_loss
// is coerced, and m_loss only when s_loss succeeded.
Outcome<MMEstimatorValue> make(Object s_loss, Object m_loss, std::uint64_t n_subsamples,
                               std::optional<std::uint64_t> seed, double tol, std::uint64_t max_iter) {
  auto s = coerce_loss(s_loss, default_s_loss());
  if (!s) return s.failure();
  // The M-stage default is a new biweight at kEfficientBiweightC, wrapped in AnyLoss on each call
  // where m_loss is absent.
  auto m = coerce_loss(m_loss, dispatch::AnyLoss(morlith_core::rho::TukeyBiweight(kEfficientBiweightC)));
  if (!m) return m.failure();
  // The fields follow MMEstimatorValue's order: seed, s_loss, m_loss, n_subsamples, tol, max_iter.
  // The seed stays optional here, so an absent seed is resolved only at fit time.
  return MMEstimatorValue{seed, std::move(*s), std::move(*m), n_subsamples, tol, max_iter};
}

Outcome<RegressionFitValue> fit(const MMEstimatorValue& self, Eigen::MatrixXd x, Eigen::VectorXd y) {
  // The S stage is rebuilt on every fit. δ is half the sup ρ of s_loss (NaN for a loss without
  // one), the seed falls back to S_DEFAULT_SEED, and tol and max_iter are the fixed S-stage
  // constants, not the user's values.
  const morlith::regression::SEstimator<dispatch::AnyLoss> s_stage{self.s_loss,
                                                                   default_delta(self.s_loss),
                                                                   self.n_subsamples,
                                                                   self.seed.value_or(S_DEFAULT_SEED),
                                                                   kSStageTol,
                                                                   kSStageMaxIter};
  // The M stage refines the S start with m_loss under the user's tol and max_iter. Both stages are
  // local constants, so the shared settings object is only read.
  const morlith::regression::MMEstimator<dispatch::AnyLoss, dispatch::AnyLoss> estimator{s_stage, self.m_loss,
                                                                                        self.tol, self.max_iter};
  // The interrupt object is created before the fit and outlives it, so its token stays valid for
  // the whole call.
  binding::PythonInterrupt interrupt;
  auto result = estimator.fit(x, y, interrupt.token());
  // A library failure is returned unchanged for the binder to raise.
  if (!result) return result.error();
  return RegressionFitValue{std::move(*result)};
}

PyObject* mm_estimator_type() {
  return binding::class_type<MMEstimatorValue>([](binding::ClassBuilder<MMEstimatorValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

// The module argument is unused; the shared type pointer is wrapped through PyRef::borrow.
binding::PyRef mm_estimator_class(PyObject*) { return binding::PyRef::borrow(mm_estimator_type()); }

}  // namespace sarvek_py::regression
