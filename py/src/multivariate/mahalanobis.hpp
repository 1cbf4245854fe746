#pragma once
// The multivariate module functions that need no fitted estimator:
// mahalanobis_distances, classical_covariance, distance_cutoff and
// outlier_flags, each one call into morlith::multivariate::mahalanobis.

#include "binding/ref.hpp"

namespace sarvek_py::multivariate {

// For module.cpp's registration list.
binding::PyRef mahalanobis_distances_function(PyObject* module);
binding::PyRef classical_covariance_function(PyObject* module);
binding::PyRef distance_cutoff_function(PyObject* module);
binding::PyRef outlier_flags_function(PyObject* module);

}  // namespace sarvek_py::multivariate
