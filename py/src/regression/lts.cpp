#include "regression/lts.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <Eigen/Core>

#include "binding/convert.hpp"
#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "regression/lts_fit.hpp"

namespace sarvek_py::regression {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Outcome;
using binding::Signature;

// The seed of a fit made with seed=None: fixed, so that a repeated call gives
// the same fit.
constexpr std::uint64_t kDefaultSeed = 24469229;

constexpr Signature kNew{"Lts.__new__()",
                         {kwonly("coverage", "None"), kwonly("n_subsamples", "500"), kwonly("seed", "None"),
                          kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
                         "Least Trimmed Squares (FAST-LTS): a high-breakdown initializer that minimises\n"
                         "the sum of the ``h`` smallest squared residuals."};

constexpr Signature kFit{"Lts.fit()", {arg("x"), arg("y")},
                         "Fit to design matrix ``X`` (``n × p``) and response ``y`` (``n``)."};

// Every setting is tested by the library fit, not here: a coverage of 2 makes
// an object whose fit() reports it.
LtsValue make(std::optional<double> coverage, std::uint64_t n_subsamples, std::optional<std::uint64_t> seed,
              double tol, std::uint64_t max_iter) {
  return LtsValue{{coverage, n_subsamples, seed.value_or(kDefaultSeed), tol, max_iter}};
}

// x and y arrive as owned copies: nothing the caller does to its arrays can
// reach the fit.
Outcome<LtsFitValue> fit(const LtsValue& self, Eigen::MatrixXd x, Eigen::VectorXd y) {
  binding::PythonInterrupt interrupt;
  auto result = self.settings.fit(x, y, interrupt.token());
  if (!result) return result.error();
  return LtsFitValue{std::move(*result)};
}

PyObject* lts_type() {
  return binding::class_type<LtsValue>([](binding::ClassBuilder<LtsValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

binding::PyRef lts_class(PyObject*) { return binding::PyRef::borrow(lts_type()); }

}  // namespace sarvek_py::regression
