/*
 * Builds the Python SEstimator class and defines the two defaults that MMEstimator reuses: the
 * 1.547 biweight loss, and δ as half of a loss's sup ρ. Construction coerces the loss and stores δ
 * and the seed still optional. fit() resolves them at call time, builds a library SEstimator and
 * runs it under a Python interrupt token. A successful result is returned wrapped as a
 * RegressionFit.
 */
#include "regression/s_estimator.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <Eigen/Core>

#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "loss.hpp"
#include "morlith/regression/s_estimator.hpp"
#include "morlith_core/rho/tukey.hpp"
#include "regression/regression_fit.hpp"

namespace sarvek_py::regression {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Object;
using binding::Outcome;
using binding::Signature;

constexpr double kBreakdownBiweightC = 1.547;

constexpr Signature kNew{"SEstimator.__new__()",
                         {arg("loss", "None"), kwonly("delta", "None"), kwonly("n_subsamples", "500"),
                          kwonly("seed", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
                         "S-estimator (FAST-S): 50% breakdown by minimising a robust M-scale of the\n"
                         "residuals. Lower efficiency than MM (which builds on it). Reproducible by\n"
                         "default; set ``seed`` for a different reproducible run."};

constexpr Signature kFit{"SEstimator.fit()", {arg("x"), arg("y")},
                         "Fit to design matrix ``X`` (``n × p``) and response ``y`` (``n``)."};

// The binder converts delta, n_subsamples, seed, tol and max_iter first, in
// that order; the loss is coerced last.
Outcome<SEstimatorValue> make(Object loss, std::optional<double> delta, std::uint64_t n_subsamples,
                              std::optional<std::uint64_t> seed, double tol, std::uint64_t max_iter) {
  // An absent loss becomes default_s_loss(). A δ the user gives is stored as it is, with no check
  // against the loss.
  auto chosen = coerce_loss(loss, default_s_loss());
  if (!chosen) return chosen.failure();
  return SEstimatorValue{delta, seed, std::move(*chosen), n_subsamples, tol, max_iter};
}

Outcome<RegressionFitValue> fit(const SEstimatorValue& self, Eigen::MatrixXd x, Eigen::VectorXd y) {
  // The seed is resolved once and used twice, in the estimator's settings and as the explicit
  // start seed of fit_from_seed, so both see the same value.
  const std::uint64_t seed = self.seed.value_or(S_DEFAULT_SEED);
  // δ defaults from the stored loss, not from default_s_loss, so a user-given loss gets half of
  // its own sup ρ.
  const morlith::regression::SEstimator<dispatch::AnyLoss> estimator{
      self.loss, self.delta.value_or(default_delta(self.loss)), self.n_subsamples, seed, self.tol, self.max_iter};
  binding::PythonInterrupt interrupt;
  auto result = estimator.fit_from_seed(x, y, seed, interrupt.token());
  if (!result) return result.error();
  return RegressionFitValue{std::move(*result)};
}

PyObject* s_estimator_type() {
  return binding::class_type<SEstimatorValue>([](binding::ClassBuilder<SEstimatorValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

dispatch::AnyLoss default_s_loss() { return morlith_core::rho::TukeyBiweight(kBreakdownBiweightC); }

// For example, a loss with sup ρ = 1 gives δ = 0.5. A loss that reports no sup ρ gives a quiet
// NaN, which is passed on to the estimator rather than raised here.
double default_delta(const dispatch::AnyLoss& loss) {
  const std::optional<double> rho_sup = loss.rho_sup();
  return rho_sup ? 0.5 * *rho_sup : std::numeric_limits<double>::quiet_NaN();
}

binding::PyRef s_estimator_class(PyObject*) { return binding::PyRef::borrow(s_estimator_type()); }

}  // namespace sarvek_py::regression
