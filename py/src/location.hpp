#pragma once
// The location estimators in Python: `m_location`, `trimmed_mean`,
// `winsorized_mean` and `hodges_lehmann`, and the result classes `LocationFit`
// and `HodgesLehmannFit`. Every test of the data and every message belongs to
// morlith::location; this layer converts, calls once and wraps the record.

#include "binding/ref.hpp"

namespace sarvek_py {

// Registration entries for module.cpp (each a new reference, or null with an
// exception set).
binding::PyRef location_fit_class(PyObject* module);
binding::PyRef hodges_lehmann_fit_class(PyObject* module);
binding::PyRef m_location_function(PyObject* module);
binding::PyRef trimmed_mean_function(PyObject* module);
binding::PyRef winsorized_mean_function(PyObject* module);
binding::PyRef hodges_lehmann_function(PyObject* module);

}  // namespace sarvek_py
