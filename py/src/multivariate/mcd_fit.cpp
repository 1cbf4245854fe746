/*
 * Exposes a fitted MCD record to Python as the read-only McdFit class. Each getter returns one
 * field of the stored library record by value, so Python gets its own array and cannot change the
 * fit. The two methods pass the caller's quantile to the record's own distance_cutoff and outliers
 * and return its Result. mcd_fit_type assembles the class from these functions, and mcd_fit_class
 * hands the module's registration list a borrowed reference to it.
 */
#include "multivariate/mcd_fit.hpp"

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "binding/signature.hpp"
#include "morlith_core/result.hpp"

namespace sarvek_py::multivariate {

namespace {

using binding::arg;
using binding::Signature;
using morlith_core::Result;

// These texts are the same as ScatterFit's kDistanceCutoffDoc and kOutliersDoc, so both classes
// describe the outlier rule in the same words; a change here should be made there too.
constexpr Signature kDistanceCutoff{"McdFit.distance_cutoff()", {arg("quantile")},
                                    "The distance cutoff ``√χ²_{p, quantile}``."};
constexpr Signature kOutliers{"McdFit.outliers()", {arg("quantile")},
                              "Flag each fitted row as an outlier (distance above the cutoff)."};

// Returning by value copy-constructs from the const record, so a caller who edits the returned
// array leaves location, and every later read, unchanged.
Eigen::VectorXd location(const McdFitValue& self) { return self.fit.location; }
Eigen::MatrixXd scatter(const McdFitValue& self) { return self.fit.scatter; }
Eigen::VectorXd distances(const McdFitValue& self) { return self.fit.distances; }
Eigen::VectorXd weights(const McdFitValue& self) { return self.fit.weights; }
Eigen::VectorXd raw_location(const McdFitValue& self) { return self.fit.raw_location; }
Eigen::MatrixXd raw_scatter(const McdFitValue& self) { return self.fit.raw_scatter; }
// Row indices of the min-determinant subset, in ascending order; the list length equals coverage.
std::vector<std::uint64_t> support(const McdFitValue& self) { return self.fit.support; }
std::uint64_t coverage(const McdFitValue& self) { return self.fit.coverage; }
double objective(const McdFitValue& self) { return self.fit.objective; }
double breakdown_point(const McdFitValue& self) { return self.fit.breakdown_point; }

// The quantile is not range-checked here; the record judges it and any failure travels back inside
// the Result.
Result<double> distance_cutoff(const McdFitValue& self, double quantile) { return self.fit.distance_cutoff(quantile); }
Result<std::vector<bool>> outliers(const McdFitValue& self, double quantile) { return self.fit.outliers(quantile); }

// Properties are registered before the two methods; every attribute is read-only, which keeps a
// shared McdFit immutable.
PyObject* mcd_fit_type() {
  return binding::class_type<McdFitValue>([](binding::ClassBuilder<McdFitValue>& c) {
    c.doc("A fitted Minimum Covariance Determinant estimate.");
    c.property<location>("location", "Reweighted (RMCD) location: the primary estimate.");
    c.property<scatter>("scatter", "Reweighted (RMCD) covariance: the primary estimate.");
    c.property<distances>("distances", "Robust Mahalanobis distances w.r.t. the primary ``(location, scatter)``.");
    c.property<weights>("weights", "Reweighting weights (``1`` retained, ``0`` rejected by the χ² cutoff).");
    c.property<raw_location>("raw_location", "Raw (consistency-corrected) MCD location: the best ``h``-subset mean.");
    c.property<raw_scatter>("raw_scatter", "Raw (consistency-corrected) MCD covariance.");
    c.property<support>("support", "The retained min-determinant ``h``-subset (ascending indices).");
    c.property<coverage>("coverage", "Coverage ``h``.");
    c.property<objective>("objective", "The MCD objective: ``log det`` of the raw subset covariance.");
    c.property<breakdown_point>("breakdown_point", "Breakdown point ``(n − h + 1)/n``.");
    c.method<kDistanceCutoff, distance_cutoff>();
    c.method<kOutliers, outliers>();
  });
}

}  // namespace

// The module argument is not used; the reference is borrowed from mcd_fit_type's result.
binding::PyRef mcd_fit_class(PyObject*) { return binding::PyRef::borrow(mcd_fit_type()); }

}  // namespace sarvek_py::multivariate
