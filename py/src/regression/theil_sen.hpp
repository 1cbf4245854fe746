#pragma once
// The Theil–Sen line in Python: the function `theil_sen` and its result class
// `TheilSenFit` (slope, intercept, `predict`, and the breakdown point; the
// Gaussian efficiency is deliberately not reported).

#include "binding/ref.hpp"

namespace sarvek_py {

// Registration entries for module.cpp (each a new reference, or null with an
// exception set).
binding::PyRef theil_sen_fit_class(PyObject* module);
binding::PyRef theil_sen_function(PyObject* module);

}  // namespace sarvek_py
