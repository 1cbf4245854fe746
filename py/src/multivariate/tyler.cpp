/*
 * Binds Tyler's shape estimator to Python. make stores the keyword arguments unchecked in a
 * TylerValue. Each fit call builds a fresh library Tyler from them, adds the optional centre, runs
 * the fit with a token that lets a Python interrupt reach it, and wraps the result as a TylerFit.
 * Every check, including a location whose length differs from x's column count, happens inside the
 * library fit.
 */
#include "multivariate/tyler.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "binding/interrupt.hpp"
#include "binding/outcome.hpp"
#include "binding/signature.hpp"
#include "morlith/multivariate/tyler.hpp"
#include "multivariate/tyler_fit.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::kwonly;
using binding::Outcome;
using binding::Signature;

constexpr Signature kNew{"Tyler.__new__()",
                         {kwonly("location", "None"), kwonly("tol", "1e-8"), kwonly("max_iter", "100")},
                         "Tyler's distribution-free M-estimator of *shape* (unit determinant). A robust\n"
                         "centre may be supplied via ``location``; the default is the coordinatewise\n"
                         "median."};

constexpr Signature kFit{"Tyler.fit()", {arg("x")}, "Fit to the ``n × p`` data matrix ``X``."};

// Returns a plain TylerValue rather than an Outcome: construction fails only if the binder cannot
// convert an argument.
TylerValue make(std::optional<std::vector<double>> location, double tol, std::uint64_t max_iter) {
  return TylerValue{std::move(location), tol, max_iter};
}

// x arrives as an owned copy; the location is copied whatever its length, so
// the library is the one to judge it against x.
Outcome<TylerFitValue> fit(const TylerValue& self, Eigen::MatrixXd x) {
  // Settings are rebuilt on every call from the stored values, starting with no centre, so the
  // TylerValue itself never changes.
  morlith::multivariate::tyler::Tyler settings(std::nullopt, self.tol, self.max_iter);
  if (self.location) {
    const auto& centre = *self.location;
    // The Map points at the vector held in self, which stays alive for the whole fit; its size is
    // passed as given, with no check against x.
    settings = std::move(settings).location(
        Eigen::Map<const Eigen::VectorXd>(centre.data(), static_cast<Eigen::Index>(centre.size())));
  }
  // The interrupt guard must outlive the fit call, since the library holds its token while it
  // iterates.
  binding::PythonInterrupt interrupt;
  auto result = settings.fit(x, interrupt.token());
  // A library error returns as a failed Outcome, and no TylerFit is made.
  if (!result) return result.error();
  return TylerFitValue{std::move(*result)};
}

PyObject* tyler_type() {
  return binding::class_type<TylerValue>([](binding::ClassBuilder<TylerValue>& c) {
    c.constructor<kNew, make>();
    c.method<kFit, fit>();
  });
}

}  // namespace

binding::PyRef tyler_class(PyObject*) { return binding::PyRef::borrow(tyler_type()); }

}  // namespace sarvek_py::multivariate
