#include "multivariate/mcd.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <Eigen/Core>

#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "multivariate/mcd_fit.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Outcome;
using binding::Signature;

// The χ² probability of the reweighting cut-off, and the seed of seed=None.
constexpr double MCD_REWEIGHT_QUANTILE = 0.975;
constexpr std::uint64_t MCD_DEFAULT_SEED = 298671853;

constexpr Signature kNew{"Mcd.__new__()",
                         {kwonly("coverage", "None"), kwonly("n_subsamples", "500"), kwonly("reweight", "True"),
                          kwonly("seed", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
                         "FAST-MCD: affine-equivariant, 50%-breakdown robust covariance, reweighted\n"
                         "(RMCD) by default. Reproducible by default; set ``seed`` for another run."};

constexpr Signature kFit{"Mcd.fit()", {arg("x")}, "Fit to the ``n × p`` data matrix ``X``."};

// Nothing is tested here: every value goes to the library as it came.
McdValue make(std::optional<double> coverage, std::uint64_t n_subsamples, bool reweight,
              std::optional<std::uint64_t> seed, double tol, std::uint64_t max_iter) {
  return McdValue{{coverage, n_subsamples, MCD_REWEIGHT_QUANTILE, seed.value_or(MCD_DEFAULT_SEED), tol, max_iter,
                   reweight}};
}

// x arrives as an owned copy: nothing the caller does to its array can reach
// the fit.
Outcome<McdFitValue> fit(const McdValue& self, Eigen::MatrixXd x) {
  binding::PythonInterrupt interrupt;
  auto result = self.settings.fit(x, interrupt.token());
  if (!result) return result.error();
  return McdFitValue{std::move(*result)};
}

PyObject* mcd_type() {
  return binding::class_type<McdValue>([](binding::ClassBuilder<McdValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

binding::PyRef mcd_class(PyObject*) { return binding::PyRef::borrow(mcd_type()); }

}  // namespace sarvek_py::multivariate
